#!/usr/bin/env python3
"""File delivery of the HTTP engine beside a peer static server, measured in
one run with the same load generator on [::1]: requests per second of a
4 KiB .bin file over 16 keep-alive connections, and the transfer rate of one
1 GiB file, both served by vemto-host's GET provider from the device root's
data/www (no authentication) and by lighttpd from the same folder; then the
upload rate of a 256 MiB PUT by curl into that folder, through vemto-host's
PUT provider (anonymous writes allowed) and lighttpd's WebDAV module, and
the time of a 64 MiB PUT in chunked coding beside the same PUT with a
Content-Length and lighttpd's chunked PUT. Prints the rates, the ratios
beside their targets (at least 1.0 x the peer's requests/s, 0.9 x its 1 GiB
rate, 1.0 x its PUT rate; a chunked PUT within 1.5 x of both others) and
vemto-host's peak resident size.

Usage: bench/files_bench.py [--chunked-only] [BUILD_DIR]   (--chunked-only:
the chunked PUT line alone; default BUILD_DIR: build-bench, configured
and built without sanitizers by http_bench.py's helper). wrk, lighttpd and
its WebDAV module are installed when missing; the project's setup does not
install them. Never pass/fail."""
import contextlib
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from http_bench import ROOT, ensure_build, ensure_packages, reserve_port, wait_listening, wrk  # noqa: E402  pylint: disable=wrong-import-position
from server_cpu import CpuMeter, pinned, stop_engine, stop_peer  # noqa: E402  pylint: disable=wrong-import-position

SMALL, BIG = "/small.bin", "/big.bin"
# wrk's runs (http_bench's default duration for the small file).
SMALL_SECONDS, BIG_SECONDS = 5, 10
UPLOAD_MIB = 256
CHUNKED_MIB = 64
PEER_WEBDAV = "/usr/lib/lighttpd/mod_webdav.so"


def ensure_peer_webdav():
    if not os.path.exists(PEER_WEBDAV):
        sudo = [] if os.geteuid() == 0 else ["sudo"]
        subprocess.run(sudo + ["apt-get", "install", "-y", "lighttpd-mod-webdav"], check=True)


def make_data(www):
    os.makedirs(www)
    with open(os.path.join(www, SMALL[1:]), "wb") as f:
        f.write(os.urandom(4096))
    # Sparse: both servers read the same gibibyte without it taking disk.
    with open(os.path.join(www, BIG[1:]), "wb") as f:
        f.truncate(1 << 30)


def start_peer(tmp, www, port):
    config = os.path.join(tmp, "lighttpd.conf")
    with open(config, "w", encoding="ascii") as f:
        f.write('server.document-root = "%s"\nserver.bind = "[::1]"\nserver.port = %d\n'
                'server.max-keep-alive-requests = 100000\n'
                'server.modules += ("mod_webdav")\nwebdav.activate = "enable"\n'
                'webdav.is-readonly = "disable"\nserver.upload-dirs = ("%s")\n'
                % (www, port, tmp))
    lighttpd = shutil.which("lighttpd") or "/usr/sbin/lighttpd"
    return subprocess.Popen(pinned([lighttpd, "-D", "-f", config]))


def start_engine(build, tmp, port):
    components = os.path.join(tmp, "components")
    profile = os.path.join(tmp, "profile")
    os.makedirs(components)
    os.makedirs(profile)
    for name in ("libnetserver.so", "libhttpengine.so"):
        os.symlink(os.path.join(build, "dist", "components", name), os.path.join(components, name))
    with open(os.path.join(profile, "prefs.js"), "w", encoding="ascii") as f:
        for name, value in (("vemto.webserver.providers.http.port", port),
                            ("vemto.webserver.providers.http.enabled", "true"),
                            ("vemto.webserver.providers.http.local-only", "true"),
                            ("vemto.webserver.providers.https.enabled", "false"),
                            ("vemto.webserver.providers.http.keepalive.max-requests", 100000),
                            ("vemto.webserver.httpd.anonymous-writes", "true")):
            f.write('user_pref("%s", %s);\n' % (name, value))
    return subprocess.Popen(pinned([os.path.join(build, "dist", "bin", "vemto-host"), "--profile",
                                    profile, "--device-root", tmp, "--components", components]),
                            stdout=subprocess.DEVNULL)


def put_best(server, port, source, name, chunked=False):
    """(MiB/s, seconds, CPU seconds of `server`) of the best of three PUTs of
    `source` as /name by curl, in chunked coding when `chunked` (curl then
    sends 64 KiB chunks)."""
    best = (0.0, 0.0, 0.0)
    coding = ["-H", "Transfer-Encoding: chunked"] if chunked else []
    for _ in range(3):
        with CpuMeter(server) as cpu:
            result = subprocess.run(["curl", "-s", "-g", "-o", "/dev/null", "-w",
                                     "%{http_code} %{speed_upload} %{time_total}", "-T", source]
                                    + coding + ["http://[::1]:%d/%s" % (port, name)],
                                    capture_output=True, text=True, check=True)
        status, speed, seconds = result.stdout.split()
        if status not in ("201", "204"):
            raise RuntimeError("PUT to port %d answered %s" % (port, status))
        rate = float(speed) / (1 << 20)
        if rate > best[0]:
            best = (rate, float(seconds), cpu.seconds)
    return best


