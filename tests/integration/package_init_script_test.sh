#!/usr/bin/env bash
# Runs the init-script example against the built binary on a loopback port, in
# a scratch folder: start, status, a second start while one runs, stop, a
# start that cannot bind, and a PID file left behind by a killed server.
# Usage: package_init_script_test.sh <init script> <hlsgate binary>
set -uo pipefail

script=$1
binary=$(readlink -f "$2")
work=$(mktemp -d)
started=()  # every server PID seen, killed at exit if one survives

cleanup() {
  for pid in "${started[@]}"; do kill -KILL "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
check() {  # check DESCRIPTION COMMAND...
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAIL: $what"; failures=$((failures + 1)); fi
}
contains() { [[ $1 == *"$2"* ]]; }

# A process counts as gone once it has exited, even if nobody has reaped it yet.
alive() {
  local state
  state=$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null) || return 1
  [[ -n $state && $state != Z ]]
}
wait_gone() {
  for _ in $(seq 50); do alive "$1" || return 0; sleep 0.1; done
  return 1
}

# Ports are drawn below the kernel's ephemeral range: the test holds its port
# across several starts and stops, and a port inside that range can meanwhile
# become the local end of some parallel test's outgoing connection, which makes
# the server's bind fail.
free_port() {
  local port low _high
  read -r low _high </proc/sys/net/ipv4/ip_local_port_range 2>/dev/null || low=32768
  ((low > 11024)) || low=32768
  for _ in $(seq 50); do
    port=$((10000 + RANDOM % (low - 10000)))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then echo "$port"; return 0; fi
  done
  return 1
}

# The status line the server answers a path that names no upstream with.
status_line() {
  local line
  exec 3<>"/dev/tcp/127.0.0.1/$1" || return 1
  printf 'GET /nothing HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n' >&3
  IFS= read -r -t 5 line <&3
  exec 3<&-
  printf '%s\n' "${line%$'\r'}"
}

pid_in_file() { local pid; read -r pid <"$PIDFILE" && echo "$pid"; }
run() {  # run ACTION: sets out and rc
  out=$(sh "$script" "$1" 2>&1)
  rc=$?
  echo "  $1 -> $rc: ${out//$'\n'/ | }"
}

port=$(free_port) || { echo "FAIL: no free loopback port"; exit 1; }
mkdir -p "$work/run" "$work/log"
export START_TIMEOUT=30 HLSGATE_DEFAULTS=$work/no-defaults DAEMON=$binary LISTEN=127.0.0.1:$port
export PIDFILE=$work/run/hlsgate.pid LOGFILE=$work/log/hlsgate.log LOG_SIZE=64 LOG_COUNT=3

echo "== not started yet"
run status
check "status before start reports not running (3)" test "$rc" -eq 3

echo "== start"
run start
check "start succeeds" test "$rc" -eq 0
pid=$(pid_in_file) || pid=
started+=("$pid")
check "PID file names a live server" alive "${pid:-0}"
check "start reports that PID" contains "$out" "started (pid $pid)"
check "the PID is the daemon's, running the given binary" \
  test "$(readlink -f "/proc/$pid/exe" 2>/dev/null)" = "$binary"
cmdline=$(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null)
check "daemon mode with PID file and rotated log file" contains "$cmdline" \
  "--daemonize --listen 127.0.0.1:$port --pid-file $PIDFILE --log-file $LOGFILE --log-file-size 64 --log-file-count 3"
check "the server answers on its port" test "$(status_line "$port")" = "HTTP/1.1 404 Not Found"
check "the log file has the start line" grep -qxF "Starting server on 127.0.0.1:$port" "$LOGFILE"

echo "== status while running"
run status
check "status reports running (0)" test "$rc" -eq 0
check "status names the PID" contains "$out" "running (pid $pid)"

