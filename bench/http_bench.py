#!/usr/bin/env python3
"""The HTTP engine beside a peer static server, measured in one run with the
same load generator: a 4 KiB file over 16 and over 256 keep-alive
connections and one 1 GiB file, on [::1], three interleaved runs each;
then the engine's JSON-RPC and AMF remoting calls of a trivial getter (POST
with Basic credentials) beside its own 4 KiB GET rate of the same run.

Each server runs pinned to one core and wrk to two others; beside each rate
the CPU time per request (utime + stime from /proc, all threads) of that
server is printed, and vemto-host's peak resident size after the
256-connection runs. Both servers serve the same files from the device
root's data/www, the engine through its GET provider, so what is measured is
the request loop, dispatch, the storage lookup and sending. vemto-host must
exit 0 when stopped; the bench fails otherwise.

The peer (lighttpd) and the load generator (wrk) are Debian packages that
this script installs when they are missing; the project's setup does not.

Usage: bench/http_bench.py [BUILD_DIR]   (default: build-bench, configured
and built here without sanitizers; a sanitizer build measures the
sanitizers). Never pass/fail: it prints the ratios beside their targets
(at least 1.0 x the peer's requests/s, 0.9 x its 1 GiB rate, 0.8 x the
engine's 4 KiB GET rate for calls/s). On a shared machine the figures move
with the others' load: the load average is printed with them."""
import os
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# The tests' own way of holding a port for a server until it binds it.
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
from vemtohost import reserve_port  # noqa: E402  pylint: disable=wrong-import-position
DURATION = "5s"
THREADS, CONNECTIONS = "2", "16"
RUNS = 3


def ensure_packages():
    missing = [p for p, tool in (("lighttpd", "lighttpd"), ("wrk", "wrk")) if not shutil.which(tool)
               and not os.path.exists("/usr/sbin/" + tool)]
    if missing:
        sudo = [] if os.geteuid() == 0 else ["sudo"]
        subprocess.run(sudo + ["apt-get", "install", "-y"] + missing, check=True)


HOST_TARGETS = ("vemto-host", "netserver", "httpengine", "actionformat", "testsvc")


def ensure_build(build, targets=HOST_TARGETS):
    """Configures `build` once and brings `targets` up to date on every run,
    so that a bench never measures the code of an earlier one."""
    env = dict(os.environ, VEMTO_SANITIZE="OFF", VEMTO_WERROR="OFF", CMAKE_BUILD_TYPE="Release")
    if not os.path.exists(os.path.join(build, "build.ninja")):
        subprocess.run(["cmake", "-S", ROOT, "-B", build, "-G", "Ninja",
                        "-DCMAKE_BUILD_TYPE=Release", "-DVEMTO_SANITIZE=OFF"], check=True, env=env)
    subprocess.run(["cmake", "--build", build, "-j3", "--target"] + list(targets), check=True, env=env)


