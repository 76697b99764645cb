#!/usr/bin/env bash
# Open-ended fuzzing, by hand (CI only replays: fuzz/replay.sh, as tests of the
# sanitizer build). Builds the libFuzzer targets (clang, AddressSanitizer,
# UndefinedBehaviorSanitizer) into build-fuzz and runs each for SECONDS
# (default 60), two at a time, from its corpus (fuzz/corpus/<reader>) and its
# earlier findings (fuzz/findings/<reader>). Afterwards:
#   - the inputs that reached code the corpus did not are merged into
#     fuzz/corpus/<reader>: commit them, and the corpus grows run by run;
#   - an input that failed is copied to fuzz/findings/<reader>: CI replays it
#     from then on, so mend the fault (and give it a regular test) before
#     committing it.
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
  -DHM_FUZZ=ON -DHM_BUILD_TESTS=OFF >/dev/null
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
  mkdir -p "$out/corpus/$r" fuzz/corpus/"$r"
  local dict=() earlier=()
  [ -f "fuzz/dict/$r.dict" ] && dict=(-dict="fuzz/dict/$r.dict")
  [ -d "fuzz/findings/$r" ] && earlier=("fuzz/findings/$r")
  # -rss_limit_mb: a reader must not balloon on any input; -timeout: nor hang.
  set +e
  ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 UBSAN_OPTIONS=print_stacktrace=1 \
    "$out/fuzz/hm-fuzz-$r" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
    -print_final_stats=1 -artifact_prefix="$out/findings/$r-" "${dict[@]}" \
    "$out/corpus/$r" "fuzz/corpus/$r" "${earlier[@]}" >"$out/logs/$r.log" 2>&1
  local status=$?
  set -e
  local execs
  execs="$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$out/logs/$r.log" | grep -o '[0-9]*$' || echo '?')"
  # Keep what reached new code: only inputs that add coverage join the corpus.
  local before after
  before="$(ls "fuzz/corpus/$r" | wc -l)"
  ASAN_OPTIONS=detect_leaks=0 "$out/fuzz/hm-fuzz-$r" -merge=1 -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
    "fuzz/corpus/$r" "$out/corpus/$r" >>"$out/logs/$r.log" 2>&1 || true
  after="$(ls "fuzz/corpus/$r" | wc -l)"
  local outcome="no findings"
  if [ $status -ne 0 ]; then
    mkdir -p "fuzz/findings/$r"
    for f in "$out/findings/$r-"*; do
      [ -f "$f" ] && cp "$f" "fuzz/findings/$r/$(basename "$f" | sed "s/^$r-//")"
    done
    outcome="FINDING (status $status, input in fuzz/findings/$r, see $out/logs/$r.log)"
  fi
  printf '%-16s %12s runs  %6s inputs (+%s)  %s\n' "$r" "$execs" "$after" $((after - before)) "$outcome"
  return $status
}

failed=0
pids=()
for r in "${readers[@]}"; do
  run_one "$r" &
  pids+=($!)
  # Two at a time: the machine has two cores.
  if [ ${#pids[@]} -ge 2 ]; then
    wait "${pids[0]}" || failed=1
    pids=("${pids[@]:1}")
  fi
done
for p in "${pids[@]}"; do wait "$p" || failed=1; done
if [ $failed -ne 0 ]; then
  echo "fuzzing found faults: inputs in fuzz/findings (CI replays them)"
  exit 1
fi
echo "fuzzing found nothing; new corpus inputs (if any) are in fuzz/corpus"
