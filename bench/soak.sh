#!/usr/bin/env bash
# Soak benchmark: mixed traffic against hlsgate for a long while, sampling its
# resident memory and open descriptors every 10 s. Not part of the test suite.
#   bench/soak.sh [BINARY] [SECONDS] [OUTDIR]
# BINARY defaults to build/hlsgate (a plain Release or RelWithDebInfo build),
# SECONDS to 1800, OUTDIR to a fresh folder under /tmp.
# Traffic, all on loopback, against an nginx upstream with static files:
#  - a player (bench/soak_player.py): the timeshift playlist every 2 s, and
#    every new segment (256 KiB) through the proxy;
#  - pass-through bursts from wrk: 10 s of 8 connections every minute, on a
#    16 KiB file.
# At the end the proxy gets SIGTERM and must exit with status 0. The report
# (bench/soak_report.py) gives the totals, the errors and the slopes of memory
# and descriptors. Goal: no crash, no unexpected error, flat memory and
# descriptors (slopes within the spread of the samples).
set -euo pipefail
cd "$(dirname "$0")/.."
binary=${1:-build/hlsgate}
seconds=${2:-1800}
out=${3:-$(mktemp -d /tmp/hlsgate-soak-XXXXXX)}
[[ -x "$binary" ]] || { echo "no binary at $binary (build it first)" >&2; exit 1; }
command -v nginx >/dev/null && command -v wrk >/dev/null ||
  { echo "needs nginx and wrk (scripts/setup.sh --test)" >&2; exit 1; }
mkdir -p "$out"

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
up_port=$(free_port)
proxy_port=$(free_port)

# The upstream: 16 KiB for the bursts, one 256 KiB segment served under every
# segment name, and 200 one-minute windows of 2-second segments.
root="$out/upstream"
mkdir -p "$root/tv"
head -c 16384 /dev/urandom >"$root/small.bin"
head -c 262144 /dev/urandom >"$root/seg.ts"
for ((w = 0; w < 200; ++w)); do
  start=$((1000 + 60 * w))
  {
    printf '#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:%d\n' "$((start / 2))"
    for ((s = 0; s < 60; s += 2)); do
      printf '#EXTINF:2.000,\nhttp://127.0.0.1:%d/tv/seg%d.ts\n' "$up_port" "$((start + s))"
    done
  } >"$root/tv/$start-60.m3u8"
done
cat >"$out/nginx.conf" <<EOF
daemon off;
master_process off;
worker_processes 1;
user root;
pid $out/nginx.pid;
error_log $out/nginx-error.log warn;
events { worker_connections 4096; }
http {
  access_log off;
  default_type application/octet-stream;
  types { application/vnd.apple.mpegurl m3u8; video/mp2t ts; }
  server {
    listen 127.0.0.1:$up_port;
    root $root;
    location ~ ^/tv/seg[0-9]+\.ts\$ { try_files /seg.ts =404; }
  }
}
EOF

pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT

nginx -c "$out/nginx.conf" -e "$out/nginx-error.log" &
pids+=($!)
"$binary" --listen "127.0.0.1:$proxy_port" 2>"$out/proxy.log" &
proxy=$!
pids+=($proxy)
for _ in $(seq 100); do
  (exec 3<>"/dev/tcp/127.0.0.1/$proxy_port") 2>/dev/null &&
    (exec 3<>"/dev/tcp/127.0.0.1/$up_port") 2>/dev/null && break
  sleep 0.1
done

python3 bench/soak_player.py "$proxy_port" "$up_port" "$seconds" "$out/player.json" \
  >"$out/player.out" 2>&1 &
pids+=($!)

# The bursts: their totals are added up into wrk.totals after each one.
(
  requests=0 errors=0
  end=$((SECONDS + seconds - 15))
  while ((SECONDS < end)); do
    result=$(wrk -t1 -c8 -d10s "http://127.0.0.1:$proxy_port/http://127.0.0.1:$up_port/small.bin" 2>&1 || true)
    echo "$result" >>"$out/wrk.log"
    n=$(sed -n 's/^ *\([0-9]*\) requests in.*/\1/p' <<<"$result")
    bad=$(sed -n 's/^ *Non-2xx or 3xx responses: *\([0-9]*\).*/\1/p' <<<"$result")
    sock=$(sed -n 's/^ *Socket errors: connect \([0-9]*\), read \([0-9]*\), write \([0-9]*\), timeout \([0-9]*\).*/\1+\2+\3+\4/p' <<<"$result")
    requests=$((requests + ${n:-0}))
    errors=$((errors + ${bad:-0} + ${sock:-0}))
    [[ -n "$n" ]] || errors=$((errors + 1))  # wrk itself failed
    echo "$requests $errors" >"$out/wrk.totals"
    sleep 50
  done
) &
pids+=($!)

samples="$out/samples.tsv"
echo -e "#seconds\trss_kib\tfds\tclient_requests\twrk_requests\twrk_errors\tplaylists\tsegments\tplayer_errors" >"$samples"
began=$SECONDS
while ((SECONDS - began < seconds)); do
  sleep 10
  kill -0 "$proxy" 2>/dev/null || { echo "the proxy is gone" >&2; break; }
  rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$proxy/status")
  fds=$(ls "/proc/$proxy/fd" | wc -l)
  logged=$(grep -c '^Client request: ' "$out/proxy.log" || true)
  wrk_requests=0 wrk_errors=0
  [[ -f "$out/wrk.totals" ]] && read -r wrk_requests wrk_errors <"$out/wrk.totals"
  player=$(python3 -c 'import json,sys
try: c=json.load(open(sys.argv[1]))
except Exception: c={}
print(c.get("playlists",0), c.get("segments",0), c.get("errors",0))' "$out/player.json")
  read -r playlists segments player_errors <<<"$player"
  echo -e "$((SECONDS - began))\t$rss\t$fds\t$logged\t$wrk_requests\t$wrk_errors\t$playlists\t$segments\t$player_errors" >>"$samples"
done

alive=yes
kill -0 "$proxy" 2>/dev/null || alive=no
kill -TERM "$proxy" 2>/dev/null || true
status=0
wait "$proxy" || status=$?
echo "proxy alive at the end: $alive; exit status after SIGTERM: $status"
echo "log lines that tell of trouble:"
grep -cE '^(Fatal error|Bug:|Cannot |Upstream request failed)' "$out/proxy.log" || true
grep -E '^Upstream request finished with' "$out/proxy.log" | sort | uniq -c | sort -rn | head -5
python3 bench/soak_report.py "$samples"
echo "raw data in $out"