def wait_listening(port, seconds=30):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            socket.create_connection(("::1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.1)
    raise RuntimeError("nothing listens on port %d" % port)


def make_data(tmp):
    """The files both servers answer, in the folder the engine serves."""
    folder = os.path.join(tmp, "data", "www", "bench")
    os.makedirs(folder)
    for name, size in (("small", 16), ("4KiB", 4096)):
        with open(os.path.join(folder, name), "wb") as f:
            f.write(b"x" * size)
    # Sparse: both servers read the same gibibyte without it taking disk.
    with open(os.path.join(folder, "1GiB"), "wb") as f:
        f.truncate(1 << 30)
    return os.path.dirname(folder)


def cores():
    """(peer core, engine core, wrk's two cores) among the usable ones."""
    usable = sorted(os.sched_getaffinity(0))
    if len(usable) < 4:
        return None, None, None
    return str(usable[1]), str(usable[2]), "%d,%d" % (usable[3], usable[-1])


def pinned(core, command):
    return ["taskset", "-c", core] + command if core else command


def cpu_seconds(pid):
    """utime + stime of the whole process (every thread), in seconds."""
    with open("/proc/%d/stat" % pid, encoding="ascii") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def peak_rss_kib(pid):
    with open("/proc/%d/status" % pid, encoding="ascii") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def start_peer(tmp, docroot, port, core=None):
    config = os.path.join(tmp, "lighttpd.conf")
    with open(config, "w", encoding="ascii") as f:
        f.write('server.document-root = "%s"\nserver.bind = "[::1]"\nserver.port = %d\n'
                'server.max-keep-alive-requests = 1000\n' % (docroot, port))
    lighttpd = shutil.which("lighttpd") or "/usr/sbin/lighttpd"
    return subprocess.Popen(pinned(core, [lighttpd, "-D", "-f", config]))


def start_engine(build, tmp, port, core=None):
    components = os.path.join(tmp, "components")
    profile = os.path.join(tmp, "profile")
    os.makedirs(components)
    os.makedirs(profile)
    for path in (os.path.join(build, "dist", "components", "libnetserver.so"),
                 os.path.join(build, "dist", "components", "libhttpengine.so"),
                 os.path.join(build, "dist", "components", "libactionformat.so"),
                 os.path.join(build, "test-components", "testsvc", "libtestsvc.so")):
        os.symlink(path, os.path.join(components, os.path.basename(path)))
    with open(os.path.join(profile, "prefs.js"), "w", encoding="ascii") as f:
        for name, value in (("vemto.webserver.providers.http.port", port),
                            ("vemto.webserver.providers.http.enabled", "true"),
                            ("vemto.webserver.providers.http.local-only", "true"),
                            ("vemto.webserver.providers.https.enabled", "false"),
                            ("vemto.webserver.providers.http.keepalive.max-requests", 1000),
                            # Calls need a user; the GETs stay outside the domain.
                            ("vemto.webserver.providers.http.authenticator",
                             '"@vemto/httpd/basicauthenticator;1"'),
                            ("vemto.webserver.auth-domains", '"/admin"'),
                            ("vemto.webserver.realm", '"R"'),
                            ("vemto.webserver.username", '"u"'),
                            ("vemto.webserver.password", '"p"')):
            f.write('user_pref("%s", %s);\n' % (name, value))
    return subprocess.Popen(pinned(core, [os.path.join(build, "dist", "bin", "vemto-host"),
                                          "--profile", profile, "--device-root", tmp,
                                          "--components", components]),
                            stdout=subprocess.DEVNULL)


# One JSON-RPC call of a getter per request, with Basic credentials (u:p).
RPC_SCRIPT = """wrk.method = "POST"
wrk.body = '{"target":"nsITestSvc.label"}'
wrk.headers["Content-Type"] = "application/json+rpc"
wrk.headers["Authorization"] = "Basic dTpw"
"""


def amf_script():
    """One AMF0 packet per request whose one body calls the same getter."""
    target, response, value = b"nsITestSvc.label", b"/1", b"\x0a\x00\x00\x00\x00"
    packet = (struct.pack(">HHHH", 0, 0, 1, len(target)) + target
              + struct.pack(">H", len(response)) + response + struct.pack(">I", len(value)) + value)
    return """wrk.method = "POST"
wrk.body = "%s"
wrk.headers["Content-Type"] = "application/x-amf"
wrk.headers["Authorization"] = "Basic dTpw"
""" % "".join("\\%d" % byte for byte in packet)


def wrk(port, path, script=None, threads=THREADS, connections=CONNECTIONS, duration=DURATION,
        core=None):
    """(requests/s, MiB/s) of wrk's run against [::1]:port."""
    command = pinned(core, ["wrk", "-t", threads, "-c", connections, "-d", duration,
                            "--timeout", "60s"])
    if script:
        command += ["-s", script]
    out = subprocess.run(command + ["http://[::1]:%d%s" % (port, path)],
                         capture_output=True, text=True, check=True).stdout
    failed = re.search(r"Non-2xx or 3xx responses:\s+(\d+)", out)
    if failed:
        print("warning: %s answered %s requests with an error" % (path, failed.group(1)))
    errors = re.search(r"Socket errors: (.*)", out)
    if errors:
        print("warning: %s: socket errors %s" % (path, errors.group(1)))
    requests = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    rate = re.search(r"Transfer/sec:\s+([\d.]+)(\w+)", out)
    scale = {"B": 1, "KB": 1 << 10, "MB": 1 << 20, "GB": 1 << 30}[rate.group(2)]
    return requests, float(rate.group(1)) * scale / (1 << 20)


def stop(engine, peer):
    """Stops both servers; the bench fails when vemto-host does not exit 0."""
    peer.terminate()
    peer.wait(timeout=30)
    engine.terminate()
    code = engine.wait(timeout=60)
    if code != 0:
        sys.exit("vemto-host exited with %d" % code)


class Measured:
    """wrk against one server, with that server's CPU time per request."""

    def __init__(self, process, port, wrk_core):
        self.process, self.port, self.wrk_core = process, port, wrk_core

    def run(self, path, connections=CONNECTIONS, script=None, threads=THREADS):
        """(requests/s, MiB/s, CPU microseconds per request)."""
        before = cpu_seconds(self.process.pid)
        requests, rate = wrk(self.port, path, script, threads=threads, connections=connections,
                             core=self.wrk_core)
        spent = cpu_seconds(self.process.pid) - before
        seconds = float(DURATION.rstrip("s"))
        return requests, rate, spent * 1e6 / max(requests * seconds, 1)


def spread(values):
    return "%8.0f (%.0f-%.0f)" % (sorted(values)[len(values) // 2], min(values), max(values))


def compare(servers, label, path, connections, index):
    """Interleaved runs of both servers; prints medians with their spreads
    and returns the engine's and the peer's median of `index` (0: requests/s,
    1: MiB/s)."""
    results = {name: [] for name in servers}
    for _ in range(RUNS):
        for name, server in servers.items():
            # wrk wants no more threads than connections.
            results[name].append(server.run(path, connections,
                                            threads=str(min(int(THREADS), int(connections)))))
    unit = "requests/s" if index == 0 else "MiB/s"
    medians = {}
    for name, runs in results.items():
        medians[name] = sorted(run[index] for run in runs)[len(runs) // 2]
        print("%-9s %-22s %s %s   CPU %s us/request" % (
            name, label, spread([run[index] for run in runs]), unit,
            spread([run[2] for run in runs]).strip()))
    print("ratio     %-22s %.2f x" % (label, medians["engine"] / medians["lighttpd"]))
    return medians["engine"]


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build-bench"))
    ensure_packages()
    ensure_build(build)
    peer_core, engine_core, wrk_core = cores()
    print("load average %.1f %.1f %.1f; lighttpd on core %s, vemto-host on core %s, wrk on %s"
          % (os.getloadavg() + (peer_core, engine_core, wrk_core)))
    with tempfile.TemporaryDirectory() as tmp:
        peer_port, engine_port = reserve_port(), reserve_port()
        peer = start_peer(tmp, make_data(tmp), peer_port, peer_core)
        engine = start_engine(build, tmp, engine_port, engine_core)
        try:
            wait_listening(peer_port)
            wait_listening(engine_port)
            servers = {"lighttpd": Measured(peer, peer_port, wrk_core),
                       "engine": Measured(engine, engine_port, wrk_core)}
            get4k = compare(servers, "4 KiB, 16 connections", "/bench/4KiB", "16", 0)
            compare(servers, "4 KiB, 256 connections", "/bench/4KiB", "256", 0)
            print("engine    peak resident size after 256 connections: %.1f MiB (target <= 40)"
                  % (peak_rss_kib(engine.pid) / 1024))
            compare(servers, "1 GiB", "/bench/1GiB", "1", 1)
            script = os.path.join(tmp, "rpc.lua")
            with open(script, "w", encoding="ascii") as f:
                f.write(RPC_SCRIPT)
            calls, _, cpu = servers["engine"].run("/admin/rpc", script=script)
            print("engine    JSON-RPC: %10.0f calls/s   CPU %.0f us/call   ratio %.2f x the "
                  "4 KiB GET (target >= 0.8)" % (calls, cpu, calls / get4k))
            with open(script, "w", encoding="ascii") as f:
                f.write(amf_script())
            calls, _, cpu = servers["engine"].run("/admin/amf", script=script)
            print("engine    AMF remoting: %10.0f calls/s   CPU %.0f us/call   ratio %.2f x the "
                  "4 KiB GET" % (calls, cpu, calls / get4k))
            print("load average %.1f %.1f %.1f" % os.getloadavg())
        finally:
            stop(engine, peer)


if __name__ == "__main__":
    main()
