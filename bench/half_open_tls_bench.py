#!/usr/bin/env python3
"""What vemto-host keeps of TLS connections that go before their handshake
is done: the host serves HTTP and TLS on [::1] (the server core and the HTTP
engine), makes one full handshake, and then takes runs of N connections
(a ClientHello cut short, its first byte, or nothing, then closed), in
batches of 500 within the bound of connections that may wait without a
worker. Prints the host's resident size idle, once each run's connections
are closed, and once the server has been idle past its quiet spell (when
it gives back what the allocator holds free: server/IdleTrim.h) and the
size has settled, with where it lies: malloc's
main heap, its thread arenas (anonymous mappings on a 64 MiB boundary), the
rest of the anonymous memory (thread stacks, the sanitizer's allocator) and
the mapped files, and the host's threads.

Usage: bench/half_open_tls_bench.py [--connections N] [--runs R] [BUILD_DIR]
(default: two runs of 12,000; build-bench, configured and built without
sanitizers by http_bench.py's helper). A sanitized build's host is run with
ASAN_OPTIONS=quarantine_size_mb=0, since freed blocks would otherwise wait
in the quarantine and count as resident. Never pass/fail."""
import argparse
import os
import socket
import ssl
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from http_bench import ROOT, ensure_build  # noqa: E402  pylint: disable=wrong-import-position
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
from vemtohost import (RunTreeHost, descriptors, half_open_tls_run, memory_kib,  # noqa: E402  pylint: disable=wrong-import-position
                       reserve_port, wait_for, wait_for_listener)

BATCH = 500
# The server's quiet spell before it gives memory back (IdleTrim::kQuietMs),
# with a margin.
QUIET_SECONDS = 6 + 2
ARENA_ALIGNMENT = 64 << 20


def where_memory_lies(pid):
    """Resident KiB by kind: malloc's main heap, its thread arenas, other
    anonymous memory, mapped files."""
    kinds = dict.fromkeys(("heap", "arenas", "other anonymous", "files"), 0)
    kind = None
    with open("/proc/%d/smaps" % pid, encoding="utf-8") as f:
        for line in f:
            fields = line.split()
            if "-" in fields[0] and not fields[0].endswith(":"):
                start = int(fields[0].split("-")[0], 16)
                path = fields[5] if len(fields) > 5 else ""
                if path == "[heap]":
                    kind = "heap"
                elif path and not path.startswith("["):
                    kind = "files"
                elif start % ARENA_ALIGNMENT == 0:
                    kind = "arenas"
                else:
                    kind = "other anonymous"
            elif fields[0] == "Rss:":
                kinds[kind] += int(fields[1])
    return kinds


def settled(pid, seconds=10):
    """The resident size once it has held within 256 KiB for a second (or
    after `seconds`)."""
    sizes = [memory_kib(pid, "VmRSS")]

    def holds():
        sizes.append(memory_kib(pid, "VmRSS"))
        return len(sizes) > 4 and max(sizes[-5:]) - min(sizes[-5:]) < 256
    wait_for(holds, seconds, step=0.25)
    return sizes[-1]


def report(label, pid, rss, idle_rss):
    kinds = where_memory_lies(pid)
    print("%-28s RSS %7.1f MiB (%+7.1f)  heap %6.1f  arenas %6.1f  other anon %6.1f  "
          "files %6.1f  threads %d" % (label, rss / 1024, (rss - idle_rss) / 1024,
                                        kinds["heap"] / 1024, kinds["arenas"] / 1024,
                                        kinds["other anonymous"] / 1024, kinds["files"] / 1024,
                                        memory_kib(pid, "Threads")))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--connections", type=int, default=12000)
    parser.add_argument("--runs", type=int, default=2)
    parser.add_argument("build", nargs="?", default=os.path.join(ROOT, "build-bench"))
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    if os.path.basename(build) == "build-bench":
        ensure_build(build, ("vemto-host", "netserver", "httpengine"))
    modules = [os.path.join(build, "dist", "components", name)
               for name in ("libnetserver.so", "libhttpengine.so")]
    tls_port = reserve_port()
    prefs = {"vemto.webserver.providers.https.port": tls_port,
             "vemto.webserver.providers.https.local-only": True,
             "vemto.webserver.providers.https.enabled": True}
    options = ":".join(filter(None, (os.environ.get("ASAN_OPTIONS"), "quarantine_size_mb=0")))
    host = os.path.join(build, "dist", "bin", "vemto-host")
    with RunTreeHost(host, modules, prefs, env=dict(os.environ, ASAN_OPTIONS=options)) as server:
        wait_for_listener(tls_port, server.host)
        pid = server.host.proc.pid
        client = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        client.check_hostname = False
        client.verify_mode = ssl.CERT_NONE
        with client.wrap_socket(socket.create_connection(("::1", tls_port))):
            pass
        idle = descriptors(pid)
        time.sleep(QUIET_SECONDS)
        idle_rss = settled(pid)
        report("idle", pid, idle_rss, idle_rss)
        for run in range(1, args.runs + 1):
            if not half_open_tls_run(tls_port, pid, idle, args.connections, BATCH):
                print("run %d: connections still open (%d descriptors, %d idle)"
                      % (run, descriptors(pid), idle))
            report("run %d closed" % run, pid, memory_kib(pid, "VmRSS"), idle_rss)
            time.sleep(QUIET_SECONDS)
            report("run %d idle" % run, pid, settled(pid), idle_rss)
        print("%d half-open TLS connections a run; peak %.1f MiB"
              % (args.connections, memory_kib(pid, "VmHWM") / 1024))


if __name__ == "__main__":
    main()
