#!/usr/bin/env python3
"""Summarises the samples of the soak benchmark.

    soak_report.py SAMPLES_TSV [WARMUP_SECONDS]

The samples have the columns: seconds, resident KiB, open descriptors,
client requests logged, wrk requests, wrk errors, player playlists, player
segments, player errors. Slopes are least-squares fits over the samples after
the warm-up (default 120 s), given per hour together with the spread of the
samples around the fitted line, so that a slope can be judged against noise.
"""
import statistics
import sys


def fit(xs, ys):
    """Slope and intercept of the least-squares line, and the residuals' spread."""
    mean_x, mean_y = statistics.fmean(xs), statistics.fmean(ys)
    sxx = sum((x - mean_x) ** 2 for x in xs)
    slope = sum((x - mean_x) * (y - mean_y) for x, y in zip(xs, ys)) / sxx if sxx else 0.0
    intercept = mean_y - slope * mean_x
    residuals = [y - (intercept + slope * x) for x, y in zip(xs, ys)]
    spread = statistics.pstdev(residuals) if len(residuals) > 1 else 0.0
    return slope, intercept, spread


def main():
    path = sys.argv[1]
    warmup = float(sys.argv[2]) if len(sys.argv) > 2 else 120.0
    rows = []
    with open(path) as samples:
        for line in samples:
            if line.startswith("#") or not line.strip():
                continue
            rows.append([float(v) for v in line.split("\t")])
    if len(rows) < 3:
        sys.exit("too few samples")
    last = rows[-1]
    print("samples: %d over %.0f s (every 10 s)" % (len(rows), last[0]))
    print("client requests logged by the proxy: %d" % last[3])
    print("wrk pass-through requests: %d, errors: %d" % (last[4], last[5]))
    print("player: %d playlists, %d segments, %d errors" % (last[6], last[7], last[8]))
    steady = [r for r in rows if r[0] >= warmup] or rows
    xs = [r[0] / 3600.0 for r in steady]
    for column, name, unit in ((1, "resident memory", "KiB"), (2, "open descriptors", "")):
        ys = [r[column] for r in steady]
        slope, _, spread = fit(xs, ys)
        print("%s: first %.0f, last %.0f, min %.0f, max %.0f %s" %
              (name, ys[0], ys[-1], min(ys), max(ys), unit))
        print("  slope after %.0f s: %+.1f %s per hour; spread around the line: %.1f %s;"
              " drift over the run: %+.1f %s" %
              (warmup, slope, unit, spread, unit, slope * (xs[-1] - xs[0]), unit))


if __name__ == "__main__":
    main()
