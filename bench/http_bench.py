#!/usr/bin/env python3
"""The HTTP engine beside a peer static server, measured in one run with the
same load generator: requests per second for a small file and the transfer
rate of a 1 MiB file, both over keep-alive connections on [::1]; then the
engine's JSON-RPC and AMF remoting calls of a trivial getter (POST with
Basic credentials) beside its own 4 KiB GET rate of the same run.

Both servers serve the same files from the device root's data/www, the
engine through its GET provider, so what is measured is the request loop,
dispatch, the storage lookup and sending.
The peer (lighttpd) and the load generator (wrk) are Debian packages that
this script installs when they are missing; the project's setup does not.

Usage: bench/http_bench.py [BUILD_DIR]   (default: build-bench, configured
and built here without sanitizers; a sanitizer build measures the
sanitizers). Never pass/fail: it prints the ratios beside their targets
(at least 1.0 x the peer's requests/s, 0.9 x its 1 MiB rate, 0.8 x the
engine's 4 KiB GET rate for calls/s)."""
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
DURATION = "5s"
THREADS, CONNECTIONS = "2", "16"


def ensure_packages():
    missing = [p for p, tool in (("lighttpd", "lighttpd"), ("wrk", "wrk")) if not shutil.which(tool)
               and not os.path.exists("/usr/sbin/" + tool)]
    if missing:
        sudo = [] if os.geteuid() == 0 else ["sudo"]
        subprocess.run(sudo + ["apt-get", "install", "-y"] + missing, check=True)


def ensure_build(build):
    """Configures `build` once and brings it up to date on every run, so that
    a bench never measures the code of an earlier one."""
    env = dict(os.environ, VEMTO_SANITIZE="OFF", VEMTO_WERROR="OFF", CMAKE_BUILD_TYPE="Release")
    if not os.path.exists(os.path.join(build, "build.ninja")):
        subprocess.run(["cmake", "-S", ROOT, "-B", build, "-G", "Ninja",
                        "-DCMAKE_BUILD_TYPE=Release", "-DVEMTO_SANITIZE=OFF"], check=True, env=env)
    subprocess.run(["cmake", "--build", build, "-j3", "--target", "vemto-host", "netserver",
                    "httpengine", "actionformat", "testsvc"], check=True, env=env)


def free_port():
    with socket.socket(socket.AF_INET6, socket.SOCK_STREAM) as probe:
        probe.bind(("::1", 0))
        return probe.getsockname()[1]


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
    for name, size in (("small", 16), ("4KiB", 4096), ("1MiB", 1 << 20)):
        with open(os.path.join(folder, name), "wb") as f:
            f.write(b"x" * size)
    return os.path.dirname(folder)


def start_peer(tmp, docroot, port):
    config = os.path.join(tmp, "lighttpd.conf")
    with open(config, "w", encoding="ascii") as f:
        f.write('server.document-root = "%s"\nserver.bind = "[::1]"\nserver.port = %d\n'
                'server.max-keep-alive-requests = 1000\n' % (docroot, port))
    lighttpd = shutil.which("lighttpd") or "/usr/sbin/lighttpd"
    return subprocess.Popen([lighttpd, "-D", "-f", config])


def start_engine(build, tmp, port):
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
    return subprocess.Popen([os.path.join(build, "dist", "bin", "vemto-host"), "--profile",
                             profile, "--device-root", tmp, "--components", components],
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


def wrk(port, path, script=None, threads=THREADS, connections=CONNECTIONS, duration=DURATION):
    """(requests/s, MiB/s) of wrk's run against [::1]:port."""
    command = ["wrk", "-t", threads, "-c", connections, "-d", duration, "--timeout", "60s"]
    if script:
        command += ["-s", script]
    out = subprocess.run(command + ["http://[::1]:%d%s" % (port, path)],
                         capture_output=True, text=True, check=True).stdout
    failed = re.search(r"Non-2xx or 3xx responses:\s+(\d+)", out)
    if failed:
        print("warning: %s answered %s requests with an error" % (path, failed.group(1)))
    requests = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    rate = re.search(r"Transfer/sec:\s+([\d.]+)(\w+)", out)
    scale = {"B": 1, "KB": 1 << 10, "MB": 1 << 20, "GB": 1 << 30}[rate.group(2)]
    return requests, float(rate.group(1)) * scale / (1 << 20)


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build-bench"))
    ensure_packages()
    ensure_build(build)
    with tempfile.TemporaryDirectory() as tmp:
        peer_port, engine_port = free_port(), free_port()
        peer = start_peer(tmp, make_data(tmp), peer_port)
        engine = start_engine(build, tmp, engine_port)
        try:
            wait_listening(peer_port)
            wait_listening(engine_port)
            results = {}
            for name, port in (("lighttpd", peer_port), ("engine", engine_port)):
                small, _ = wrk(port, "/bench/small")
                _, big = wrk(port, "/bench/1MiB")
                results[name] = (small, big)
                print("%-9s small: %10.0f requests/s   1 MiB: %8.1f MiB/s" % (name, small, big))
            small = results["engine"][0] / results["lighttpd"][0]
            big = results["engine"][1] / results["lighttpd"][1]
            print("ratio     small: %.2f x (target >= 1.0)   1 MiB: %.2f x (target >= 0.9)"
                  % (small, big))
            script = os.path.join(tmp, "rpc.lua")
            with open(script, "w", encoding="ascii") as f:
                f.write(RPC_SCRIPT)
            get4k, _ = wrk(engine_port, "/bench/4KiB")
            calls, _ = wrk(engine_port, "/admin/rpc", script)
            print("engine    4 KiB GET: %10.0f requests/s   JSON-RPC: %10.0f calls/s   "
                  "ratio %.2f x (target >= 0.8)" % (get4k, calls, calls / get4k))
            with open(script, "w", encoding="ascii") as f:
                f.write(amf_script())
            calls, _ = wrk(engine_port, "/admin/amf", script)
            print("engine    AMF remoting: %10.0f calls/s   ratio %.2f x the 4 KiB GET"
                  % (calls, calls / get4k))
        finally:
            for process in (engine, peer):
                process.terminate()
                process.wait(timeout=30)


if __name__ == "__main__":
    main()
