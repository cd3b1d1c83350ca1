#!/usr/bin/env python3
"""The hub's Kermit server beside C-Kermit's own server, on the same socat
pseudo-terminal pair and the same data: `get` and `send` of a 4 MiB file,
half of it zeros (4 KiB blocks, random and zero in turn), with repeat
counts on and off, each by a C-Kermit client set as the devices are (start
of packet 19 both ways, no parity, no flow control, binary). Each server is
pinned to one core (server_cpu's); prints for each transfer the seconds and
the server's CPU seconds of both, and the ratios ours / peer (below 1: ours
is faster). Our server declines C-Kermit's repeat prefix, so with repeat
counts on only the peer compresses the zeros.

Usage: bench/kermit_bench.py [BUILD_DIR]   (default build-bench, configured
without sanitizers by http_bench's helper). ckermit and socat are installed
when missing; the project's setup installs them too. Never pass/fail."""
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from http_bench import ROOT, ensure_build  # noqa: E402  pylint: disable=wrong-import-position
from server_cpu import CpuMeter, pinned  # noqa: E402  pylint: disable=wrong-import-position

SIZE = 4 << 20
BLOCK = 4096
LINE_SETTINGS = ["set carrier-watch off", "set flow none", "set parity none",
                 "set send start-of-packet 19", "set receive start-of-packet 19",
                 "set file type binary", "set file names literal", "set receive timeout 5"]


def ensure_peers():
    missing = [p for p, tool in (("ckermit", "kermit"), ("socat", "socat")) if not shutil.which(tool)]
    if missing:
        sudo = [] if os.geteuid() == 0 else ["sudo"]
        subprocess.run(sudo + ["apt-get", "install", "-y"] + missing, check=True)


def make_data(path):
    with open(path, "wb") as f:
        for i in range(SIZE // BLOCK):
            f.write(os.urandom(BLOCK) if i % 2 == 0 else bytes(BLOCK))


def kermit_script(folder, name, line, commands):
    script = os.path.join(folder, name)
    with open(script, "w", encoding="ascii") as f:
        f.write("\n".join(["set line " + line] + LINE_SETTINGS + commands) + "\n")
    return ["kermit", "-Y", "-B", "-C", "take " + script]


class PtyPair:
    def __init__(self, tmp):
        self.server_line = os.path.join(tmp, "server-line")
        self.client_line = os.path.join(tmp, "client-line")
        self.socat = subprocess.Popen(
            ["socat", "pty,raw,echo=0,link=" + self.server_line,
             "pty,raw,echo=0,link=" + self.client_line], stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while not (os.path.exists(self.server_line) and os.path.exists(self.client_line)):
            if time.monotonic() > deadline:
                raise RuntimeError("socat made no pseudo-terminals")
            time.sleep(0.05)

    def close(self):
        self.socat.kill()
        self.socat.wait()


def start_server(kind, build, tmp, root, line, repeat):
    if kind == "ft_serve":
        command = [os.path.join(build, "tools", "ft_serve"), root, line]
        return subprocess.Popen(pinned(command), stdout=subprocess.DEVNULL)
    command = kermit_script(tmp, "server.ksc", line,
                            ["set repeat counts " + repeat, "cd " + root, "server"])
    return subprocess.Popen(pinned(command), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def transfer(server, tmp, client_dir, line, repeat, command):
    """Seconds of one client command and the server's CPU seconds meanwhile."""
    client = kermit_script(tmp, "client.ksc", line, ["set repeat counts " + repeat, command, "exit"])
    with CpuMeter(server) as cpu:
        start = time.monotonic()
        done = subprocess.run(client, cwd=client_dir, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, timeout=600)
        seconds = time.monotonic() - start
    if done.returncode != 0:
        raise RuntimeError("%s failed through %s" % (command, server.args))
    return seconds, cpu.seconds


def measure(kind, build, tmp, data, repeat):
    root = os.path.join(tmp, kind + "-root")
    client_dir = os.path.join(tmp, kind + "-client")
    for folder in (root, client_dir):
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
    shutil.copy(data, os.path.join(root, "got.bin"))
    shutil.copy(data, os.path.join(client_dir, "sent.bin"))
    pair = PtyPair(tmp)
    server = start_server(kind, build, tmp, root, pair.server_line, repeat)
    try:
        time.sleep(0.5)  # the server opens its line
        results = {}
        for op, command, check in (("get", "get got.bin", os.path.join(client_dir, "got.bin")),
                                   ("send", "send sent.bin", os.path.join(root, "sent.bin"))):
            results[op] = transfer(server, tmp, client_dir, pair.client_line, repeat, command)
            if subprocess.run(["cmp", "-s", data, check], check=False).returncode != 0:
                print("WARNING: %s through %s did not arrive whole" % (op, kind))
        return results
    finally:
        server.kill()
        server.wait()
        pair.close()


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build-bench"))
    ensure_peers()
    ensure_build(build, ("ft_serve",))
    with tempfile.TemporaryDirectory() as tmp:
        data = os.path.join(tmp, "data.bin")
        make_data(data)
        print("4 MiB, half zeros; seconds (server CPU seconds); ratio = ft_serve / C-Kermit server")
        for repeat in ("on", "off"):
            ours = measure("ft_serve", build, tmp, data, repeat)
            peer = measure("ckermit", build, tmp, data, repeat)
            for op in ("get", "send"):
                (our_s, our_cpu), (peer_s, peer_cpu) = ours[op], peer[op]
                print("%-4s repeat counts %-3s  ft_serve %6.2f s (%5.2f)  C-Kermit %6.2f s (%5.2f)"
                      "  time ratio %.2f  CPU ratio %.2f" % (
                          op, repeat, our_s, our_cpu, peer_s, peer_cpu, our_s / peer_s,
                          our_cpu / peer_cpu if peer_cpu else float("inf")))


if __name__ == "__main__":
    main()
