#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer, UndefinedBehaviorSanitizer)
# into build-fuzz and runs each from its seed corpus for SECONDS (default 60),
# two at a time. New inputs go to build-fuzz/corpus/<reader> (the seeds in
# fuzz/corpus stay as they are); a crash leaves its input in build-fuzz/findings.
# Prints one line per target: executions, corpus size, and the outcome.
#   bash scripts/fuzz.sh [SECONDS] [READER...]
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
cd "$top"
seconds="${1:-60}"
shift || true
out="${HM_FUZZ_BUILD_DIR:-build-fuzz}"

# -O1 with line tables: quick to build, fast enough to fuzz, stacks that name lines.
CC=clang CXX=clang++ cmake -S . -B "$out" -G Ninja -DCMAKE_BUILD_TYPE= "-DCMAKE_CXX_FLAGS=-O1 -gline-tables-only" \
  -DHM_FUZZ=ON >/dev/null
readers=("$@")
if [ ${#readers[@]} -eq 0 ]; then
  for f in fuzz/*-fuzz.cpp; do
    r="$(basename "$f" -fuzz.cpp)"
    readers+=("$r")
  done
fi
targets=()
for r in "${readers[@]}"; do targets+=("hm-fuzz-$r"); done
cmake --build "$out" -j2 --target "${targets[@]}"

mkdir -p "$out/findings" "$out/logs"
run_one() {
  local r="$1"
  mkdir -p "$out/corpus/$r"
  local dict=()
  [ -f "fuzz/dict/$r.dict" ] && dict=(-dict="fuzz/dict/$r.dict")
  # -rss_limit_mb: a reader must not balloon on any input; -timeout: nor hang.
  set +e
  ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 UBSAN_OPTIONS=print_stacktrace=1 \
    "$out/fuzz/hm-fuzz-$r" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
    -print_final_stats=1 -artifact_prefix="$out/findings/$r-" "${dict[@]}" \
    "$out/corpus/$r" "fuzz/corpus/$r" >"$out/logs/$r.log" 2>&1
  local status=$?
  set -e
  local execs
  execs="$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$out/logs/$r.log" | grep -o '[0-9]*$' || echo '?')"
  local outcome="no findings"
  [ $status -ne 0 ] && outcome="FINDING (status $status, see $out/logs/$r.log)"
  printf '%-16s %12s runs  %6s inputs  %s\n' "$r" "$execs" "$(ls "$out/corpus/$r" | wc -l)" "$outcome"
  return $status
}

failed=0
pids=()
names=()
for r in "${readers[@]}"; do
  run_one "$r" &
  pids+=($!)
  names+=("$r")
  # Two at a time: the machine has two cores.
  if [ ${#pids[@]} -ge 2 ]; then
    wait "${pids[0]}" || failed=1
    pids=("${pids[@]:1}")
  fi
done
for p in "${pids[@]}"; do wait "$p" || failed=1; done
if [ $failed -ne 0 ]; then
  echo "fuzzing found faults: inputs in $out/findings"
  exit 1
fi
echo "fuzzing found nothing"
