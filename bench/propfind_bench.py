#!/usr/bin/env python3
"""PROPFIND Depth 1 on a collection of 1,000 files, answered by vemto-host's
properties provider and by lighttpd's WebDAV module from the same folder,
measured in one run on [::1], each server pinned to the same core: each
request's latency over one keep-alive connection, then on a fresh connection
each, after a warm-up. Prints both medians with their spread, each server's
CPU time per request and the ratio beside the target (vemto-host at most
1.0 x the peer's median), and checks that vemto-host exits 0 on SIGTERM.

Usage: bench/propfind_bench.py [BUILD_DIR]   (default: build-bench, built
without sanitizers as files_bench.py builds it). lighttpd and its WebDAV
module are installed when missing; the project's setup does not install
them. Never pass/fail."""
import http.client
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from files_bench import peak_rss_kib, webdav_servers  # noqa: E402  pylint: disable=wrong-import-position
from server_cpu import CpuMeter  # noqa: E402  pylint: disable=wrong-import-position
from http_bench import ROOT  # noqa: E402  pylint: disable=wrong-import-position

ENTRIES = 1000
COLLECTION = "/many/"
WARM_UP, ROUNDS = 20, 200


def make_data(www, entries=ENTRIES):
    folder = os.path.join(www, COLLECTION.strip("/"))
    os.makedirs(folder)
    for i in range(entries):
        with open(os.path.join(folder, "file-%04d.txt" % i), "wb") as f:
            f.write(b"x" * (i % 97))


def latencies(port, fresh, entries=ENTRIES, warm_up=WARM_UP, rounds=ROUNDS):
    """Seconds of each measured PROPFIND, on one keep-alive connection or
    (`fresh`) each on a new one; every answer must be a 207 that lists all
    `entries`."""
    connection = None
    measured = []
    try:
        for round_number in range(warm_up + rounds):
            start = time.perf_counter()
            if connection is None:
                connection = http.client.HTTPConnection("::1", port, timeout=60)
            connection.request("PROPFIND", COLLECTION, headers={"Depth": "1"})
            response = connection.getresponse()
            body = response.read()
            if fresh:
                connection.close()
                connection = None
            elapsed = time.perf_counter() - start
            if response.status != 207 or body.count(b"response>") < 2 * (entries + 1):
                raise RuntimeError("port %d answered %d with %d bytes"
                                   % (port, response.status, len(body)))
            if round_number >= warm_up:
                measured.append(elapsed)
    finally:
        if connection is not None:
            connection.close()
    return measured


def measure(servers, fresh):
    """Each server's median, p10 and p90 latency and CPU time per request."""
    medians = {}
    for name, (server, port) in servers.items():
        with CpuMeter(server) as cpu:
            times = latencies(port, fresh)
        deciles = statistics.quantiles(times, n=10)
        medians[name] = statistics.median(times)
        print("%-10s PROPFIND Depth 1, %d entries, %s: median %6.2f ms (p10 %6.2f, p90 %6.2f)"
              "   CPU %6.2f ms per request"
              % (name, ENTRIES, "fresh connections" if fresh else "one connection",
                 medians[name] * 1000, deciles[0] * 1000, deciles[-1] * 1000,
                 cpu.seconds / (WARM_UP + ROUNDS) * 1000))
    print("ratio      median latency: %.2f x (target <= 1.0)"
          % (medians["vemto-host"] / medians["lighttpd"]))


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build-bench"))
    with webdav_servers(build, make_data) as (_, servers):
        for fresh in (False, True):
            measure(servers, fresh)
        print("vemto-host peak RSS: %.1f MiB" % (peak_rss_kib(servers["vemto-host"][0].pid) / 1024))


if __name__ == "__main__":
    main()
