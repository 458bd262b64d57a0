#!/usr/bin/env bash
# Pass-through benchmark: the same files fetched four ways, side by side.
#   direct      from an nginx file server on loopback (one worker)
#   nginx       through nginx as a reverse proxy at its default (proxy_pass)
#   nginx-best  through nginx tuned for this job: upstream keepalive,
#               proxy_http_version 1.1, an empty Connection header,
#               proxy_ssl_session_reuse on; it keeps as many idle upstream
#               connections as hlsgate does (64) unless NGINX_BEST_KEEPALIVE
#               says otherwise
#   hlsgate     through hlsgate ("/http://127.0.0.1:<port>/<file>")
# and, for single-stream throughput over http, a fifth: relay, a plain
# user-space TCP relay (bench/plain_relay.c, built for the run) that copies
# every byte through a 256 KiB buffer: the copy limit of any relay that reads
# and writes through user space, measured in the same run.
# The upstream is the file server over http, then the same server over https
# (TLS 1.3, a self-signed RSA-2048 certificate made for the run). Both
# proxies verify the upstream's certificate against the system's CA bundle
# plus that certificate; hlsgate sees the bundle through a private mount
# (unshare -m), so the system's trust is not touched. Over https, direct
# means the client speaks TLS to the file server itself.
#
#   bench/transparent_bench.sh [BINARY]
# BINARY defaults to build/hlsgate (build it with -DCMAKE_BUILD_TYPE=Release or
# RelWithDebInfo). Needs root (for the mount), nginx, wrk, curl, openssl, cc,
# valgrind and strace (scripts/setup.sh --test).
# Environment: WRK_SECONDS (10), IDLE_SECONDS (20), SLOW_SECONDS (15), RUNS (3:
# the rounds), NGINX_BEST_KEEPALIVE (64), PEER_ACCESS_LOG (on: both nginx
# proxies write nginx's default access line per request, unbuffered, as
# hlsgate writes its log lines; off: no access lines), COUNT_REQUESTS (200)
# and COUNT_MIB (64), the requests and body of the counts, KEEP_WORK (set: the
# run's files, logs and profiles are kept);
# to repeat some figures alone: PARTS (of "memory throughput latency
# connections load idle counts", all by default), SCHEMES ("http https"),
# HTTP_LOADS (the file:connections wrk runs over http, "segment.ts:4
# segment.ts:64 playlist.m3u8:4 playlist.m3u8:64"), HTTPS_LOADS (those over
# https, "playlist.m3u8:4 playlist.m3u8:64"), all with "Connection: close", and
# KEEPALIVE_LOADS (the keep-alive runs over either scheme, "segment.ts:4
# segment.ts:64 playlist.m3u8:4 playlist.m3u8:64").
# hlsgate logs to a file, one write per line; the proxies write an access line
# per request unless PEER_ACCESS_LOG=off; the file server a buffered line per
# request (its connection, the request's number on it and whether TLS resumed
# a session).
#
# Every latency, rate and CPU figure is the median of RUNS interleaved rounds:
# each round takes every figure once, each figure the ways in turn (direct,
# nginx, nginx-best, hlsgate), so that a swing of the shared machine falls on
# all of them. Figures, over http (and those marked so over https too):
# single-stream throughput of a 256 MiB body (both); median and p99 of 200
# sequential requests for a 2 MiB segment and a 200-byte playlist, by a client
# that keeps its connection and by one that asks for "Connection: close"
# (both); wrk with 4 and 64 connections and "Connection: close" on both files
# (the playlist over https too), and with 4 and 64 keep-alive connections on
# both files (both): requests per second, errors, server CPU per request; new upstream connections per 100 requests and the
# share of them that resumed a TLS session, for 100 sequential requests and
# during the playlist's wrk runs at 4 and 64 connections (both); idle CPU per
# minute; peak resident memory and bytes written to disk while 8 clients fetch
# the 256 MiB body at 1 MB/s each (once, first).
# Then two counts that do not depend on load, for nginx-best and hlsgate on the
# same requests (COUNT_REQUESTS sequential playlist requests with "Connection:
# close", the same on one kept connection, one COUNT_MIB body), over both
# schemes: user-space instructions
# (valgrind --tool=callgrind, each proxy in a second instance of its own, nginx
# with master_process off, counters zeroed after a warm-up) and system calls
# (strace -c -f attached to the measured processes), per small request and per
# MiB relayed. The top functions and system calls follow the table.
# Goals (the table's goal and met columns): over http against nginx at its
# default, over https against nginx at its best: throughput >= 0.95x relay and
# >= 1.5x nginx (http), >= nginx-best (https); segment medians and the
# "Connection: close" playlist median <= the peer; the keep-alive playlist
# median <= 1.5x nginx-best; the segment p99 <= 1.5x the peer (both
# clients); 200 B wrk runs at 4 and 64 "Connection: close" connections: req/s >=
# the peer and CPU per request <= the peer; at 4 and 64 keep-alive
# connections: req/s >= nginx and >= 0.6x nginx-best (both schemes); 0 errors
# in every wrk run; user-space instructions per small request <= 128k (http),
# <= 144k (https); new upstream connections per 100
# requests at 4 and 64 connections <= nginx-best (both schemes); peak memory
# under the 8 slow clients <= 32 MiB with nothing of the body written to disk
# (<= 64 KiB: the log's lines alone).
set -euo pipefail
cd "$(dirname "$0")/.."
binary=$(realpath "${1:-build/hlsgate}")
wrk_seconds=${WRK_SECONDS:-10}
idle_seconds=${IDLE_SECONDS:-20}
slow_seconds=${SLOW_SECONDS:-15}
runs=${RUNS:-3}
best_keepalive=${NGINX_BEST_KEEPALIVE:-64}
count_requests=${COUNT_REQUESTS:-200}
count_mib=${COUNT_MIB:-64}
peer_access_log=${PEER_ACCESS_LOG:-on}
peer_log() {  # name: the proxies' access_log directive
  if [[ $peer_access_log == on ]]; then echo "access_log $work/$1-access.log;"; else echo "access_log off;"; fi
}
parts=" ${PARTS:-memory throughput latency connections load idle counts} "
schemes=(${SCHEMES:-http https})
http_loads=(${HTTP_LOADS:-segment.ts:4 segment.ts:64 playlist.m3u8:4 playlist.m3u8:64})
https_loads=(${HTTPS_LOADS:-playlist.m3u8:4 playlist.m3u8:64})
keepalive_loads=(${KEEPALIVE_LOADS:-segment.ts:4 segment.ts:64 playlist.m3u8:4 playlist.m3u8:64})
part() { [[ $parts == *" $1 "* ]]; }
[[ -x "$binary" ]] || { echo "no binary at $binary (build it first)" >&2; exit 1; }
for tool in nginx wrk curl python3 openssl unshare cc; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/setup.sh --test)" >&2; exit 1; }
done
if part counts; then
  for tool in valgrind callgrind_control callgrind_annotate strace; do
    command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/setup.sh --test)" >&2; exit 1; }
  done
