#!/usr/bin/env bash
# Footprint of a built hlsgate: stripped size, the shared libraries it needs,
# and resident memory at idle and with 8 stalled clients.
#   bench/footprint.sh [BUILD-DIR]      BUILD-DIR defaults to build
# A cross build (cmake/<triplet>.cmake) runs under its qemu-user, which adds
# its own memory: the report then also gives the resident memory of qemu
# running a program that only waits, and the difference.
# A stalled client asks for a 64 MiB body from a loopback upstream and reads
# nothing, so the proxy holds what back-pressure lets in.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
binary=$build/hlsgate
[[ -x $binary ]] || { echo "no binary at $binary (build it first)" >&2; exit 1; }
cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
emulator=$(cache_value HLSGATE_CROSS_EMULATOR)
strip_tool=$(cache_value CMAKE_STRIP)
compiler=$(sed -n 's/^set(CMAKE_CXX_COMPILER "\(.*\)")$/\1/p' "$build"/CMakeFiles/*/CMakeCXXCompiler.cmake)

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

"${strip_tool:-strip}" -o "$work/hlsgate.stripped" "$binary"
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
rss_kib() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }
wait_listening() {  # at most 10 s
  for _ in $(seq 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

# The upstream: a 64 MiB file served by Python's HTTP server.
head -c $((64 * 1024 * 1024)) /dev/zero >"$work/big.ts"
upstream_port=$(free_port)
python3 -m http.server "$upstream_port" --bind 127.0.0.1 --directory "$work" >/dev/null 2>&1 &
pids+=($!)
wait_listening "$upstream_port"

port=$(free_port)
${emulator:+"$emulator"} "$binary" --listen "127.0.0.1:$port" 2>/dev/null &
proxy=$!
pids+=("$proxy")
wait_listening "$port"
sleep 2  # let start-up settle
idle=$(rss_kib "$proxy")

for i in $(seq 8); do
  exec {fd}<>"/dev/tcp/127.0.0.1/$port"
  printf 'GET /http://127.0.0.1:%s/big.ts HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n' "$upstream_port" >&"$fd"
done
sleep 5  # the transfers fill what the sockets and the proxy hold, then stall
stalled=$(rss_kib "$proxy")

echo "binary:             $binary ($(file -b "$binary" | cut -d, -f2 | sed 's/^ //'))"
echo "stripped size:      $(stat -c %s "$work/hlsgate.stripped") B"
echo "shared libraries:   $(readelf -d "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p' | paste -sd' ')"
echo "RSS idle:           $idle KiB"
echo "RSS 8 stalled:      $stalled KiB"
if [[ -n $emulator ]]; then
  # qemu running a program of the target that only waits: its own share.
  printf '#include <unistd.h>\nint main() { pause(); }\n' >"$work/wait.cpp"
  "$compiler" -O2 -Wl,--as-needed -o "$work/wait" "$work/wait.cpp"
  "$emulator" "$work/wait" &
  waiter=$!
  pids+=("$waiter")
  sleep 2
  base=$(rss_kib "$waiter")
  echo "qemu alone (idle):  $base KiB ($emulator)"
  echo "RSS idle - qemu:    $((idle - base)) KiB"
  echo "RSS 8 stalled - qemu: $((stalled - base)) KiB"
fi
