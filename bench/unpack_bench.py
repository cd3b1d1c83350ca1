#!/usr/bin/env python3
"""An unpacking PUT of an archive of one member at depths 400 and 1,600:
the CPU time vemto-host (every thread) spends on each, its wall time, and
the ratio of the two CPU times, split into user and system time (the
kernel walks every name of a path on each call that names it); four times
the depth should cost about four times the work.

With "--members N" it unpacks instead one archive of N empty members (in
folders of 1,000) and prints the host's wall time and peak resident memory
(its high-water mark, before and after) for it: the member bound is 200,000.
Before that it stores the same archive as a package (a plain PUT of
"many.wgt") and, the host started again, prints the same for one listing
of the package (PROPFIND Depth: 1 of "many.wgt/"): the server's own cost
of opening the archive and going through every member's name with the zip
reader the unpack uses, which an unpack at the member bound should cost
no more than. Then it starts the host again on the unpacked tree and prints
the same for one listing of that (PROPFIND Depth: infinity of the folder).

With "--lock" as well, the unpack is made in a transaction lock's
transaction (a LOCK whose changes its UNLOCK commits): the PUT stages its
members in the lock, and the UNLOCK that commits them is printed after it,
with the peak it reaches.

Usage: bench/unpack_bench.py [--members N [--lock]] [BUILD_DIR [DEPTH...]]   (default: build, and
depths 400 and 1,600; the ratio compares the last depth with the first; a
sanitizer build weighs on every allocation, so compare builds of one kind).
The path bound of a request (4,096 bytes) holds a member about 2,040 levels
deep at most. The kernel's cost of making a folder depends on what was
removed from the file system lately, by this bench or by anything else, so
run it several times on a quiet machine. Never pass/fail."""
import io
import os
import re
import subprocess
import sys
import tempfile
import time
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from http_bench import ROOT  # noqa: E402  pylint: disable=wrong-import-position
from server_cpu import user_and_system_seconds  # noqa: E402  pylint: disable=wrong-import-position

sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
from vemtohost import (BASIC_AUTH_PREFS, COMMIT_TRANSACTION,  # noqa: E402  pylint: disable=wrong-import-position
                       CURL_MAX_TIME, CURL_TIMEOUT, TRANSACTION_LOCKINFO, RunTreeHost)

DEPTHS = (400, 1600)


def one_member(depth):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as archive:
        archive.writestr("x/" * depth + "f", b"deep")
    return buffer.getvalue()


