#!/usr/bin/env bash
# One fuzz target as a test: every input of its corpus and of its findings run
# once, then a short pass with a fixed seed and a fixed number of runs. Both
# give the same outcome on every run of the same code; open-ended fuzzing is
# scripts/fuzz.sh.
#   fuzz/replay.sh TARGET READER WORK_DIR [RUNS]
set -euo pipefail
target="$1" reader="$2" work="$3" runs="${4:-2000}"
here="$(cd "$(dirname "$0")" && pwd)"
inputs=("$here/corpus/$reader")
[[ -d "$here/findings/$reader" ]] && inputs+=("$here/findings/$reader")
export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 UBSAN_OPTIONS=print_stacktrace=1
# The time-out catches a hang, not a slow input on a busy machine.
limits=(-timeout=120 -rss_limit_mb=2048)

echo "== $reader: every input once"
"$target" -runs=0 "${limits[@]}" "${inputs[@]}"

echo "== $reader: $runs runs from seed 1"
# New inputs go to a folder of this run's own (the first one named), so the
# checked-in corpus is what every run starts from; -reload=0: nothing else
# feeds the run while it goes. Without address randomisation, since compared
# pointers feed the mutations: the same runs each time.
rm -rf "$work"
mkdir -p "$work/new"
fixed=()
setarch "$(uname -m)" -R true 2>/dev/null && fixed=(setarch "$(uname -m)" -R)
"${fixed[@]}" "$target" -seed=1 -runs="$runs" -reload=0 -max_len=4096 "${limits[@]}" -artifact_prefix="$work/" \
  -print_final_stats=1 "$work/new" "${inputs[@]}"
