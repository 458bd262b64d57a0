#!/usr/bin/env bash
# Pass-through benchmark: the same files fetched three ways, side by side.
#   direct   from an nginx file server on loopback (one worker)
#   nginx    through nginx as a reverse proxy (proxy_pass, one worker)
#   hlsgate  through hlsgate ("/http://127.0.0.1:<port>/<file>")
#
#   bench/transparent_bench.sh [BINARY]
# BINARY defaults to build/hlsgate (build it with -DCMAKE_BUILD_TYPE=Release or
# RelWithDebInfo). Needs nginx, wrk and curl (scripts/setup.sh --test).
# Environment: WRK_SECONDS (10), IDLE_SECONDS (20), SLOW_SECONDS (15), RUNS (3).
# hlsgate logs to a file, one write per line; the nginx instances log no
# access lines.
#
# Figures: single-stream throughput of a 256 MiB body; median and p99 of 200
# sequential requests for a 2 MiB segment and a 200-byte playlist; wrk with
# 4 and 64 connections and "Connection: close" on both files (requests per
# second, errors, server CPU per request); idle CPU per minute; peak resident
# memory and bytes written to disk while 8 clients fetch the 256 MiB body at
# 1 MB/s each.
# Goals: throughput >= 0.8x direct; playlist median <= nginx; small-file req/s
# with Connection: close >= nginx and 0 errors at 64 connections; peak memory
# under the 8 slow clients <= 32 MiB with nothing written to disk.
set -euo pipefail
cd "$(dirname "$0")/.."
binary=$(realpath "${1:-build/hlsgate}")
wrk_seconds=${WRK_SECONDS:-10}
idle_seconds=${IDLE_SECONDS:-20}
slow_seconds=${SLOW_SECONDS:-15}
runs=${RUNS:-3}
[[ -x "$binary" ]] || { echo "no binary at $binary (build it first)" >&2; exit 1; }
for tool in nginx wrk curl python3; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/setup.sh --test)" >&2; exit 1; }
done

