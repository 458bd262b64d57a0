#!/usr/bin/env python3
"""A day of timeshift in the real binary: memory per held segment and reply cost.

Each given hlsgate binary is started on a loopback port in front of a loopback
archive of 2-second segments with absolute URIs of 56 characters, served as
windows of 300 s (150 segments each). A player asks for the timeshift playlist
with a minimum_time so large that every request downloads the next window,
until 288 windows (24 hours, 43,200 segments) are held; keep_time holds them
all. Then the archive has no more segments, and each further request
downloads an empty window and is answered with the whole held playlist.

With --sessions N[,M...], N players do so at once, each on a channel of its
own and from an address of its own (127.0.0.2 onwards), asking in turn; the
proxy then holds at most its bound of segments for all of them together.
Several counts are run in interleaved rounds too.

Reported per binary, as the median of interleaved rounds:

  held         the segments held at the end, all sessions together (the
               segments listed in the last replies)
  RSS/segment  the proxy's resident memory above its idle size, divided by
               the held segments (bytes)
  RSS above    the same in MiB
  CPU/reply    user + system CPU time of the proxy per reply of a whole
               playlist (an empty window download included), ms, the mean
               over the round's replies
  reply bytes  the size of that reply's body

Usage: bench/timeshift_day.py [--rounds N] [--windows N] [--replies N] [--sessions N[,M...]]
                              BINARY [BINARY ...]
Compare binaries as ratios within one run: the machine is shared.
"""
import argparse
import http.client
import http.server
import os
import signal
import socket
import statistics
import subprocess
import threading
import time

START = 1700000000
STEP = 300
SEGMENT = 2
PER_WINDOW = STEP // SEGMENT


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Archive:
    """Window playlists of the archive; windows past `windows` are empty."""

    def __init__(self, windows):
        self.windows = windows
        self.port = free_port()
        archive = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_GET(self):
                body = archive.window(self.path).encode()
                self.send_response(200)
                self.send_header("Content-Type", "application/vnd.apple.mpegurl")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", self.port), Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def segment_uri(self, channel, number):
        # 56 characters with a five-digit port and a one-digit channel.
        return "http://127.0.0.1:%05d/archive/%s/day01/%012d.ts" % (self.port, channel, number)

    def window(self, path):
        channel, name = path.split("?")[0].rsplit("/", 2)[-2:]
        start = int(name.split("-")[0])
        index = (start - START) // STEP
        lines = ["#EXTM3U", "#EXT-X-VERSION:3", "#EXT-X-TARGETDURATION:%d" % SEGMENT]
        if 0 <= index < self.windows:
            first = index * PER_WINDOW
            for number in range(first, first + PER_WINDOW):
                lines.append("#EXTINF:%d.000," % SEGMENT)
                lines.append(self.segment_uri(channel, number))
        return "\n".join(lines) + "\n"

    def close(self):
        self.server.shutdown()


def resident_kib(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def wait_listening(port, deadline=10.0):
    end = time.monotonic() + deadline
    while time.monotonic() < end:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError("hlsgate did not start listening")


def ask(port, target, source="127.0.0.1"):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=60,
                                            source_address=(source, 0))
    connection.request("GET", target)
    reply = connection.getresponse()
    body = reply.read()
    connection.close()
    if reply.status != 200:
        raise RuntimeError("status %d for %s" % (reply.status, target))
    return body


def one_round(binary, windows, replies, sessions):
    archive = Archive(windows)
    port = free_port()
    proxy = subprocess.Popen([binary, "--listen", "127.0.0.1:%d" % port],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_listening(port)
        time.sleep(0.2)
        idle = resident_kib(proxy.pid)
        players = [("127.0.0.%d" % (2 + n) if sessions > 1 else "127.0.0.1",
                    "/http://127.0.0.1:%d/ch%d/timeshift.m3u8?start_time=%d&step_time=%d"
                    "&minimum_time=1000000000&keep_time=1000000000"
                    % (archive.port, n + 1, START, STEP))
                   for n in range(sessions)]
        for _ in range(windows):
            for source, target in players:
                ask(port, target, source)
        grown = resident_kib(proxy.pid)
        # The kernel counts CPU time in ticks of 10 ms: the replies are
        # measured together.
        size = 0
        held = 0
        before = cpu_seconds(proxy.pid)
        for _ in range(replies):
            held = 0
            for source, target in players:
                body = ask(port, target, source)
                size = len(body)
                held += body.count(b"#EXTINF:")
        cost = (cpu_seconds(proxy.pid) - before) / (replies * sessions)
        above = max(grown, resident_kib(proxy.pid)) - idle
        return {
            "held": held,
            "RSS/segment": above * 1024 / held,
            "RSS above": above / 1024,
            "CPU/reply": cost * 1000,
            "reply bytes": size,
        }
    finally:
        proxy.send_signal(signal.SIGTERM)
        try:
            proxy.wait(10)
        except subprocess.TimeoutExpired:
            proxy.kill()
        archive.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--windows", type=int, default=288)
    parser.add_argument("--replies", type=int, default=20)
    parser.add_argument("--sessions", default="1")
    parser.add_argument("binaries", nargs="+")
    args = parser.parse_args()
    counts = [int(count) for count in args.sessions.split(",")]
    runs = [(binary, count) for binary in args.binaries for count in counts]
    results = {run: [] for run in runs}
    for _ in range(args.rounds):
        for binary, count in runs:
            results[(binary, count)].append(one_round(binary, args.windows, args.replies, count))
    names = ["held", "RSS/segment", "RSS above", "CPU/reply", "reply bytes"]
    print("| binary | sessions | " + " | ".join(names) + " |")
    print("|---|---|" + "---|" * len(names))
    for (binary, count), rounds in results.items():
        cells = ["%.1f" % statistics.median(r[name] for r in rounds) for name in names]
        print("| %s | %d | %s |" % (binary, count, " | ".join(cells)))


if __name__ == "__main__":
    main()
