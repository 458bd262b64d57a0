#!/usr/bin/env python3
"""Cost of hostile and large timeshift windows in the real binary.

For each window below, each given hlsgate binary is started on a loopback
port in front of a loopback upstream that serves the window; one client asks
for the timeshift playlist while another asks again and again for a page the
proxy answers itself (a 404). Reported per window and binary, as the median
of interleaved rounds:

  processing  seconds from the timeshift request to its complete reply
  stall       the longest time the other client waited for its answer
  peak RSS    the proxy's peak resident memory above its idle size, MiB

Usage: bench/input_cost.py [--rounds N] [--only NAME] BINARY [BINARY ...]
Compare binaries as ratios within one run: the machine is shared.
"""
import argparse
import http.server
import os
import signal
import socket
import statistics
import subprocess
import threading
import time

MiB = 1024 * 1024


def head(text):
    return "#EXTM3U\n#EXT-X-TARGETDURATION:10\n" + text


def root_relative_line():
    return head("#EXTINF:10,\n/" + "a/" * 1000000 + "\n")


def distinct_key_formats():
    keys = "".join('#EXT-X-KEY:METHOD=AES-128,URI="k",KEYFORMAT="f%d"\n' % i
                   for i in range(60000))
    return head(keys + "#EXTINF:10,\ns.ts\n")


def long_map_uri():
    segments = "".join("#EXTINF:10,\nm%d.mp4\n" % i for i in range(4000))
    return head('#EXT-X-MAP:URI="%s"\n' % ("m" * 65536) + segments)


def many_key_formats(formats):
    keys = "".join('#EXT-X-KEY:METHOD=SAMPLE-AES,URI="%s",KEYFORMAT="f%d"\n' % ("k" * 256, i)
                   for i in range(formats))
    segments = "".join("#EXTINF:10,\nk%d.ts\n" % i for i in range(10000))
    return head(keys + segments)


def short_segments():
    digits = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"

    def name(i):
        text = digits[i % 62]
        while i >= 62:
            i //= 62
            text += digits[i % 62]
        return text

    return head("".join("#EXTINF:.5\n%s\n" % name(i) for i in range(991003)))


def ordinary_segments():
    lines = []
    size = 0
    i = 0
    while size < 16 * MiB - 200:
        line = "#EXTINF:2.000,\nhttp://127.0.0.1:8080/archive/2024/01/01/segment-%d.ts\n" % i
        lines.append(line)
        size += len(line)
        i += 1
    return head("".join(lines))


def comment_lines():
    return head("#\n" * (8 * MiB - 32))


WINDOWS = [
    ("item1 2 MB root-relative URI", root_relative_line),
    ("item2 60,000 key formats", distinct_key_formats),
    ("item3 64 KiB map URI, 4,000 segments", long_map_uri),
    ("item3 16 key formats, 10,000 segments", lambda: many_key_formats(16)),
    ("item3 100 key formats, 10,000 segments", lambda: many_key_formats(100)),
    ("item4 16 MiB, 991,003 segments", short_segments),
    ("16 MiB ordinary segments", ordinary_segments),
    ("16 MiB one-byte comment lines", comment_lines),
]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def status_kib(pid, field):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def fetch(port, target, timeout=900):
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(("GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" % target).encode())
        received = []
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            received.append(chunk)
    return b"".join(received)


class Upstream:
    """Serves one window body for every request, on loopback."""

    def __init__(self, body):
        data = body.encode()

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                self.send_response(200)
                self.send_header("Content-Type", "application/vnd.apple.mpegurl")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def wait_listening(port, deadline=10):
    end = time.monotonic() + deadline
    while time.monotonic() < end:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.02)
    raise RuntimeError("hlsgate did not listen on %d" % port)


def measure(binary, upstream):
    port = free_port()
    proxy = subprocess.Popen([binary, "--listen", "127.0.0.1:%d" % port],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_listening(port)
        time.sleep(0.2)
        idle = status_kib(proxy.pid, "VmRSS")
        done = threading.Event()
        stalls = []

        def probe():
            while not done.is_set():
                start = time.monotonic()
                fetch(port, "/not-proxied")
                stalls.append(time.monotonic() - start)
                time.sleep(0.005)

        prober = threading.Thread(target=probe)
        prober.start()
        url = "/http://127.0.0.1:%d/tv/timeshift.m3u8?start_time=100&step_time=60" % upstream.port
        start = time.monotonic()
        reply = fetch(port, url)
        processing = time.monotonic() - start
        done.set()
        prober.join()
        peak = status_kib(proxy.pid, "VmHWM")
        status = reply.split(b"\r\n", 1)[0].decode(errors="replace")
        return processing, max(stalls), (peak - idle) / 1024, status
    finally:
        proxy.send_signal(signal.SIGTERM)
        try:
            proxy.wait(timeout=30)
        except subprocess.TimeoutExpired:
            proxy.kill()
            proxy.wait()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--only", default="")
    parser.add_argument("binaries", nargs="+")
    args = parser.parse_args()
    print("| window | binary | processing s | stall s | peak RSS above idle MiB | reply |")
    print("|---|---|---|---|---|---|")
    for name, build in WINDOWS:
        if args.only and args.only not in name:
            continue
        body = build()
        upstream = Upstream(body)
        results = {binary: [] for binary in args.binaries}
        for _ in range(args.rounds):
            for binary in args.binaries:  # interleaved rounds
                results[binary].append(measure(binary, upstream))
        upstream.close()
        for binary in args.binaries:
            runs = results[binary]
            median = [statistics.median(run[i] for run in runs) for i in range(3)]
            print("| %s (%.1f MiB) | %s | %.3f | %.3f | %.1f | %s |" %
                  (name, len(body) / MiB, os.path.relpath(binary), median[0], median[1],
                   median[2], runs[-1][3]), flush=True)


if __name__ == "__main__":
    main()
