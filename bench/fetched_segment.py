#!/usr/bin/env python3
"""Cost of a pass-through segment request with a day of timeshift held.

Each given hlsgate binary is started on a loopback port in front of a
loopback archive of 2-second segments served as windows of 300 s, as in
bench/timeshift_day.py, until 288 windows (24 hours, 43,200 segments) are
held. Then a player fetches held segments through the pass-through mode,
each of which the session looks up to keep it from trimming. Two archives:

  distinct    every segment has a file name of its own (.../day01/<n>.ts)
  same-named  every segment is seg.ts in a folder of its own (.../<n>/seg.ts)

Reported per binary and archive, as the median of interleaved rounds:

  CPU/request   user + system CPU time of the proxy per segment request, ms
                (the mean over the round's requests)
  wall/request  the median time from request to complete reply, ms
  RSS/segment   the proxy's resident memory above its idle size after the
                requests, divided by the held segments (bytes): what the
                held segments cost, with whatever finds a fetched one

and, per binary, the ratio same-named / distinct of CPU/request.

Usage: bench/fetched_segment.py [--rounds N] [--windows N] [--requests N] BINARY [BINARY ...]
Compare binaries as ratios within one run: the machine is shared.
"""
import argparse
import os
import signal
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import timeshift_day  # noqa: E402  (the archive and the helpers of the day benchmark)

NAMINGS = ("distinct", "same-named")


class NamedArchive(timeshift_day.Archive):
    """The day benchmark's archive, its segments named one way or the other,
    that also serves the segments themselves."""

    def __init__(self, windows, naming):
        self.naming = naming
        super().__init__(windows)
        # Head and body go out in two writes: without this the second waits
        # for the proxy's delayed acknowledgement.
        self.server.RequestHandlerClass.disable_nagle_algorithm = True

    def segment_path(self, number):
        if self.naming == "same-named":
            return "/archive/ch1/%012d/seg.ts" % number
        return "/archive/ch1/day01/%012d.ts" % number

    def segment_uri(self, number):
        return "http://127.0.0.1:%05d%s" % (self.port, self.segment_path(number))

    def window(self, path):
        if path.endswith(".ts"):
            return "ts"
        return super().window(path)


def one_round(binary, naming, windows, requests):
    archive = NamedArchive(windows, naming)
    port = timeshift_day.free_port()
    proxy = subprocess.Popen([binary, "--listen", "127.0.0.1:%d" % port],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        timeshift_day.wait_listening(port)
        time.sleep(0.2)
        idle = timeshift_day.resident_kib(proxy.pid)
        target = ("/http://127.0.0.1:%d/ch1/timeshift.m3u8?start_time=%d&step_time=%d"
                  "&minimum_time=1000000000&keep_time=1000000000"
                  % (archive.port, timeshift_day.START, timeshift_day.STEP))
        for _ in range(windows):
            timeshift_day.ask(port, target)
        held = windows * timeshift_day.PER_WINDOW
        # Spread over the day, the newest last, as a player lagging behind.
        numbers = [held * (i + 1) // (requests + 1) for i in range(requests)]
        walls = []
        before = timeshift_day.cpu_seconds(proxy.pid)
        for number in numbers:
            start = time.monotonic()
            timeshift_day.ask(port, "/" + archive.segment_uri(number))
            walls.append(time.monotonic() - start)
        cost = (timeshift_day.cpu_seconds(proxy.pid) - before) / requests
        above = timeshift_day.resident_kib(proxy.pid) - idle
        return {"CPU/request": cost * 1000, "wall/request": statistics.median(walls) * 1000,
                "RSS/segment": above * 1024 / held}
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
    parser.add_argument("--requests", type=int, default=1000)
    parser.add_argument("binaries", nargs="+")
    args = parser.parse_args()
    results = {(binary, naming): [] for binary in args.binaries for naming in NAMINGS}
    for _ in range(args.rounds):
        for binary in args.binaries:  # interleaved rounds
            for naming in NAMINGS:
                results[(binary, naming)].append(
                    one_round(binary, naming, args.windows, args.requests))
    names = ["CPU/request", "wall/request", "RSS/segment"]
    held = args.windows * timeshift_day.PER_WINDOW
    print("| binary | archive | held segments | CPU/request ms | wall/request ms | RSS/segment |")
    print("|---|---|---|---|---|---|")
    medians = {}
    for (binary, naming), rounds in results.items():
        cells = [statistics.median(r[name] for r in rounds) for name in names]
        medians[(binary, naming)] = cells[0]
        print("| %s | %s | %d | %.3f | %.3f | %.0f |" % (binary, naming, held, *cells))
    for binary in args.binaries:
        distinct = medians[(binary, "distinct")]
        ratio = medians[(binary, "same-named")] / distinct if distinct > 0 else float("nan")
        print("%s: same-named / distinct CPU per request = %.2f" % (binary, ratio))


if __name__ == "__main__":
    main()