fi

work=$(mktemp -d /tmp/hlsgate-bench-XXXXXX)
started=()
cleanup() {
  for pid in "${started[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${started[@]}"; do wait "$pid" 2>/dev/null || true; done
  if [[ -n ${KEEP_WORK:-} ]]; then echo "kept $work" >&2; else rm -rf "$work"; fi
}
trap cleanup EXIT

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
wait_listening() {  # port[, tries 50 ms apart]
  for _ in $(seq "${2:-100}"); do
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
head -c $((count_mib * 1024 * 1024)) "$work/files/body.ts" >"$work/files/count.ts"
head -c $((2 * 1024 * 1024)) /dev/urandom >"$work/files/segment.ts"
{
  printf '#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:1\n'
  printf '#EXTINF:2.000,\nsegment.ts\n#EXTINF:2.000,\nsegment.ts\n#EXTINF:2.000,\nsegment.ts\n'
} >"$work/files/playlist.m3u8"
pad=$((200 - $(stat -c %s "$work/files/playlist.m3u8") - 1))
{ printf '#'; head -c "$pad" /dev/zero | tr '\0' 'x'; } >>"$work/files/playlist.m3u8"
[[ $(stat -c %s "$work/files/playlist.m3u8") -eq 200 ]]
chmod 644 "$work"/files/*

# --- certificate ---------------------------------------------------------------
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 \
  -addext subjectAltName=IP:127.0.0.1 -keyout "$work/origin.key" -out "$work/origin.crt" 2>/dev/null
cat /etc/ssl/certs/ca-certificates.crt "$work/origin.crt" >"$work/bundle.crt"
chmod 644 "$work"/origin.* "$work/bundle.crt"

# --- servers -----------------------------------------------------------------
origin_port=$(free_port)
origin_tls_port=$(free_port)
declare -A proxy_port=([nginx]=$(free_port) [nginx-best]=$(free_port))
declare -A proxy_tls_port=([nginx]=$(free_port) [nginx-best]=$(free_port))
gate_port=$(free_port)
relay_port=$(free_port)

nginx_config() {  # name, server blocks[, the http block's access_log directive[, main directives]]
  cat >"$work/$1.conf" <<EOF
daemon off;
${4:-}
worker_processes 1;
pid $work/$1.pid;
error_log $work/$1-error.log;
events { worker_connections 4096; }
http {
  ${3:-access_log off;}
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
nginx_config origin "log_format upstream '\$connection \$connection_requests \$ssl_session_reused';
  server {
    listen 127.0.0.1:$origin_port backlog=4096;
    root $work/files;
    access_log $work/origin-http.log upstream buffer=256k flush=1s;
  }
  server {
    listen 127.0.0.1:$origin_tls_port ssl backlog=4096;
    ssl_certificate $work/origin.crt;
    ssl_certificate_key $work/origin.key;
    ssl_session_cache shared:TLS:10m;
    root $work/files;
    access_log $work/origin-https.log upstream buffer=256k flush=1s;
  }"
# Both proxies verify the upstream as hlsgate does.
verify="proxy_ssl_verify on; proxy_ssl_trusted_certificate $work/bundle.crt; proxy_ssl_name 127.0.0.1;"
nginx_config nginx "
  server {
    listen 127.0.0.1:${proxy_port[nginx]} backlog=4096;
    location / { proxy_pass http://127.0.0.1:$origin_port; }
  }
  server {
    listen 127.0.0.1:${proxy_tls_port[nginx]} backlog=4096;
    location / { proxy_pass https://127.0.0.1:$origin_tls_port; $verify }
  }" "$(peer_log nginx)"
best="proxy_http_version 1.1; proxy_set_header Connection \"\"; proxy_ssl_session_reuse on;"
best_servers() {  # http port, https port
  echo "
  upstream origin { server 127.0.0.1:$origin_port; keepalive $best_keepalive; }
  upstream origin_tls { server 127.0.0.1:$origin_tls_port; keepalive $best_keepalive; }
  server {
    listen 127.0.0.1:$1 backlog=4096;
    location / { proxy_pass http://origin; $best }
  }
  server {
    listen 127.0.0.1:$2 backlog=4096;
    location / { proxy_pass https://origin_tls; $best $verify }
  }"
}
nginx_config nginx-best "$(best_servers "${proxy_port[nginx-best]}" "${proxy_tls_port[nginx-best]}")" "$(peer_log nginx-best)"

declare -A master
for name in origin nginx nginx-best; do
  nginx -p "$work" -c "$work/$name.conf" -e "$work/$name-error.log" &
  started+=($!)
  master[$name]=$!
done
# A log file, as on a device: one write per log line. The bundle that trusts
# the run's certificate is mounted over the system's for hlsgate alone.
start_gate() {  # port, log file, command before the binary...: its pid in $!
  local port=$1 log=$2
  shift 2
  unshare -m sh -c 'mount --bind "$1" /etc/ssl/certs/ca-certificates.crt && shift && exec "$@"' \
    sh "$work/bundle.crt" "$@" "$binary" --listen "127.0.0.1:$port" --log-file "$log" \
    2>>"$work/hlsgate.stderr" &
}
start_gate "$gate_port" "$work/hlsgate.log"
started+=($!)
gate_pid=$!
cc -O2 -o "$work/plain_relay" bench/plain_relay.c
"$work/plain_relay" "$relay_port" "$origin_port" &
started+=($!)
relay_pid=$!
for port in "$origin_port" "$origin_tls_port" "${proxy_port[@]}" "${proxy_tls_port[@]}" "$gate_port" "$relay_port"; do
  wait_listening "$port"
done

# The processes whose cost each way is charged with: the file server for
# direct, the proxy alone for the other two.
pids_of() {
  case $1 in
    direct) echo "${master[origin]} $(pgrep -P "${master[origin]}" | tr '\n' ' ')" ;;
    nginx*) echo "${master[$1]} $(pgrep -P "${master[$1]}" | tr '\n' ' ')" ;;
    hlsgate) echo "$gate_pid" ;;
    relay) echo "$relay_pid" ;;
  esac
}
scheme=http  # of the upstream; switched to https for the second part
url_of() {  # way, file
  local origin="$scheme://127.0.0.1:$origin_port"
  [[ $scheme == https ]] && origin="https://127.0.0.1:$origin_tls_port"
  case $1 in
    direct) echo "$origin/$2" ;;
    nginx*)
      [[ $scheme == https ]] && echo "http://127.0.0.1:${proxy_tls_port[$1]}/$2" && return
      echo "http://127.0.0.1:${proxy_port[$1]}/$2" ;;
    hlsgate) echo "http://127.0.0.1:$gate_port/$origin/$2" ;;
    hlsgate-cg) echo "http://127.0.0.1:$cg_gate_port/$origin/$2" ;;
    relay) echo "http://127.0.0.1:$relay_port/$2" ;;
  esac
}
# curl trusts the run's certificate where it speaks TLS itself (direct).
fetch() { curl --cacert "$work/origin.crt" "$@"; }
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

ways=(direct nginx nginx-best hlsgate)
results="$work/results"
: >"$results"
# figure (prefixed "https: " over https), way, value
record() {
  local figure=$1
  [[ $scheme == https ]] && figure="https: $figure"
  printf '%s\t%s\t%s\n' "$figure" "$2" "$3" >>"$results"
}

intact() {  # way, file: whether it delivers the file's bytes
  cmp -s <(fetch -sf "$(url_of "$1" "$2")") "$work/files/$2"
}
# Every way must deliver the same bytes, over either scheme.
for scheme in http https; do
  for way in "${ways[@]}" $([[ $scheme == http ]] && echo relay); do
    for file in segment.ts playlist.m3u8; do
      intact "$way" "$file" || { echo "$way over $scheme does not deliver $file intact" >&2; exit 1; }
    done
  done
done
scheme=http

# First, while the processes are fresh: memory under slow clients.
memory() {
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
}
part memory && memory

throughput() {
  echo "$scheme: single-stream throughput (256 MiB each way)" >&2
  local speed
  for way in "${ways[@]}" $([[ $scheme == http ]] && echo relay); do
    speed=$(fetch -sf -o /dev/null -w '%{speed_download}' "$(url_of "$way" body.ts)")
    record "throughput 256 MiB (MB/s)" "$way" "$(awk -v b="$speed" 'BEGIN {printf "%.0f", b / 1e6}')"
  done
}

sequential() {  # way, file, count, extra curl arguments...: sorted times in $work/times
  local url args=()
  url=$(url_of "$1" "$2")
  for _ in $(seq "$3"); do args+=(-o /dev/null "$url"); done
  fetch -sf "${@:4}" -w '%{time_total}\n' "${args[@]}" | sort -n >"$work/times"
  [[ $(wc -l <"$work/times") -eq $3 ]] || { echo "$1 over $scheme: $2 requests failed" >&2; exit 1; }
}

latency() {
  echo "$scheme: sequential latency (200 requests each)" >&2
  local label median p99
  median='NR == 100 || NR == 101 {s += $1} END {printf "%.3f", s / 2 * 1000}'
  p99='NR == 198 {printf "%.3f", $1 * 1000}'
  # A keep-alive client (curl keeps its connection where the server lets it),
  # then one that asks for "Connection: close" and connects anew each time.
  for mode in keep-alive close; do
    for file in segment.ts playlist.m3u8; do
      label=$([[ $file == segment.ts ]] && echo "2 MiB segment" || echo "200 B playlist")
      for way in "${ways[@]}"; do
        if [[ $mode == close ]]; then
          sequential "$way" "$file" 200 -H "Connection: close"
        else
          sequential "$way" "$file" 200
        fi
        record "$label, $mode, median (ms)" "$way" "$(awk "$median" "$work/times")"
        record "$label, $mode, p99 (ms)" "$way" "$(awk "$p99" "$work/times")"
      done
    done
  done
}

# New upstream connections per 100 requests, and the share of them that
# resumed a TLS session, from the file server's log (flushed within a second)
# of what a run sent: mark_log before, then count_connections.
mark_log() { sleep 1.5; wc -l <"$work/origin-$scheme.log"; }
count_connections() {  # label, way, log lines before
  sleep 1.5
  tail -n +"$(($3 + 1))" "$work/origin-$scheme.log" >"$work/requests"
  record "$1 upstream connections per 100 requests" "$2" "$(awk '$2 == 1 {n++} END {printf "%.1f", NR ? 100 * n / NR : 0}' "$work/requests")"
  if [[ $scheme == https ]]; then
    record "$1 of them resuming a TLS session (%)" "$2" "$(awk '$2 == 1 {n++; if ($3 == "r") r++} END {printf "%.0f", n ? 100 * r / n : 0}' "$work/requests")"
  fi
}
upstream_connections() {
  local lines
  for way in nginx nginx-best hlsgate; do
    lines=$(mark_log)
    sequential "$way" playlist.m3u8 100 -H "Connection: close"
    count_connections "sequential:" "$way" "$lines"
  done
}

wrk_run() {  # label, way, file, connections, extra wrk arguments...
  local label=$1 way=$2 file=$3 connections=$4 before used requests errors lines=
  shift 4
  [[ $way != direct && $file == playlist.m3u8 ]] && lines=$(mark_log)
  before=$(cpu_ns "$way")
  wrk -t 2 -c "$connections" -d "${wrk_seconds}s" "$@" "$(url_of "$way" "$file")" >"$work/wrk" 2>&1
  used=$(($(cpu_ns "$way") - before))
  requests=$(awk '/requests in/ {print $1}' "$work/wrk")
  errors=$(awk '/Socket errors/ {gsub(",", ""); s += $4 + $6 + $8 + $10} /Non-2xx/ {s += $NF} END {print s + 0}' "$work/wrk")
  record "$label req/s" "$way" "$(awk '/Requests\/sec/ {printf "%.0f", $2}' "$work/wrk")"
  record "$label errors" "$way" "$errors"
  record "$label CPU/req (us)" "$way" "$(awk -v n="$used" -v r="$requests" 'BEGIN {printf "%.1f", r ? n / r / 1000 : 0}')"
  if [[ -n $lines ]]; then count_connections "$label" "$way" "$lines"; fi
}

load() {  # "Connection: close" runs, then keep-alive runs, as file:connections
  echo "$scheme: wrk, ${wrk_seconds} s per run" >&2
  local close_runs=() keep_runs=() label run
  while [[ $# -gt 0 && $1 != -- ]]; do close_runs+=("$1"); shift; done
  [[ $# -gt 0 ]] && shift
  keep_runs=("$@")
  for run in "${close_runs[@]}"; do
    label=$([[ ${run%%:*} == segment.ts ]] && echo "2 MiB" || echo "200 B")
    for way in "${ways[@]}"; do
      wrk_run "wrk $label c=${run##*:} close" "$way" "${run%%:*}" "${run##*:}" -H "Connection: close"
    done
  done
  # Clients that keep their connections, as players and browsers do
  # (hlsgate keeps each for up to 1000 requests); the upstream connections
  # are kept either way.
  for run in "${keep_runs[@]}"; do
    label=$([[ ${run%%:*} == segment.ts ]] && echo "2 MiB" || echo "200 B")
    for way in "${ways[@]}"; do
      wrk_run "wrk $label c=${run##*:} keep-alive" "$way" "${run%%:*}" "${run##*:}"
    done
  done
}

for round in $(seq "$runs"); do
  for scheme in "${schemes[@]}"; do
    echo "round $round of $runs, $scheme" >&2
    part throughput && throughput
    part latency && latency
    part connections && upstream_connections
    if part load; then
      if [[ $scheme == http ]]; then
        load "${http_loads[@]}" -- "${keepalive_loads[@]}"
      else
        load "${https_loads[@]}" -- "${keepalive_loads[@]}"
      fi
    fi
  done
done
scheme=http

idle() {
  echo "idle CPU ($runs rounds of ${idle_seconds} s)" >&2
  sleep 2  # let connections of the last run close
  declare -A idle_before
  for _ in $(seq "$runs"); do
    for way in "${ways[@]}"; do idle_before[$way]=$(cpu_ns "$way"); done
    sleep "$idle_seconds"
    for way in "${ways[@]}"; do
      used=$(($(cpu_ns "$way") - idle_before[$way]))
      record "idle CPU per minute (ms)" "$way" "$(awk -v n="$used" -v s="$idle_seconds" 'BEGIN {printf "%.2f", n / 1e6 * 60 / s}')"
    done
  done
}
part idle && idle

for way in "${ways[@]}"; do
  record "peak RSS since the slow clients (MiB)" "$way" "$(awk -v k="$(status_sum "$way" VmHWM)" 'BEGIN {printf "%.1f", k / 1024}')"
done

# --- counts ------------------------------------------------------------------
# Counts that do not depend on load: the same requests for nginx-best and
# hlsgate, user-space instructions in a second instance of each under
# callgrind, system calls of the measured processes under strace.
count_small() {  # way: the small requests, each on a new client connection
  sequential "$1" playlist.m3u8 "$count_requests" -H "Connection: close"
}
count_kept() {  # way: the small requests on one client connection, where the proxy keeps it
  sequential "$1" playlist.m3u8 "$count_requests"
}
count_body() {  # way: the body
  fetch -sf -o /dev/null "$(url_of "$1" count.ts)"
}
syscalls() {  # way, count_small or count_body: system calls its processes made for it
  local args=() tracer
  for pid in $([[ $1 == hlsgate ]] && echo "$gate_pid" || pgrep -P "${master[$1]}"); do args+=(-p "$pid"); done
  strace -c -f -o "$work/strace" "${args[@]}" 2>/dev/null &
  tracer=$!
  sleep 1  # attached
  "$2" "$1"
  sleep 0.5
  kill -INT "$tracer"
  wait "$tracer" || true
  cp "$work/strace" "$work/strace-$scheme-$1-$2"
  awk '$NF == "total" {print $4}' "$work/strace"
}
instructions() {  # way, instance's pid, count_small or count_body: instructions it ran for it
  local dump
  callgrind_control -z "$2" >/dev/null 2>&1
  "$3" "$1"
  callgrind_control --dump="$scheme-$3" "$2" >/dev/null 2>&1
  dump=$(ls -t "$work/callgrind-$1".out* | head -n 1)
  cp "$dump" "$work/callgrind-$scheme-$1-$3"
  awk '/^(summary|totals):/ {print $2; exit}' "$dump"
}
counts() {
  echo "counts: callgrind and strace ($count_requests small requests, $count_mib MiB)" >&2
  proxy_port[nginx-cg]=$(free_port)
  proxy_tls_port[nginx-cg]=$(free_port)
  cg_gate_port=$(free_port)
  nginx_config nginx-cg "$(best_servers "${proxy_port[nginx-cg]}" "${proxy_tls_port[nginx-cg]}")" \
    "$(peer_log nginx-cg)" "master_process off;"
  valgrind -q --tool=callgrind --callgrind-out-file="$work/callgrind-nginx-cg.out" \
    nginx -p "$work" -c "$work/nginx-cg.conf" -e "$work/nginx-cg-error.log" 2>"$work/nginx-cg.valgrind" &
  started+=($!)
  local nginx_cg=$! calls ir
  start_gate "$cg_gate_port" "$work/hlsgate-cg.log" valgrind -q --tool=callgrind \
    --callgrind-out-file="$work/callgrind-hlsgate-cg.out"
  started+=($!)
  local gate_cg=$!
  wait_listening "${proxy_port[nginx-cg]}" 600
  wait_listening "$cg_gate_port" 600
  for scheme in "${schemes[@]}"; do
    for way in nginx-cg hlsgate-cg; do  # warm-up: connections, TLS sessions, code paths
      for _ in $(seq 10); do intact "$way" playlist.m3u8; done
      intact "$way" segment.ts
    done
    for way in nginx-best hlsgate; do
      calls=$(syscalls "$way" count_small)
      record "system calls per small request" "$way" "$(awk -v c="$calls" -v n="$count_requests" 'BEGIN {printf "%.1f", c / n}')"
      calls=$(syscalls "$way" count_kept)
      record "system calls per small request, keep-alive" "$way" "$(awk -v c="$calls" -v n="$count_requests" 'BEGIN {printf "%.1f", c / n}')"
      calls=$(syscalls "$way" count_body)
      record "system calls per MiB relayed" "$way" "$(awk -v c="$calls" -v n="$count_mib" 'BEGIN {printf "%.1f", c / n}')"
    done
    for way in nginx-best hlsgate; do
      local instance=nginx-cg pid=$nginx_cg
      [[ $way == hlsgate ]] && instance=hlsgate-cg pid=$gate_cg
      ir=$(instructions "$instance" "$pid" count_small)
      record "user-space instructions per small request (k)" "$way" "$(awk -v i="$ir" -v n="$count_requests" 'BEGIN {printf "%.1f", i / n / 1e3}')"
      ir=$(instructions "$instance" "$pid" count_kept)
      record "user-space instructions per small request, keep-alive (k)" "$way" "$(awk -v i="$ir" -v n="$count_requests" 'BEGIN {printf "%.1f", i / n / 1e3}')"
      ir=$(instructions "$instance" "$pid" count_body)
      record "user-space instructions per MiB relayed (M)" "$way" "$(awk -v i="$ir" -v n="$count_mib" 'BEGIN {printf "%.2f", i / n / 1e6}')"
    done
  done
  scheme=http
}
part counts && counts

# --- table -------------------------------------------------------------------
# Each figure's median over the rounds, in the order figures first appeared.
awk -F'\t' '!($1 in seen) { seen[$1] = ++n } { printf "%d\t%s\t%s\t%s\n", seen[$1], $2, $3, $1 }' "$results" |
  sort -t "$(printf '\t')" -k1,1n -k2,2 -k3,3g >"$work/sorted"
awk -F'\t' '
  { key = $1 SUBSEP $2; v[key, ++count[key]] = $3; figure[$1] = $4; if ($1 > n) n = $1 }
  function median(key,   c) {
    c = count[key]
    if (!c) return ""
    return c % 2 ? v[key, (c + 1) / 2] : (v[key, c / 2] + v[key, c / 2 + 1]) / 2
  }
  # The goal of a figure as terms "reference operator factor", ";" between.
  function goal(f,   peer, base) {
    peer = f ~ /^https: / ? "nginx-best" : "nginx"
    base = f; sub(/^https: /, "", base)
    if (base ~ /^throughput/) return peer == "nginx" ? "relay >= 0.95;nginx >= 1.5" : "nginx-best >= 1"
    # A keep-alive client waits for no new connection: against nginx at its best.
    if (base ~ /playlist, keep-alive, median/) return "nginx-best <= 1.5"
    if (base ~ /segment, .*median/) return peer " <= 1"
    if (base ~ /segment, (close|keep-alive), p99/) return peer " <= 1.5"
    if (base ~ /playlist, close, median/) return peer " <= 1"
    if (base ~ /errors$/) return "value == 0"
    if (base ~ /^wrk 200 B c=(4|64) keep-alive req\/s/) return "nginx >= 1;nginx-best >= 0.6"
    if (base ~ /^user-space instructions per small request/) return f ~ /^https: / ? "value <= 144" : "value <= 128"
    if (base ~ /^wrk 200 B c=(4|64) close req\/s/) return peer " >= 1"
    if (base ~ /^wrk 200 B c=(4|64) close CPU\/req/) return peer " <= 1"
    if (base ~ /^wrk 200 B c=(4|64) close upstream connections/) return "nginx-best <= 1"
    if (base ~ /^8 slow clients: peak RSS/) return "value <= 32"
    # Each way writes its own log lines there; none may buffer the body.
    if (base ~ /written to disk/) return "value <= 64"
    return ""
  }
  function show(g, i,   terms, t, k, text) {
    k = split(g, terms, ";")
    for (t = 1; t <= k; t++) {
      split(terms[t], p, " ")
      text = text (t > 1 ? ", " : "") p[2] " " (p[1] == "value" ? "" : (p[3] == 1 ? "" : p[3] "x ") p[1]) (p[1] == "value" ? p[3] : "")
      if (p[1] == "relay") text = text " (" median(i SUBSEP "relay") ")"
    }
    return text
  }
  function met(g, h,   terms, t, k, ref, limit) {
    if (g == "" || h == "") return ""
    k = split(g, terms, ";")
    for (t = 1; t <= k; t++) {
      split(terms[t], p, " ")
      if (p[1] == "value") limit = p[3]; else { ref = median(row SUBSEP p[1]); if (ref == "") return "-"; limit = ref * p[3] }
      if (p[2] == "<=" && !(h + 0 <= limit + 0)) return "no"
      if (p[2] == ">=" && !(h + 0 >= limit + 0)) return "no"
      if (p[2] == "==" && !(h + 0 == limit + 0)) return "no"
    }
    return "yes"
  }
  END {
    format = "%-58s %9s %9s %11s %9s  %-32s %s\n"
    printf format, "figure", "direct", "nginx", "nginx-best", "hlsgate", "goal", "met"
    for (row = 1; row <= n; row++) {
      g = goal(figure[row]); h = median(row SUBSEP "hlsgate")
      printf format, figure[row], median(row SUBSEP "direct"), median(row SUBSEP "nginx"), median(row SUBSEP "nginx-best"), h, show(g, row), met(g, h)
    }
  }' "$work/sorted"

# What the counts consist of: the top functions and system calls per small request.
if part counts; then
  for scheme in "${schemes[@]}"; do
    for way in nginx-best hlsgate; do
      echo
      echo "$scheme, $way, per small request: top system calls (calls/request)"
      awk -v n="$count_requests" '$NF != "total" && $4 ~ /^[0-9]+$/ {printf "  %-20s %8.2f\n", $NF, $4 / n}' \
        "$work/strace-$scheme-$way-count_small" | sort -k2,2gr | head -n 8
      instance=$([[ $way == hlsgate ]] && echo hlsgate-cg || echo nginx-cg)
      echo "$scheme, $way, per small request: top functions (instructions/request, exclusive)"
      # The functions on the stack at the dump show the whole total: left out.
      callgrind_annotate --threshold=100 "$work/callgrind-$scheme-$instance-count_small" 2>/dev/null |
        awk -v n="$count_requests" '/^ *[0-9][0-9,]* \(/ && $2 != "(100.0%)" && ++k <= 12 {
          x = $1; gsub(",", "", x); name = $0; sub(/^ *[0-9,]+ +\([^)]*\) +/, "", name)
          printf "  %8.0f  %s\n", x / n, substr(name, 1, 110) }'
      [[ $way == hlsgate ]] || continue
      echo "$scheme, $way, per small request: inside libcurl's entry points (instructions/request, inclusive)"
      callgrind_annotate --inclusive=yes --threshold=100 "$work/callgrind-$scheme-$instance-count_small" 2>/dev/null |
        awk -v n="$count_requests" '/^ *[0-9][0-9,]* \(.*\?\?\?:curl_(multi|easy)_[a-z_]+ / {
          x = $1; gsub(",", "", x); name = $0; sub(/^.*\?\?\?:/, "", name); sub(/ .*/, "", name)
          if (!seen[name]++) printf "  %8.0f  %s\n", x / n, name }'
    done
  done
fi