def many_members(count):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_STORED) as archive:
        for member in range(count):
            archive.writestr("m%d/%d" % (member // 1000, member), b"")
    return buffer.getvalue()


def peak_kib(pid):
    with open("/proc/%d/status" % pid, encoding="ascii") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def curl(url, options, max_time=CURL_MAX_TIME, timeout=CURL_TIMEOUT):
    """What curl writes out (-w) for a request of the bench's user."""
    return subprocess.run(
        ["curl", "-s", "-g", "-o", "/dev/null", "--max-time", max_time, "-u", "%s:%s" % (
            BASIC_AUTH_PREFS["vemto.webserver.username"],
            BASIC_AUTH_PREFS["vemto.webserver.password"])] + options + [url],
        capture_output=True, text=True, timeout=timeout, check=False).stdout


def main():
    args = sys.argv[1:]
    members = 0
    if args[:1] == ["--members"]:
        members = int(args[1])
        args = args[2:]
    in_lock = args[:1] == ["--lock"]
    if in_lock:
        args = args[1:]
    build = os.path.abspath(args[0] if args else os.path.join(ROOT, "build"))
    depths = tuple(int(depth) for depth in args[1:]) or DEPTHS
    lib = os.path.join(build, "dist", "components")
    host = RunTreeHost(os.path.join(build, "dist", "bin", "vemto-host"),
                       [os.path.join(lib, "libnetserver.so"), os.path.join(lib, "libhttpengine.so")],
                       dict(BASIC_AUTH_PREFS, **{"vemto.webserver.auth-domains": "/admin",
                                                 # The listing of the whole tree.
                                                 "vemto.webserver.httpd.propfind.max-entries":
                                                     max(members * 2, 10000)}))
    www = os.path.join(host.tmp.name, "data", "www")
    for folder in (os.path.join(www, "admin"), os.path.join(host.tmp.name, "data", "www-tmp")):
        os.makedirs(folder)
    seconds = {}
    with host:
        if members:
            with tempfile.NamedTemporaryFile() as body:
                body.write(many_members(members))
                body.flush()
                status = curl(host.url("/admin/many.wgt"), ["-w", "%{http_code}", "-T", body.name],
                              "3600", 3700)
                host.restart(kill=False)
                before = peak_kib(host.host.proc.pid)
                started = time.monotonic()
                answer = curl(host.url("/admin/many.wgt/"),
                              ["-w", "%{http_code} %{size_download}", "-X", "PROPFIND", "-H",
                               "Depth: 1"], "3600", 3700).split()
                wall = time.monotonic() - started
                print("package:   status %s/%s   wall %7.1f s   peak %7.1f MiB (before %7.1f MiB)"
                      "   %s bytes" % (status, answer[0], wall, peak_kib(host.host.proc.pid) / 1024,
                                       before / 1024, answer[1]))
                host.restart(kill=False)
                within = []
                if in_lock:
                    answer = curl(host.url("/admin/lock.txt"), [
                        "-D", "-", "-X", "LOCK", "-H", "Content-Type: text/xml", "-H",
                        "Timeout: Second-7200", "--data-binary", TRANSACTION_LOCKINFO.decode()])
                    token = re.search(r"(?im)^Lock-Token: *<([^>]*)>", answer).group(1)
                    within = ["-H", "If: </admin/lock.txt> (<%s>)" % token]
                before = peak_kib(host.host.proc.pid)
                started = time.monotonic()
                status = curl(host.url("/admin/many.zip"),
                              ["-w", "%{http_code}", "-H", "x-unarchive: 1", "-T", body.name]
                              + within, "3600", 3700)
                wall = time.monotonic() - started
                print("%d members%s: status %s   wall %7.1f s   peak %7.1f MiB (before %7.1f MiB)"
                      % (members, " in a lock" if in_lock else "", status, wall,
                         peak_kib(host.host.proc.pid) / 1024, before / 1024))
                if in_lock:
                    started = time.monotonic()
                    status = curl(host.url("/admin/lock.txt"), [
                        "-w", "%{http_code}", "-X", "UNLOCK", "-H", "Lock-Token: <%s>" % token,
                        "-H", "Content-Type: text/xml", "--data-binary", COMMIT_TRANSACTION.decode()], "3600",
                        3700)
                    wall = time.monotonic() - started
                    print("its UNLOCK: status %s   wall %7.1f s   peak %7.1f MiB"
                          % (status, wall, peak_kib(host.host.proc.pid) / 1024))
            host.restart(kill=False)
            before = peak_kib(host.host.proc.pid)
            started = time.monotonic()
            answer = curl(host.url("/admin/"), ["-w", "%{http_code} %{size_download}", "-X",
                                                "PROPFIND", "-H", "Depth: infinity"],
                          "3600", 3700).split()
            wall = time.monotonic() - started
            print("listing:   status %s   wall %7.1f s   peak %7.1f MiB (before %7.1f MiB)"
                  "   %s bytes" % (answer[0], wall, peak_kib(host.host.proc.pid) / 1024,
                                   before / 1024, answer[1]))
            return
        for depth in depths:
            with tempfile.NamedTemporaryFile() as body:
                body.write(one_member(depth))
                body.flush()
                started = time.monotonic()
                before = user_and_system_seconds(host.host.proc.pid)
                status = curl(host.url("/admin/k%d.zip" % depth),
                              ["-w", "%{http_code}", "-H", "x-unarchive: 1", "-T", body.name])
                wall = time.monotonic() - started
                after = user_and_system_seconds(host.host.proc.pid)
            user, system = after[0] - before[0], after[1] - before[1]
            seconds[depth] = user + system
            print("depth %5d: status %s   CPU %6.2f s (user %6.2f s, system %6.2f s)   wall %6.2f s"
                  % (depth, status, user + system, user, system, wall))
            # Deeper than Python's own removal goes.
            subprocess.run(["rm", "-rf", os.path.join(www, "admin", "x")], check=True)
    print("CPU ratio %d/%d: %.1f x" % (depths[-1], depths[0], seconds[depths[-1]] / seconds[depths[0]]))


if __name__ == "__main__":
    main()
