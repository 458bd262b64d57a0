#!/usr/bin/env python3
"""Window downloads a minute of one viewer at the live edge, in the real binary.

Each given hlsgate binary is started on a loopback port in front of a loopback
archive that records a live channel in 2-second segments: seconds since the
epoch name its windows, and a window lists the segments that have ended by
the wall clock. One player watches 7 seconds behind live (start_time 7 s
before now, step_time 300): it asks for the timeshift playlist every
`--reload` seconds and fetches each segment it has not had yet through the
proxy. Over `--seconds` of wall time the archive counts the window downloads.

Reported per binary and round: window downloads a minute, playlist requests
a minute, and the segments the player got (none may be missing).

Usage: bench/live_edge_reads.py [--rounds N] [--seconds S] [--reload S] BINARY [BINARY ...]
Rounds of the binaries are interleaved; the figure is counted, not timed.
"""
import argparse
import http.client
import http.server
import re
import statistics
import subprocess
import threading
import time

# Shared with the day-of-timeshift benchmark beside this one.
from timeshift_day import free_port, wait_listening

SEGMENT = 2


class Archive:
    """A live channel's archive: windows by epoch seconds, growing with the clock."""

    def __init__(self):
        self.port = free_port()
        self.window_downloads = 0
        archive = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_GET(self):
                match = re.match(r"/archive/(\d+)-(\d+)\.m3u8", self.path)
                if match:
                    archive.window_downloads += 1
                    body = archive.window(int(match.group(1)), int(match.group(2))).encode()
                    kind = "application/vnd.apple.mpegurl"
                else:
                    body, kind = b"ts", "video/mp2t"
                self.send_response(200)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", self.port), Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def window(self, start, step):
        text = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:%d\n" % SEGMENT
        now = time.time()
        first = -(-start // SEGMENT)
        number = first
        while number * SEGMENT < start + step and (number + 1) * SEGMENT <= now:
            text += "#EXTINF:%d,\nhttp://127.0.0.1:%d/archive/seg%d.ts\n" % (
                SEGMENT, self.port, number)
            number += 1
        return text

    def close(self):
        self.server.shutdown()


def get(port, target):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=15)
    connection.request("GET", target)
    reply = connection.getresponse()
    body = reply.read().decode(errors="replace")
    connection.close()
    return reply.status, body


def one_round(binary, seconds, reload):
    archive = Archive()
    port = free_port()
    proxy = subprocess.Popen([binary, "--listen", "127.0.0.1:%d" % port],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_listening(port)
        base = "/http://127.0.0.1:%d/archive/" % archive.port
        query = "?start_time=%d&step_time=300&minimum_time=12" % (int(time.time()) - 7)
        fetched, requests = set(), 0
        begin = time.time()
        while time.time() - begin < seconds:
            status, body = get(port, base + "timeshift.m3u8" + query)
            requests += 1
            if status == 200:
                for line in body.splitlines():
                    if line.startswith("/http") and line not in fetched:
                        get(port, line)
                        fetched.add(line)
            time.sleep(max(0.0, reload - (time.time() - begin) % reload))
        elapsed = time.time() - begin
        numbers = sorted(int(re.search(r"seg(\d+)\.ts", uri).group(1)) for uri in fetched)
        missing = (numbers[-1] - numbers[0] + 1 - len(numbers)) if numbers else 0
        return (archive.window_downloads * 60 / elapsed, requests * 60 / elapsed,
                len(numbers), missing)
    finally:
        proxy.terminate()
        proxy.wait(10)
        archive.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=2)
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--reload", type=float, default=1.0)
    parser.add_argument("binaries", nargs="+")
    args = parser.parse_args()
    results = {binary: [] for binary in args.binaries}
    for _ in range(args.rounds):
        for binary in args.binaries:
            results[binary].append(one_round(binary, args.seconds, args.reload))
    print("%-40s %16s %16s %9s %8s" % ("binary", "downloads/min", "requests/min",
                                      "segments", "missing"))
    for binary, rounds in results.items():
        print("%-40s %16.1f %16.1f %9d %8d" % (
            binary, statistics.median(r[0] for r in rounds),
            statistics.median(r[1] for r in rounds),
            min(r[2] for r in rounds), max(r[3] for r in rounds)))


if __name__ == "__main__":
    main()