work=$(mktemp -d /tmp/hlsgate-bench-XXXXXX)
started=()
cleanup() {
  for pid in "${started[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${started[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
wait_listening() {  # port
  for _ in $(seq 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.05
  done
  echo "nothing listens on $1" >&2
  exit 1
}

# --- files -------------------------------------------------------------------
mkdir -p "$work/files" "$work/temp"
# nginx workers run as an unprivileged user when started by root.
chmod 755 "$work" "$work/files"
chmod 1777 "$work/temp"
head -c $((256 * 1024 * 1024)) /dev/urandom >"$work/files/body.ts"
head -c $((2 * 1024 * 1024)) /dev/urandom >"$work/files/segment.ts"
{
  printf '#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:1\n'
  printf '#EXTINF:2.000,\nsegment.ts\n#EXTINF:2.000,\nsegment.ts\n#EXTINF:2.000,\nsegment.ts\n'
} >"$work/files/playlist.m3u8"
pad=$((200 - $(stat -c %s "$work/files/playlist.m3u8") - 1))
{ printf '#'; head -c "$pad" /dev/zero | tr '\0' 'x'; } >>"$work/files/playlist.m3u8"
[[ $(stat -c %s "$work/files/playlist.m3u8") -eq 200 ]]
chmod 644 "$work"/files/*

# --- servers -----------------------------------------------------------------
origin_port=$(free_port)
proxy_port=$(free_port)
gate_port=$(free_port)

nginx_config() {  # name, server block
  cat >"$work/$1.conf" <<EOF
daemon off;
worker_processes 1;
pid $work/$1.pid;
error_log $work/$1-error.log;
events { worker_connections 4096; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 1000000;
  types { video/mp2t ts; application/vnd.apple.mpegurl m3u8; }
  client_body_temp_path $work/temp/$1-body;
  proxy_temp_path $work/temp/$1-proxy;
  fastcgi_temp_path $work/temp/$1-fastcgi;
  uwsgi_temp_path $work/temp/$1-uwsgi;
  scgi_temp_path $work/temp/$1-scgi;
  $2
}
EOF
}
nginx_config origin "server { listen 127.0.0.1:$origin_port backlog=4096; root $work/files; }"
nginx_config proxy "upstream origin { server 127.0.0.1:$origin_port; keepalive 64; }
  server {
    listen 127.0.0.1:$proxy_port backlog=4096;
    location / {
      proxy_pass http://origin;
      proxy_http_version 1.1;
      proxy_set_header Connection \"\";
    }
  }"

nginx -p "$work" -c "$work/origin.conf" -e "$work/origin-error.log" &
started+=($!)
origin_master=$!
nginx -p "$work" -c "$work/proxy.conf" -e "$work/proxy-error.log" &
started+=($!)
proxy_master=$!
# A log file, as on a device: one write per log line.
"$binary" --listen "127.0.0.1:$gate_port" --log-file "$work/hlsgate.log" 2>"$work/hlsgate.stderr" &
started+=($!)
gate_pid=$!
for port in "$origin_port" "$proxy_port" "$gate_port"; do wait_listening "$port"; done

# The processes whose cost each way is charged with: the file server for
# direct, the proxy alone for the other two.
pids_of() {
  case $1 in
    direct) echo "$origin_master $(pgrep -P "$origin_master" | tr '\n' ' ')" ;;
    nginx) echo "$proxy_master $(pgrep -P "$proxy_master" | tr '\n' ' ')" ;;
    hlsgate) echo "$gate_pid" ;;
  esac
}
url_of() {  # way, file
  case $1 in
    direct) echo "http://127.0.0.1:$origin_port/$2" ;;
    nginx) echo "http://127.0.0.1:$proxy_port/$2" ;;
    hlsgate) echo "http://127.0.0.1:$gate_port/http://127.0.0.1:$origin_port/$2" ;;
  esac
}
cpu_ns() {  # way: CPU time used so far, in nanoseconds
  local total=0
  for pid in $(pids_of "$1"); do
    total=$((total + $(awk '{print $1}' "/proc/$pid/schedstat")))
  done
  echo "$total"
}
status_sum() {  # way, field of /proc/PID/status, in KiB
  local total=0
  for pid in $(pids_of "$1"); do
    total=$((total + $(awk -v f="$2:" '$1 == f {print $2}' "/proc/$pid/status")))
  done
  echo "$total"
}
written_bytes() {  # way: bytes its processes caused to be written to storage
  local total=0
  for pid in $(pids_of "$1"); do
    total=$((total + $(awk '$1 == "write_bytes:" {print $2}' "/proc/$pid/io")))
  done
  echo "$total"
}

ways=(direct nginx hlsgate)
results="$work/results"
: >"$results"
record() { printf '%s\t%s\t%s\n' "$1" "$2" "$3" >>"$results"; }  # figure, way, value

# Every way must deliver the same bytes.
for way in "${ways[@]}"; do
  for file in segment.ts playlist.m3u8; do
    if ! cmp -s <(curl -sf "$(url_of "$way" "$file")") "$work/files/$file"; then
      echo "$way does not deliver $file intact" >&2
      exit 1
    fi
  done
done

# First, while the processes are fresh: memory under slow clients.
echo "8 clients at 1 MB/s on the 256 MiB body (${slow_seconds} s each way)" >&2
for way in "${ways[@]}"; do
  for pid in $(pids_of "$way"); do echo 5 >"/proc/$pid/clear_refs"; done  # restart the peak
  written=$(written_bytes "$way")
  clients=()
  for _ in $(seq 8); do
    curl -s -o /dev/null --limit-rate 1M "$(url_of "$way" body.ts)" &
    clients+=($!)
  done
  sleep "$slow_seconds"
  peak=$(status_sum "$way" VmHWM)
  kill "${clients[@]}" 2>/dev/null || true
  wait "${clients[@]}" 2>/dev/null || true
  sleep 0.5
  written=$(($(written_bytes "$way") - written))
  record "8 slow clients: peak RSS (MiB)" "$way" "$(awk -v k="$peak" 'BEGIN {printf "%.1f", k / 1024}')"
  record "8 slow clients: written to disk (KiB)" "$way" "$((written / 1024))"
done

echo "single-stream throughput ($runs runs of 256 MiB each way)" >&2
for way in "${ways[@]}"; do
  speeds=()
  for _ in $(seq "$runs"); do
    speeds+=("$(curl -sf -o /dev/null -w '%{speed_download}' "$(url_of "$way" body.ts)")")
  done
  median=$(printf '%s\n' "${speeds[@]}" | sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}')
  record "throughput 256 MiB (MB/s)" "$way" "$(awk -v b="$median" 'BEGIN {printf "%.0f", b / 1e6}')"
done

echo "sequential latency (200 requests each)" >&2
for file in segment.ts playlist.m3u8; do
  for way in "${ways[@]}"; do
    args=()
    url=$(url_of "$way" "$file")
    for _ in $(seq 200); do args+=(-o /dev/null "$url"); done
    curl -sf -w '%{time_total}\n' "${args[@]}" | sort -n >"$work/times"
    [[ $(wc -l <"$work/times") -eq 200 ]] || { echo "$way: $file requests failed" >&2; exit 1; }
    label=$([[ $file == segment.ts ]] && echo "2 MiB segment" || echo "200 B playlist")
    record "$label median (ms)" "$way" "$(awk 'NR == 100 || NR == 101 {s += $1} END {printf "%.3f", s / 2 * 1000}' "$work/times")"
    record "$label p99 (ms)" "$way" "$(awk 'NR == 198 {printf "%.3f", $1 * 1000}' "$work/times")"
  done
done
# hlsgate closes every client connection; here every way gets a new one.
for way in "${ways[@]}"; do
  args=()
  url=$(url_of "$way" playlist.m3u8)
  for _ in $(seq 200); do args+=(-o /dev/null "$url"); done
  curl -sf -H "Connection: close" -w '%{time_total}\n' "${args[@]}" | sort -n >"$work/times"
  record "200 B playlist, Connection: close, median (ms)" "$way" "$(awk 'NR == 100 || NR == 101 {s += $1} END {printf "%.3f", s / 2 * 1000}' "$work/times")"
done

wrk_run() {  # label, way, file, connections, extra wrk arguments...
  local label=$1 way=$2 file=$3 connections=$4 before used requests errors
  shift 4
  before=$(cpu_ns "$way")
  wrk -t 2 -c "$connections" -d "${wrk_seconds}s" "$@" "$(url_of "$way" "$file")" >"$work/wrk" 2>&1
  used=$(($(cpu_ns "$way") - before))
  requests=$(awk '/requests in/ {print $1}' "$work/wrk")
  errors=$(awk '/Socket errors/ {gsub(",", ""); s += $4 + $6 + $8 + $10} /Non-2xx/ {s += $NF} END {print s + 0}' "$work/wrk")
  record "$label req/s" "$way" "$(awk '/Requests\/sec/ {printf "%.0f", $2}' "$work/wrk")"
  record "$label errors" "$way" "$errors"
  record "$label CPU/req (us)" "$way" "$(awk -v n="$used" -v r="$requests" 'BEGIN {printf "%.1f", r ? n / r / 1000 : 0}')"
}

echo "wrk, ${wrk_seconds} s per run" >&2
for file in segment.ts playlist.m3u8; do
  label=$([[ $file == segment.ts ]] && echo "2 MiB" || echo "200 B")
  for connections in 4 64; do
    for way in "${ways[@]}"; do
      wrk_run "wrk $label c=$connections close" "$way" "$file" "$connections" -H "Connection: close"
    done
  done
done
# The same without "Connection: close": hlsgate still closes each client
# connection, but no longer passes the close upstream.
for way in "${ways[@]}"; do
  wrk_run "wrk 200 B c=64 keep-alive" "$way" playlist.m3u8 64
done

echo "idle CPU (${idle_seconds} s)" >&2
sleep 2  # let connections of the last run close
declare -A idle_before
for way in "${ways[@]}"; do idle_before[$way]=$(cpu_ns "$way"); done
sleep "$idle_seconds"
for way in "${ways[@]}"; do
  used=$(($(cpu_ns "$way") - idle_before[$way]))
  record "idle CPU per minute (ms)" "$way" "$(awk -v n="$used" -v s="$idle_seconds" 'BEGIN {printf "%.2f", n / 1e6 * 60 / s}')"
done

for way in "${ways[@]}"; do
  record "peak RSS since the slow clients (MiB)" "$way" "$(awk -v k="$(status_sum "$way" VmHWM)" 'BEGIN {printf "%.1f", k / 1024}')"
done

# --- table -------------------------------------------------------------------
awk -F'\t' '
  !($1 in seen) { seen[$1] = 1; order[++n] = $1 }
  { value[$1, $2] = $3 }
  function ratio(a, b) { return (b + 0 == 0) ? "-" : sprintf("%.2f", a / b) }
  END {
    printf "%-48s %10s %10s %10s %14s %15s\n", "figure", "direct", "nginx", "hlsgate", "hlsgate/nginx", "hlsgate/direct"
    for (i = 1; i <= n; i++) {
      f = order[i]
      d = value[f, "direct"]; x = value[f, "nginx"]; h = value[f, "hlsgate"]
      printf "%-48s %10s %10s %10s %14s %15s\n", f, d, x, h, ratio(h, x), ratio(h, d)
    }
  }' "$results"
