#!/usr/bin/env bash
# Idle cost of hlsgate: CPU time per idle minute and resident memory at start.
#   bench/idle_cpu.sh [BINARY] [SECONDS]
# BINARY defaults to build/hlsgate, SECONDS (the idle span sampled) to 60.
# Goal: under 0.1 CPU-seconds per idle minute.
set -euo pipefail
cd "$(dirname "$0")/.."
binary=${1:-build/hlsgate}
seconds=${2:-60}
[[ -x "$binary" ]] || { echo "no binary at $binary (build it first)" >&2; exit 1; }

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
"$binary" --listen "127.0.0.1:$port" 2>/dev/null &
pid=$!
trap 'kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null || true' EXIT

# Wait (at most 5 s) until it listens.
for _ in $(seq 50); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.1
done
sleep 1  # let start-up settle

ticks() {  # utime + stime of the process, in clock ticks
  local stat rest
  stat=$(cat "/proc/$pid/stat")
  rest=${stat##*) }  # fields after the command name, from field 3 on
  read -r -a fields <<<"$rest"
  echo $((fields[11] + fields[12]))  # fields 14 and 15
}

runtime_ns() { awk '{print $1}' "/proc/$pid/schedstat" 2>/dev/null || echo 0; }  # finer than ticks
wakeups() { awk '/^voluntary_ctxt_switches:/ {print $2}' "/proc/$pid/status"; }

hz=$(getconf CLK_TCK)
rss_kib=$(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status")
start=$(ticks); start_ns=$(runtime_ns); start_wakeups=$(wakeups)
sleep "$seconds"
used=$(( $(ticks) - start )); used_ns=$(( $(runtime_ns) - start_ns ))
woke=$(( $(wakeups) - start_wakeups ))

awk -v used="$used" -v ns="$used_ns" -v hz="$hz" -v s="$seconds" -v rss="$rss_kib" -v woke="$woke" 'BEGIN {
  cpu = used / hz
  printf "idle span:                  %d s\n", s
  printf "CPU time (utime+stime):     %.3f s (%d ticks of 1/%d s)\n", cpu, used, hz
  printf "CPU-seconds per idle minute: %.3f (goal: under 0.1)\n", cpu * 60 / s
  printf "scheduler run time:         %.6f s per idle minute\n", ns / 1e9 * 60 / s
  printf "wake-ups:                   %.0f per idle minute\n", woke * 60 / s
  printf "resident memory at start:   %d KiB\n", rss
}'
