#!/usr/bin/env python3
"""How long a LOCK waits beside PROPFIND Depth 1 answers of a folder of
10,000 files: vemto-host with the run tree's server core and HTTP engine
(anonymous writes) on [::1]. LOCK and UNLOCK of one file are timed alone,
then while another connection asks for the big folder's properties over and
over; prints each series' median, p90 and longest LOCK, and how many LOCKs
were sent while a PROPFIND was being answered.

Usage: bench/propfind_lock_bench.py [BUILD_DIR]   (default: build, the
sanitizer build the tests use). Never pass/fail."""
import http.client
import os
import statistics
import sys
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
from vemtohost import RunTreeHost  # noqa: E402  pylint: disable=wrong-import-position

ENTRIES = 10000
# Spread over several answers of the big folder, after a few not counted.
LOCKS, WARM_UP, SPACING = 80, 5, 0.05
LOCKINFO = (b'<?xml version="1.0"?><D:lockinfo xmlns:D="DAV:"><D:lockscope><D:exclusive/>'
            b'</D:lockscope><D:locktype><D:write/></D:locktype><D:owner>bench</D:owner>'
            b'</D:lockinfo>')


def make_host(build):
    dist = os.path.join(build, "dist")
    host = RunTreeHost(os.path.join(dist, "bin", "vemto-host"),
                       [os.path.join(dist, "components", name)
                        for name in ("libnetserver.so", "libhttpengine.so")],
                       {"vemto.webserver.httpd.anonymous-writes": True})
    www = os.path.join(host.tmp.name, "data", "www")
    os.makedirs(os.path.join(www, "many"))
    for i in range(ENTRIES):
        with open(os.path.join(www, "many", "file-%05d.txt" % i), "wb") as f:
            f.write(b"x" * (i % 97))
    with open(os.path.join(www, "lockme.txt"), "wb") as f:
        f.write(b"lock me")
    return host


def timed_lock(connection):
    """Seconds the LOCK took; the lock is released again."""
    start = time.perf_counter()
    connection.request("LOCK", "/lockme.txt", body=LOCKINFO,
                       headers={"Content-Type": "text/xml", "Timeout": "Second-60"})
    response = connection.getresponse()
    response.read()
    elapsed = time.perf_counter() - start
    if response.status != 200:
        raise RuntimeError("LOCK answered %d" % response.status)
    connection.request("UNLOCK", "/lockme.txt",
                       headers={"Lock-Token": response.getheader("Lock-Token")})
    unlock = connection.getresponse()
    unlock.read()
    if unlock.status != 204:
        raise RuntimeError("UNLOCK answered %d" % unlock.status)
    return elapsed


def lock_series(port, busy=None):
    """LOCK times; with `busy` (an Event that holds while a PROPFIND is
    being answered) only those sent while it held are counted."""
    connection = http.client.HTTPConnection("::1", port, timeout=60)
    times = []
    try:
        for _ in range(WARM_UP):
            timed_lock(connection)
        while len(times) < LOCKS:
            if busy is not None and not busy.wait(60):
                raise RuntimeError("no PROPFIND under way")
            elapsed = timed_lock(connection)
            if busy is None or busy.is_set():
                times.append(elapsed)
            time.sleep(SPACING)
    finally:
        connection.close()
    return times


def propfind_loop(port, busy, stop, counts):
    connection = http.client.HTTPConnection("::1", port, timeout=120)
    try:
        while not stop.is_set():
            busy.set()
            start = time.perf_counter()
            connection.request("PROPFIND", "/many/", headers={"Depth": "1"})
            response = connection.getresponse()
            body = response.read()
            busy.clear()
            if response.status != 207:
                raise RuntimeError("PROPFIND answered %d" % response.status)
            counts.append((time.perf_counter() - start, len(body)))
    finally:
        busy.clear()
        connection.close()


def report(name, times):
    deciles = statistics.quantiles(times, n=10)
    print("%-34s median %7.1f ms   p90 %7.1f ms   longest %7.1f ms   (%d LOCKs)"
          % (name, statistics.median(times) * 1000, deciles[-1] * 1000, max(times) * 1000,
             len(times)))


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
    with make_host(build) as host:
        report("LOCK alone", lock_series(host.port))
        busy, stop, propfinds = threading.Event(), threading.Event(), []
        worker = threading.Thread(target=propfind_loop, args=(host.port, busy, stop, propfinds))
        worker.start()
        try:
            report("LOCK beside PROPFIND of %d files" % ENTRIES, lock_series(host.port, busy))
        finally:
            stop.set()
            worker.join()
        seconds = [s for s, _ in propfinds]
        print("PROPFIND Depth 1: %d answers of %.1f MB, median %.0f ms"
              % (len(seconds), propfinds[0][1] / 1e6, statistics.median(seconds) * 1000))


if __name__ == "__main__":
    main()
