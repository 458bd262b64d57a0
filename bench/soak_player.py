#!/usr/bin/env python3
"""A player-like client for the soak benchmark.

Every 2 seconds it asks the proxy for the timeshift playlist and fetches, through
the proxy, every segment it has not fetched yet, as a player does. It stops by
itself after the given number of seconds and keeps its counters in a small
status file that the soak script samples.

    soak_player.py PROXY_PORT UPSTREAM_PORT SECONDS STATUS_FILE
"""
import json
import os
import sys
import time
import urllib.error
import urllib.request

PLAYLIST_QUERY = "start_time=1000&step_time=60&keep_time=300&minimum_time=16"


def fetch(url):
    """Returns the body, or None on any failure (status other than 200 included)."""
    try:
        with urllib.request.urlopen(url, timeout=20) as reply:
            body = reply.read()
            return body if reply.status == 200 else None
    except (urllib.error.URLError, OSError, ValueError):
        return None


def main():
    proxy_port, upstream_port, seconds, status_path = sys.argv[1:5]
    proxy = "http://127.0.0.1:%s" % proxy_port
    playlist_url = "%s/http://127.0.0.1:%s/tv/timeshift.m3u8?%s" % (
        proxy, upstream_port, PLAYLIST_QUERY)
    counts = {"playlists": 0, "segments": 0, "segment_bytes": 0, "errors": 0}
    fetched = []  # recent segment URIs, oldest first, bounded
    deadline = time.monotonic() + float(seconds)
    while time.monotonic() < deadline:
        started = time.monotonic()
        playlist = fetch(playlist_url)
        if playlist is None or not playlist.startswith(b"#EXTM3U"):
            counts["errors"] += 1
        else:
            counts["playlists"] += 1
            for line in playlist.decode("ascii", "replace").splitlines():
                uri = line.strip()
                if not uri or uri.startswith("#") or uri in fetched:
                    continue
                body = fetch(proxy + uri)
                if body is None:
                    counts["errors"] += 1
                else:
                    counts["segments"] += 1
                    counts["segment_bytes"] += len(body)
                fetched.append(uri)
                del fetched[:-500]
        with open(status_path + ".tmp", "w") as status:
            json.dump(counts, status)
        # Replaced whole, so the sampler never reads half a file.
        os.replace(status_path + ".tmp", status_path)
        time.sleep(max(0.0, 2.0 - (time.monotonic() - started)))
    print(json.dumps(counts))


if __name__ == "__main__":
    main()
