#!/usr/bin/env python3
"""PROPFIND Depth 1 of a folder of 10,000 files, answered by vemto-host's
properties provider and by lighttpd's WebDAV module from the same folder,
each server pinned to the same core, on [::1] over one keep-alive
connection after a warm-up: each server's median latency with its spread,
its CPU time per request, and its peak resident memory before and after
the PROPFINDs (VmHWM); prints the ratios of both.

Usage: bench/listing_bench.py [BUILD_DIR]   (default: build-bench, built
without sanitizers as files_bench.py builds it). Never pass/fail."""
import functools
import os
import statistics
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from files_bench import peak_rss_kib, webdav_servers  # noqa: E402  pylint: disable=wrong-import-position
from http_bench import ROOT  # noqa: E402  pylint: disable=wrong-import-position
from propfind_bench import latencies, make_data  # noqa: E402  pylint: disable=wrong-import-position
from server_cpu import CpuMeter  # noqa: E402  pylint: disable=wrong-import-position

ENTRIES = 10000
WARM_UP, ROUNDS = 3, 30


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build-bench"))
    with webdav_servers(build, functools.partial(make_data, entries=ENTRIES)) as (_, servers):
        medians, peaks = {}, {}
        for name, (server, port) in servers.items():
            before = peak_rss_kib(server.pid)
            with CpuMeter(server) as cpu:
                times = latencies(port, False, ENTRIES, WARM_UP, ROUNDS)
            peaks[name] = peak_rss_kib(server.pid)
            deciles = statistics.quantiles(times, n=10)
            medians[name] = statistics.median(times)
            print("%-10s PROPFIND Depth 1, %d entries: median %7.1f ms (p10 %7.1f, p90 %7.1f)"
                  "   CPU %7.1f ms per request   peak RSS %6.1f MiB (%6.1f MiB before)"
                  % (name, ENTRIES, medians[name] * 1000, deciles[0] * 1000,
                     deciles[-1] * 1000, cpu.seconds / (WARM_UP + ROUNDS) * 1000,
                     peaks[name] / 1024, before / 1024))
        print("ratio      median latency %.2f x   peak RSS %.2f x   (vemto-host / lighttpd)"
              % (medians["vemto-host"] / medians["lighttpd"],
                 peaks["vemto-host"] / peaks["lighttpd"]))


if __name__ == "__main__":
    main()
