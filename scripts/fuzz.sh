#!/usr/bin/env bash
# Builds every libFuzzer target of fuzz/ with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for a bounded time from its saved
# corpus, with its dictionary where there is one, several targets at once.
# Fails when a target finds anything: a crash, a sanitizer report, a leak, a
# broken invariant or an input slower than the time limit. The input is kept
# in build-fuzz/runs/<name>/ and, when small, printed in base64.
#   scripts/fuzz.sh [SECONDS]   seconds per target (default 60)
# FUZZ_JOBS: how many targets run at once, and the build's jobs (default: one per processor).
# clang and its fuzzer runtime (libclang-rt-dev) come with scripts/setup.sh --test.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
[[ $seconds =~ ^[1-9][0-9]*$ ]] || { echo "usage: $0 [SECONDS]" >&2; exit 2; }
jobs=${FUZZ_JOBS:-$(nproc)}
build=build-fuzz
# One input that runs longer than this fails the run: outside input must cost
# time linear in its size.
unit_seconds=30

# fuzz/CMakeLists.txt makes fuzz_<name> of every fuzz/<name>_fuzz.cpp; only
# they are built (not the proxy itself).
targets=()
for source in fuzz/*_fuzz.cpp; do
  targets+=("$(basename "$source" _fuzz.cpp)")
done
cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DHLSGATE_FUZZ=ON -DHLSGATE_TESTS=OFF -DHLSGATE_WERROR=ON >/dev/null
cmake --build "$build" -j"$jobs" --target "${targets[@]/#/fuzz_}"

runs=$build/runs
rm -rf "$runs"

run_target() {  # run_target NAME: its log, status and findings go to $runs/NAME/
  local name=$1 dir=$runs/$1
  mkdir -p "$dir/corpus"
  # New inputs go to a scratch corpus; the saved one is only read.
  local args=(-max_total_time="$seconds" -timeout="$unit_seconds" -print_final_stats=1
              -close_fd_mask=1 -artifact_prefix="$dir/")
  [[ -f fuzz/$name.dict ]] && args+=(-dict="fuzz/$name.dict")
  local corpora=("$dir/corpus")
  [[ -d fuzz/corpus/$name ]] && corpora+=("fuzz/corpus/$name")
  local status=0
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$build/fuzz/fuzz_$name" "${args[@]}" "${corpora[@]}" >"$dir/log" 2>&1 || status=$?
  echo "$status" >"$dir/status"
}

for name in "${targets[@]}"; do
  while (($(jobs -rp | wc -l) >= jobs)); do wait -n || true; done
  run_target "$name" &
done
wait

failed=0
for name in "${targets[@]}"; do
  dir=$runs/$name
  final_stat() { awk -v key="stat::$1:" '$1 == key {print $2}' "$dir/log"; }
  status=$(cat "$dir/status")
  if [[ $status == 0 ]]; then
    echo "fuzz_$name: $(final_stat number_of_executed_units) runs in ${seconds} s ($(final_stat average_exec_per_sec)/s), nothing found"
    continue
  fi
  failed=1
  echo "fuzz_$name: FAILED (status $status); its report:"
  # From the first line of the report (a sanitizer's, libFuzzer's or a broken
  # invariant) on, without the frames of libFuzzer itself.
  first=$(grep -n -m1 -E '^==[0-9]+==|invariant broken|runtime error:|ERROR: libFuzzer' "$dir/log" |
          cut -d: -f1) || true
  tail -n +"${first:-1}" "$dir/log" | grep -v -E ' in fuzzer::|Shadow|^  0x|^  [A-Z][a-z].*: ' |
    head -n 60 || true
  for found in "$dir"/crash-* "$dir"/leak-* "$dir"/timeout-* "$dir"/oom-*; do
    [[ -f $found ]] || continue
    echo "fuzz_$name: input kept in $found"
    if (($(stat -c %s "$found") <= 4096)); then echo "base64: $(base64 -w0 "$found")"; fi
  done
done
exit "$failed"
