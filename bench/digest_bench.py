#!/usr/bin/env python3
"""Digest-authenticated requests beside Digest challenges on one host, in
requests a second: challenges (GETs without credentials) over eight
connections, then GETs of one Digest session per connection over one and
over eight connections, of a 4-byte file and of an empty one (which no
buffer of the file's is made for), each pipelined 64 deep. Also the host's
resident size at the end.

Usage: bench/digest_bench.py [BUILD_DIR] [REQUESTS]   (default: build and
20,000 requests a row). Runs the host of BUILD_DIR as it is (a sanitized
build measures the sanitizers). Never pass/fail: figures move with the
machine's load, which is printed with them."""
import concurrent.futures
import os
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# The host tests' host and pipelined Digest clients.
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
# pylint: disable=wrong-import-position
from digest_flood import (challenge_of, digest_get, digest_host, flood,  # noqa: E402
                          pipeline)
from vemtohost import memory_kib  # noqa: E402

CHALLENGE = b"GET /f.txt HTTP/1.1\r\nHost: h\r\n\r\n"


def rate(count, run):
    started = time.monotonic()
    run()
    return count / (time.monotonic() - started)


def sessions(port, connections, path, count):
    """`count` Digest GETs of `path`, a session per connection, the
    connections at once; the statuses of their answers."""
    nonces = [challenge_of(head) for _, head in pipeline(port, [CHALLENGE] * connections)]
    share = count // connections

    def session(c):
        nonce, opaque = nonces[c]
        return pipeline(port, [digest_get(nonce, opaque, 1 + n, path) for n in range(share)])

    with concurrent.futures.ThreadPoolExecutor(connections) as pool:
        return {status for answers in pool.map(session, range(connections))
                for status, _ in answers}


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 20_000
    dist = os.path.join(build, "dist")
    server = digest_host(os.path.join(dist, "bin", "vemto-host"),
                         tuple(os.path.join(dist, "components", name)
                               for name in ("libnetserver.so", "libhttpengine.so")))
    with open(os.path.join(server.www, "e.txt"), "wb"):
        pass
    print("load average %.1f %.1f %.1f; %d requests a row" % (os.getloadavg() + (count,)))
    with server:
        port = server.port
        print("challenges, 8 connections: %.0f/s"
              % rate(count, lambda: flood(port, lambda n: CHALLENGE, count)))
        for path in ("/f.txt", "/e.txt"):
            for connections in (1, 8):
                statuses = set()
                per_second = rate(count, lambda: statuses.update(
                    sessions(port, connections, path, count)))
                print("Digest GET %s, %d connection(s): %.0f/s %s"
                      % (path, connections, per_second, sorted(statuses)))
        print("host resident %d MB" % (memory_kib(server.host.proc.pid, "VmRSS") >> 10))


if __name__ == "__main__":
    main()