echo "== second start"
run start
check "a second start succeeds without starting anything" test "$rc" -eq 0
check "it says the server already runs" contains "$out" "already running (pid $pid)"
check "the PID file still names the first server" test "$(pid_in_file)" = "$pid"
check "the first server still runs" alive "$pid"
check "only one server started" test "$(grep -c '^Starting server on ' "$LOGFILE")" -eq 1

echo "== the lock the script relies on"
timeout 30 "$binary" --listen "127.0.0.1:$(free_port)" --pid-file "$PIDFILE" --log-file "$work/log/second.log"
second=$?
check "a server started by hand on the same PID file ends with status 255" test "$second" -eq 255
check "... saying why" grep -qxF "Fatal error: Cannot lock pidfile, is another instance running?" \
  "$work/log/second.log"
check "... and leaves the first server's PID file alone" test "$(pid_in_file)" = "$pid"

echo "== a start that cannot bind"
out=$(PIDFILE=$work/run/other.pid LOGFILE=$work/log/other.log START_TIMEOUT=2 sh "$script" start 2>&1)
rc=$?
echo "  start -> $rc: ${out//$'\n'/ | }"
check "start fails (1) when the address is taken" test "$rc" -eq 1
check "it points at the log, which says why" contains "$out" "Fatal error: Cannot bind to 127.0.0.1:$port"
check "its PID file is gone" test ! -e "$work/run/other.pid"

echo "== a start with an option the server does not know"
# The server ends such a start with status 0 before it detaches, so only the
# missing PID file tells the script that nothing runs.
out=$(PIDFILE=$work/run/other.pid LOGFILE=$work/log/other.log EXTRA_OPTS=--no-such-option START_TIMEOUT=1 sh "$script" start 2>&1)
rc=$?
echo "  start -> $rc: ${out//$'\n'/ | }"
check "start fails (1)" test "$rc" -eq 1
check "the server's complaint is shown" contains "$out" "Bad usage: Unknown option"

echo "== stop"
run stop
check "stop succeeds" test "$rc" -eq 0
check "stop reports it" contains "$out" "hlsgate stopped"
check "the server has exited" wait_gone "$pid"
check "the PID file is gone" test ! -e "$PIDFILE"
check "the log ends with the signal and Terminating" \
  test "$(grep -e '^Got signal' -e '^Terminating' "$LOGFILE" | tr '\n' '|')" = "Got signal 15, exiting...|Terminating|"
run status
check "status after stop reports not running (3)" test "$rc" -eq 3
run stop
check "stopping a stopped server succeeds" test "$rc" -eq 0
check "... and says it was not running" contains "$out" "is not running"

echo "== a PID file left behind by a killed server"
run start
check "start succeeds" test "$rc" -eq 0
killed=$(pid_in_file) || killed=
started+=("$killed")
kill -KILL "$killed"
check "the killed server is gone" wait_gone "$killed"
check "its PID file stays" test -e "$PIDFILE"
run status
check "status reports a PID file without a server (1)" test "$rc" -eq 1
run start
check "start succeeds again, since nobody holds the lock" test "$rc" -eq 0
pid=$(pid_in_file) || pid=
started+=("$pid")
check "the PID file names the new server" test -n "$pid" -a "$pid" != "$killed"
check "the new server runs" alive "${pid:-0}"
run restart
check "restart succeeds" test "$rc" -eq 0
restarted=$(pid_in_file) || restarted=
started+=("$restarted")
check "restart replaced the server" test -n "$restarted" -a "$restarted" != "$pid"
check "the old one has exited" wait_gone "$pid"
run stop
check "stop succeeds" test "$rc" -eq 0
check "the PID file is gone" test ! -e "$PIDFILE"

echo "== usage"
run reload
check "reload is refused as not implemented (3)" test "$rc" -eq 3
run frobnicate
check "an unknown action is a usage error (2)" test "$rc" -eq 2

echo "init script test: $failures failure(s)"
((failures == 0))