def chunked_put_line(tmp, servers):
    """The 64 MiB chunked PUT beside the Content-Length one and the peer's.
    `servers`: name to (process, port)."""
    source = os.path.join(tmp, "chunked.bin")
    with open(source, "wb") as f:
        for _ in range(CHUNKED_MIB):
            f.write(os.urandom(1 << 20))
    engine, engine_port = servers["vemto-host"]
    peer, peer_port = servers["lighttpd"]
    times = {
        "vemto-host length": put_best(engine, engine_port, source, "put-length.bin"),
        "vemto-host chunked": put_best(engine, engine_port, source, "put-chunked.bin", True),
        "lighttpd chunked": put_best(peer, peer_port, source, "put-peer.bin", True),
    }
    for name, (_, seconds, cpu) in times.items():
        print("%-18s PUT %d MiB: %6.3f s   CPU %6.3f s per PUT" % (name, CHUNKED_MIB, seconds, cpu))
    chunked = times["vemto-host chunked"][1]
    print("ratio      chunked PUT: %.2f x its length PUT, %.2f x lighttpd's (target <= 1.5)"
          % (chunked / times["vemto-host length"][1], chunked / times["lighttpd chunked"][1]))


def peak_rss_kib(pid):
    with open("/proc/%d/status" % pid, encoding="ascii") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


@contextlib.contextmanager
def webdav_servers(build, make_data):
    """Both servers over one data folder filled by make_data(www), listening
    on free ports: yields (tmp, {name: (process, port)}) and stops both
    after."""
    ensure_packages()
    ensure_peer_webdav()
    ensure_build(build)
    print("load average: %.1f %.1f %.1f" % os.getloadavg())
    with tempfile.TemporaryDirectory() as tmp:
        www = os.path.join(tmp, "data", "www")
        make_data(www)
        peer_port, engine_port = reserve_port(), reserve_port()
        peer = start_peer(tmp, www, peer_port)
        engine = start_engine(build, tmp, engine_port)
        try:
            wait_listening(peer_port)
            wait_listening(engine_port)
            yield tmp, {"lighttpd": (peer, peer_port), "vemto-host": (engine, engine_port)}
        finally:
            stop_peer(peer)
            stop_engine(engine)


def main():
    args = sys.argv[1:]
    chunked_only = "--chunked-only" in args
    args = [arg for arg in args if arg != "--chunked-only"]
    build = os.path.abspath(args[0] if args else os.path.join(ROOT, "build-bench"))
    with webdav_servers(build, make_data) as (tmp, servers):
        if chunked_only:
            chunked_put_line(tmp, servers)
            return
        measure(tmp, servers)
        chunked_put_line(tmp, servers)
        print("vemto-host peak RSS: %.1f MiB" % (peak_rss_kib(servers["vemto-host"][0].pid) / 1024))


def measure(tmp, servers):
    """The GET rates and the 256 MiB PUT, each with the server's CPU time."""
    # The upload body: random, so neither side gains from sparse files.
    source = os.path.join(tmp, "upload.bin")
    with open(source, "wb") as f:
        for _ in range(UPLOAD_MIB):
            f.write(os.urandom(1 << 20))
    results = {}
    for name, (server, port) in servers.items():
        with CpuMeter(server) as small_cpu:
            small, _ = wrk(port, SMALL)
        with CpuMeter(server) as big_cpu:
            _, big = wrk(port, BIG, threads="1", connections="1", duration="10s")
        results[name] = (small, big)
        print("%-10s 4 KiB: %10.0f requests/s (CPU %6.1f us per request)   "
              "1 GiB: %8.1f MiB/s (CPU %5.2f s per GiB)"
              % (name, small, small_cpu.seconds / (small * SMALL_SECONDS) * 1e6, big,
                 big_cpu.seconds / (big * BIG_SECONDS / 1024)))
    small = results["vemto-host"][0] / results["lighttpd"][0]
    big = results["vemto-host"][1] / results["lighttpd"][1]
    print("ratio      4 KiB: %.2f x (target >= 1.0)   1 GiB: %.2f x (target >= 0.9)"
          % (small, big))
    uploads = {}
    for name, (server, port) in servers.items():
        rate, _, cpu = put_best(server, port, source, "put-%s.bin" % name)
        uploads[name] = rate
        print("%-10s PUT %d MiB: %8.1f MiB/s   CPU %6.3f s per PUT" % (name, UPLOAD_MIB, rate, cpu))
    print("ratio      PUT: %.2f x (target >= 1.0)" % (uploads["vemto-host"] / uploads["lighttpd"]))


if __name__ == "__main__":
    main()
