#!/usr/bin/env python3
"""A 64 MiB deflated member of a widget package read through a "widget:"
channel (build/bench/widget_channel_bench) beside `unzip -p` of the same
member, each pinned to one core. Prints seconds and CPU seconds per read and
their ratio; never pass/fail. Installs unzip when it is missing. Build with
VEMTO_SANITIZE=OFF for numbers that mean anything.

Usage: bench/widget_channel_bench.py [build dir, default build] [rounds, default 5]
"""
import os
import random
import resource
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile

MEMBER = "media/clip.bin"
SIZE = 64 * 1024 * 1024


def ensure_unzip():
    if shutil.which("unzip"):
        return
    subprocess.run(["apt-get", "install", "-y", "unzip"], check=True,
                   stdout=subprocess.DEVNULL)


def make_package(path):
    # Text-like bytes: they deflate about as a page's assets do.
    rng = random.Random(7)
    words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9)))
             for _ in range(4096)]
    data = bytearray()
    while len(data) < SIZE:
        data += b" ".join(rng.choice(words) for _ in range(64)) + b"\n"
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
        archive.writestr("index.html", "<p>bench</p>")
        archive.writestr(MEMBER, bytes(data[:SIZE]))


def unzip_read(package, rounds):
    best, cpu = float("inf"), 0.0
    for _ in range(rounds):
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        start = time.monotonic()
        with open(os.devnull, "wb") as sink:
            subprocess.run(["taskset", "-c", "1", "unzip", "-p", package, MEMBER], stdout=sink,
                           check=True)
        best = min(best, time.monotonic() - start)
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        cpu += (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return best, cpu / rounds


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    ensure_unzip()
    with tempfile.TemporaryDirectory() as folder:
        package = os.path.join(folder, "bench.wgt")
        make_package(package)
        ours = subprocess.run(["taskset", "-c", "1", os.path.join(build, "bench", "widget_channel_bench"),
                               package, MEMBER, str(rounds)], check=True, capture_output=True,
                              text=True).stdout
        print(ours.strip())
        fields = dict(item.split("=") for item in ours.split()[1:])
        channel_best, channel_cpu = float(fields["best_seconds"]), float(fields["cpu_seconds_per_read"])
        unzip_best, unzip_cpu = unzip_read(package, rounds)
        print(f"unzip-p bytes={SIZE} best_seconds={unzip_best:.4f} cpu_seconds_per_read={unzip_cpu:.4f}")
        print(f"ratio widget-channel/unzip: time {channel_best / unzip_best:.2f}, "
              f"cpu {channel_cpu / unzip_cpu:.2f}")


if __name__ == "__main__":
    main()
