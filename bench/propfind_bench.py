#!/usr/bin/env python3
"""PROPFIND Depth 1 on a collection of 1,000 files, answered by vemto-host's
properties provider and by lighttpd's WebDAV module from the same folder,
measured in one run on [::1]: each request's latency over one keep-alive
connection, after a warm-up. Prints both medians and their ratio beside the
target (vemto-host at most 1.0 x the peer's median).

Usage: bench/propfind_bench.py [BUILD_DIR]   (default: build-bench, built
without sanitizers as files_bench.py builds it). lighttpd and its WebDAV
module are installed when missing; the project's setup does not install
them. Never pass/fail."""
import http.client
import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from files_bench import ensure_peer_webdav, peak_rss_kib, start_engine, start_peer  # noqa: E402  pylint: disable=wrong-import-position
from http_bench import ROOT, ensure_build, ensure_packages, free_port, stop, wait_listening  # noqa: E402  pylint: disable=wrong-import-position

ENTRIES = 1000
COLLECTION = "/many/"
WARM_UP, ROUNDS = 20, 200



def make_data(www):
    folder = os.path.join(www, COLLECTION.strip("/"))
    os.makedirs(folder)
    for i in range(ENTRIES):
        with open(os.path.join(folder, "file-%04d.txt" % i), "wb") as f:
            f.write(b"x" * (i % 97))



def latencies(port):
    """Seconds of each measured PROPFIND; every answer must be a 207 that
    lists all entries."""
    connection = http.client.HTTPConnection("::1", port, timeout=60)
    measured = []
    try:
        for round_number in range(WARM_UP + ROUNDS):
            start = time.perf_counter()
            connection.request("PROPFIND", COLLECTION, headers={"Depth": "1"})
            response = connection.getresponse()
            body = response.read()
            elapsed = time.perf_counter() - start
            if response.status != 207 or body.count(b"response>") < 2 * (ENTRIES + 1):
                raise RuntimeError("port %d answered %d with %d bytes"
                                   % (port, response.status, len(body)))
            if round_number >= WARM_UP:
                measured.append(elapsed)
    finally:
        connection.close()
    return measured


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build-bench"))
    ensure_packages()
    ensure_peer_webdav()
    ensure_build(build)
    with tempfile.TemporaryDirectory() as tmp:
        www = os.path.join(tmp, "data", "www")
        make_data(www)
        peer_port, engine_port = free_port(), free_port()
        peer = start_peer(tmp, www, peer_port)
        engine = start_engine(build, tmp, engine_port)
        try:
            wait_listening(peer_port)
            wait_listening(engine_port)
            medians = {}
            for name, port in (("lighttpd", peer_port), ("vemto-host", engine_port)):
                times = latencies(port)
                medians[name] = statistics.median(times)
                print("%-10s PROPFIND Depth 1, %d entries: median %7.2f ms  p90 %7.2f ms"
                      % (name, ENTRIES, medians[name] * 1000,
                         statistics.quantiles(times, n=10)[-1] * 1000))
            print("ratio      median latency: %.2f x (target <= 1.0)"
                  % (medians["vemto-host"] / medians["lighttpd"]))
            print("vemto-host peak RSS: %.1f MiB" % (peak_rss_kib(engine.pid) / 1024))
        finally:
            stop(engine, peer)


if __name__ == "__main__":
    main()
