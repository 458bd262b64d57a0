#!/usr/bin/env python3
"""A day of timeshift in the real binary: memory per held segment and reply cost.

Each given hlsgate binary is started on a loopback port in front of a loopback
archive of 2-second segments with absolute URIs of 56 characters, served as
windows of 300 s (150 segments each). A player asks for the timeshift playlist
with a minimum_time so large that every request downloads the next window,
until 288 windows (24 hours, 43,200 segments) are held; keep_time holds them
all. Then the archive has no more segments, and each further request
downloads an empty window and is answered with the whole held playlist.

Reported per binary, as the median of interleaved rounds:

  RSS/segment  the proxy's resident memory above its idle size, divided by
               the held segments (bytes)
  RSS above    the same in MiB
  CPU/reply    user + system CPU time of the proxy per reply of the whole
               playlist (an empty window download included), ms, the mean
               over the round's replies
  reply bytes  the size of that reply's body

Usage: bench/timeshift_day.py [--rounds N] [--windows N] [--replies N] BINARY [BINARY ...]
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

    def segment_uri(self, number):
        # 56 characters with a five-digit port.
        return "http://127.0.0.1:%05d/archive/ch1/day01/%012d.ts" % (self.port, number)

    def window(self, path):
        name = path.split("?")[0].rsplit("/", 1)[-1]
        start = int(name.split("-")[0])
        index = (start - START) // STEP
        lines = ["#EXTM3U", "#EXT-X-VERSION:3", "#EXT-X-TARGETDURATION:%d" % SEGMENT]
        if 0 <= index < self.windows:
            first = index * PER_WINDOW
            for number in range(first, first + PER_WINDOW):
                lines.append("#EXTINF:%d.000," % SEGMENT)
                lines.append(self.segment_uri(number))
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


def ask(port, target):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    connection.request("GET", target)
    reply = connection.getresponse()
    body = reply.read()
    connection.close()
    if reply.status != 200:
        raise RuntimeError("status %d for %s" % (reply.status, target))
    return body


def one_round(binary, windows, replies):
    archive = Archive(windows)
    port = free_port()
    proxy = subprocess.Popen([binary, "--listen", "127.0.0.1:%d" % port],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_listening(port)
        time.sleep(0.2)
        idle = resident_kib(proxy.pid)
        target = ("/http://127.0.0.1:%d/ch1/timeshift.m3u8?start_time=%d&step_time=%d"
                  "&minimum_time=1000000000&keep_time=1000000000"
                  % (archive.port, START, STEP))
        for _ in range(windows):
            ask(port, target)
        grown = resident_kib(proxy.pid)
        held = windows * PER_WINDOW
        # The kernel counts CPU time in ticks of 10 ms: the replies are
        # measured together.
        size = 0
        before = cpu_seconds(proxy.pid)
        for _ in range(replies):
            size = len(ask(port, target))
        cost = (cpu_seconds(proxy.pid) - before) / replies
        above = max(grown, resident_kib(proxy.pid)) - idle
        return {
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
    parser.add_argument("binaries", nargs="+")
    args = parser.parse_args()
    results = {binary: [] for binary in args.binaries}
    for _ in range(args.rounds):
        for binary in args.binaries:
            results[binary].append(one_round(binary, args.windows, args.replies))
    names = ["RSS/segment", "RSS above", "CPU/reply", "reply bytes"]
    print("| binary | held segments | " + " | ".join(names) + " |")
    print("|---|---|" + "---|" * len(names))
    for binary, rounds in results.items():
        cells = ["%.1f" % statistics.median(r[name] for r in rounds) for name in names]
        print("| %s | %d | %s |" % (binary, args.windows * PER_WINDOW, " | ".join(cells)))


if __name__ == "__main__":
    main()
