#!/usr/bin/env python3
"""Resident memory of hlsgate under many clients, with its default limits.

A loopback upstream (Python's threading HTTP server) serves a 64 MiB body of
pseudo-random bytes. For each scenario a fresh hlsgate (no options but
--listen) is started, its idle RSS taken, then:

  stalled N   N clients each ask for the 64 MiB body and read nothing (a
              receive buffer of 4 KiB); RSS is taken once it has settled
  slow 64     64 clients each ask for an 8 MiB body and read it at about
              1 MiB/s each; every byte is checked (length and SHA-256);
              the peak RSS (VmHWM) is taken

Reported per scenario, as the median of --rounds rounds (scenarios
interleaved): RSS above idle (settled and peak, MiB), and how the clients
were answered (200, 503) in the last round. Loopback only; every wait is
bounded.

Usage: bench/client_memory.py [--binary BUILD/hlsgate] [--stalled 0,50,100,300]
                              [--rounds 3]
"""
import argparse
import hashlib
import http.server
import os
import random
import socket
import statistics
import subprocess
import sys
import threading
import time

MiB = 1024 * 1024
BIG = 64 * MiB
SMALL = 8 * MiB
SLOW_CLIENTS = 64
SLOW_CHUNK = 16 * 1024
SLOW_PAUSE = 0.016  # about 1 MiB/s per client


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def status_kib(pid, field):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def wait_listening(port, seconds=10):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError("nothing listens on port %d" % port)


class Upstream:
    """The bodies, served from memory by a threading HTTP server."""

    def __init__(self):
        rng = random.Random(30)
        self.bodies = {"/big.ts": rng.randbytes(BIG)}
        self.bodies["/small.ts"] = self.bodies["/big.ts"][:SMALL]
        self.digest = {p: hashlib.sha256(b).hexdigest() for p, b in self.bodies.items()}
        bodies = self.bodies

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_GET(self):
                body = bodies.get(self.path)
                if body is None:
                    self.send_error(404)
                    return
                self.send_response(200)
                self.send_header("Content-Type", "video/mp2t")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                view = memoryview(body)
                try:
                    for at in range(0, len(body), 256 * 1024):
                        self.wfile.write(view[at:at + 256 * 1024])
                except OSError:
                    pass

            def log_message(self, *args):
                pass

        class Server(http.server.ThreadingHTTPServer):
            daemon_threads = True
            request_queue_size = 1024  # every relay connects at once

        self.server = Server(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()


class Proxy:
    def __init__(self, binary):
        self.port = free_port()
        self.process = subprocess.Popen([binary, "--listen", "127.0.0.1:%d" % self.port],
                                        stderr=subprocess.DEVNULL)
        wait_listening(self.port)
        time.sleep(1.5)  # let start-up settle
        self.idle = self.rss()

    def rss(self):
        return status_kib(self.process.pid, "VmRSS")

    def peak(self):
        return status_kib(self.process.pid, "VmHWM")

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=20)


def request(upstream, path):
    return ("GET /http://127.0.0.1:%d%s HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
            % (upstream.port, path)).encode()


def status_of(sock):
    """The status code of what has arrived on sock, or 0."""
    sock.settimeout(2)
    try:
        head = sock.recv(64)
    except OSError:
        return 0
    parts = head.split(b" ", 2)
    return int(parts[1]) if len(parts) > 1 and parts[1].isdigit() else 0


def settled_rss(proxy, limit_seconds=30):
    """RSS once it has not grown for 2 s (at most limit_seconds)."""
    deadline = time.monotonic() + limit_seconds
    last, since = proxy.rss(), time.monotonic()
    while time.monotonic() < deadline and time.monotonic() - since < 2:
        time.sleep(0.25)
        now = proxy.rss()
        if now > last + 256:
            last, since = now, time.monotonic()
    return proxy.rss()


def stalled(binary, upstream, count):
    proxy = Proxy(binary)
    socks = []
    try:
        for _ in range(count):
            s = socket.socket()
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            s.connect(("127.0.0.1", proxy.port))
            s.sendall(request(upstream, "/big.ts"))
            socks.append(s)
        rss = settled_rss(proxy)
        peak = proxy.peak()
        statuses = [status_of(s) for s in socks]
        return proxy.idle, rss, peak, statuses
    finally:
        for s in socks:
            s.close()
        proxy.stop()


def read_slowly(port, upstream, results, index):
    digest = hashlib.sha256()
    received = 0
    status = 0
    deadline = time.monotonic() + 300
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
            s.sendall(request(upstream, "/small.ts"))
            head = b""
            while b"\r\n\r\n" not in head and time.monotonic() < deadline:
                chunk = s.recv(SLOW_CHUNK)
                if not chunk:
                    break
                head += chunk
            end = head.find(b"\r\n\r\n")
            if end >= 0:
                status = int(head.split(b" ", 2)[1])
                rest = head[end + 4:]
                digest.update(rest)
                received = len(rest)
            while received < SMALL and time.monotonic() < deadline:
                time.sleep(SLOW_PAUSE)
                chunk = s.recv(SLOW_CHUNK)
                if not chunk:
                    break
                digest.update(chunk)
                received += len(chunk)
    except OSError:
        pass
    results[index] = (status, received, digest.hexdigest())


def slow(binary, upstream):
    proxy = Proxy(binary)
    try:
        results = [None] * SLOW_CLIENTS
        threads = [threading.Thread(target=read_slowly, args=(proxy.port, upstream, results, i))
                   for i in range(SLOW_CLIENTS)]
        started = time.monotonic()
        for t in threads:
            t.start()
        for t in threads:
            t.join(timeout=320)
        seconds = time.monotonic() - started
        peak = proxy.peak()
        intact = sum(1 for r in results
                     if r and r[1] == SMALL and r[2] == upstream.digest["/small.ts"])
        return proxy.idle, peak, results, intact, seconds
    finally:
        proxy.stop()


def mib(kib):
    return "%.1f" % (kib / 1024)


def answers_of(statuses):
    return ", ".join("%d: %d" % (code, statuses.count(code)) for code in sorted(set(statuses)))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--binary", default="build/hlsgate")
    parser.add_argument("--stalled", default="0,50,100,300")
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    if not os.access(args.binary, os.X_OK):
        sys.exit("no binary at %s (build it first)" % args.binary)
    upstream = Upstream()
    counts = [int(n) for n in args.stalled.split(",")]
    settled = {n: [] for n in counts}
    peaks = {n: [] for n in counts}
    answers = {}
    slow_peaks = []
    slow_answer = ""
    for _ in range(max(1, args.rounds)):
        for count in counts:
            idle, rss, peak, statuses = stalled(args.binary, upstream, count)
            settled[count].append(rss - idle)
            peaks[count].append(peak - idle)
            answers[count] = answers_of(statuses) or "-"
        idle, peak, results, intact, seconds = slow(args.binary, upstream)
        slow_peaks.append(peak - idle)
        slow_answer = "%s; %d of %d bodies complete and intact in %.0f s" % (
            answers_of([r[0] if r else 0 for r in results]), intact, SLOW_CLIENTS, seconds)
    print("%-12s %12s %12s  %s" % ("scenario", "settled +MiB", "peak +MiB", "answers"))
    for count in counts:
        print("%-12s %12s %12s  %s" % ("stalled %d" % count, mib(statistics.median(settled[count])),
                                       mib(statistics.median(peaks[count])), answers[count]))
    print("%-12s %12s %12s  %s" % ("slow %d" % SLOW_CLIENTS, "-",
                                   mib(statistics.median(slow_peaks)), slow_answer))


if __name__ == "__main__":
    main()
