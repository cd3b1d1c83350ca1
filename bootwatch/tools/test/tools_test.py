#!/usr/bin/env python3
"""The reboot-controller tools as the shell and the settings service run
them: each case starts one tool on a fresh 256-byte NVRAM file under a
temporary device root and checks its standard output, standard error, exit
code and what it left in NVRAM and in the clock.

The tools take System V semaphores with a fixed key, so the script runs in
an IPC namespace of its own (re-executing itself under unshare) and never
meets the machine's set; where none can be made it is skipped."""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

SKIP = 77
NAMESPACE_MARK = "BOOTWATCH_TOOLS_TEST_IN_IPC_NAMESPACE"

# Where each record lives in NVRAM.
KEEPALIVE, NB_REBOOTS, DELTA_M, STEP_FIRMWARE, STATE_GPIO = 0, 5, 6, 8, 9

USAGE = {
    "bootwatch_keepalive": "Usage: {} -w|e|v|d|f|r\n",
    "bootwatch_nb_reboots": "Usage: {} -c|-i|-d|-g\n",
    "bootwatch_delta_m": "Usage: {} -c|-i|-g\n",
    "bootwatch_step_firmware": "Usage: {} -c|-s<value>|-g\n",
    "bootwatch_state_gpio": "Usage: {} -g|-s -m<mask_value> -v<value>\n",
    "bootwatch_set_rtc": "Usage: {} [-dDD_MM_YYYY_HH_MM_SS]\n",
}


def enter_private_ipc_namespace():
    """Re-executes this script in a private IPC namespace, or exits SKIP."""
    if os.environ.get(NAMESPACE_MARK):
        return
    tries = ([["unshare", "--ipc"]] if os.geteuid() == 0 else []) + [["unshare", "-r", "--ipc"]]
    reasons = []
    for prefix in tries:
        probe = subprocess.run(prefix + ["true"], capture_output=True, text=True)
        if probe.returncode == 0:
            env = dict(os.environ, **{NAMESPACE_MARK: "1"})
            sys.exit(subprocess.run(prefix + [sys.executable] + sys.argv, env=env).returncode)
        reasons.append(f"{' '.join(prefix)}: {probe.stderr.strip()}")
    print("SKIP: no private IPC namespace (" + "; ".join(reasons) + ")")
    sys.exit(SKIP)


def nibble(value):
    return ((15 - value) << 4) | value


class Tools:
    def __init__(self, args):
        self.bin = args.bin
        self.holder = args.holder
        self.env = dict(os.environ)
        self.env["LD_LIBRARY_PATH"] = args.library
        self.env["PATH"] = args.fake_bin + os.pathsep + self.env.get("PATH", "")
        self.env.pop("FAKE_HWCLOCK", None)
        self.failures = 0

    def run(self, tool, args, nvram={}, clock="2026-06-01 12:00:00"):
        """Runs tool on a fresh device root whose NVRAM is zeros (erased) but
        for nvram's {offset: bytes}, or that has no NVRAM when nvram is None;
        answers (stdout, stderr, code, NVRAM bytes, clock text)."""
        root = tempfile.mkdtemp(prefix="bootwatch-tools-")
        try:
            os.mkdir(os.path.join(root, "dev"))
            nvram_path = os.path.join(root, "dev/nvram")
            if nvram is not None:
                image = bytearray(256)
                for offset, data in nvram.items():
                    image[offset:offset + len(data)] = bytes(data)
                with open(nvram_path, "wb") as f:
                    f.write(image)
            with open(os.path.join(root, "dev/rtc0"), "w") as f:
                f.write(clock + "\n")
            env = dict(self.env, VEMTO_DEVICE_ROOT=root)
            done = subprocess.run([os.path.join(self.bin, tool)] + args, env=env,
                                  capture_output=True, text=True, timeout=30)
            after = b""
            if nvram is not None:
                with open(nvram_path, "rb") as f:
                    after = f.read()
            with open(os.path.join(root, "dev/rtc0")) as f:
                clock_after = f.read().strip()
            return done.stdout, done.stderr, done.returncode, after, clock_after
        finally:
            shutil.rmtree(root)

    def check(self, name, got, want):
        if got != want:
            self.failures += 1
            print(f"FAIL {name}: got {got!r}, want {want!r}")

    def table(self, tool, cases):
        """cases: (args, NVRAM before, stdout, exit code, {offset: bytes after})."""
        program = os.path.join(self.bin, tool)
        for args, before, stdout, code, after in cases:
            name = f"{tool} {' '.join(args)} on {before}"
            out, err, rc, image, _ = self.run(tool, args, before)
            usage = USAGE[tool].format(program)
            self.check(name + " stdout", out, stdout.replace("USAGE", usage) if stdout != "USAGE"
                       else "")
            self.check(name + " stderr", err, usage if stdout == "USAGE" else "")
            self.check(name + " exit", rc, code)
            for offset, data in after.items():
                self.check(f"{name} NVRAM at {offset}", list(image[offset:offset + len(data)]),
                           list(data))


def test_nb_reboots(t):
    t.table("bootwatch_nb_reboots", [
        (["-i", "-i"], {}, "USAGE", 1, {}),
        (["-x"], {}, "USAGE", 1, {}),
        ([], {}, "USAGE", 1, {}),
        (["-ci"], {}, "USAGE", 1, {}),
        (["-i"], {NB_REBOOTS: [nibble(3)]}, "", 0, {NB_REBOOTS: [nibble(4)]}),
        (["-i"], {NB_REBOOTS: [nibble(15)]}, "Error : increment failed, errcode=1\n", 1,
         {NB_REBOOTS: [nibble(15)]}),
        # A damaged counter reads as 0 and is repaired.
        (["-i"], {NB_REBOOTS: [0xC4]}, "", 0, {NB_REBOOTS: [nibble(1)]}),
        (["-d"], {NB_REBOOTS: [nibble(0)]}, "", 0, {NB_REBOOTS: [nibble(0)]}),
        (["-d"], {NB_REBOOTS: [nibble(5)]}, "", 0, {NB_REBOOTS: [nibble(4)]}),
        (["-c"], {NB_REBOOTS: [nibble(9)]}, "", 0, {NB_REBOOTS: [0xF0]}),
        (["-g"], {NB_REBOOTS: [nibble(7)]}, "7\n", 0, {}),
    ])


def test_delta_m(t):
    t.table("bootwatch_delta_m", [
        (["-i", "10"], {DELTA_M: [250, 5]}, "Error : increment failed\n", 1, {DELTA_M: [250, 5]}),
        (["-i", "10"], {DELTA_M: [245, 10]}, "", 0, {DELTA_M: [255, 0]}),
        (["10", "-i"], {DELTA_M: [0, 255]}, "", 0, {DELTA_M: [10, 245]}),
        (["-i"], {DELTA_M: [1, 254]}, "Error : invalid input parameter\n", 1, {DELTA_M: [1, 254]}),
        (["-i", "-5"], {DELTA_M: [9, 246]}, "Error : invalid input parameter\n", 1,
         {DELTA_M: [9, 246]}),
        (["-i", "256"], {DELTA_M: [0, 255]}, "Error : invalid input parameter\n", 1, {}),
        (["-i5"], {}, "USAGE", 1, {}),
        (["-c", "-g"], {}, "USAGE", 1, {}),
        (["-c"], {DELTA_M: [200, 55]}, "", 0, {DELTA_M: [0, 255]}),
        (["-g"], {DELTA_M: [200, 55]}, "200\n", 0, {}),
        (["-g"], {DELTA_M: [200, 56]}, "0\n", 0, {DELTA_M: [0, 255]}),
    ])


def test_step_firmware(t):
    t.table("bootwatch_step_firmware", [
        (["-s16"], {}, "USAGE", 1, {STEP_FIRMWARE: [0]}),
        (["-s-1"], {}, "USAGE", 1, {STEP_FIRMWARE: [0]}),
        (["-s", "+3"], {}, "USAGE", 1, {STEP_FIRMWARE: [0]}),
        (["-s15"], {}, "", 0, {STEP_FIRMWARE: [0x0F]}),
        (["-s", "3"], {}, "", 0, {STEP_FIRMWARE: [0xC3]}),
        (["-s3", "-c"], {}, "USAGE", 1, {STEP_FIRMWARE: [0]}),
        (["-c"], {STEP_FIRMWARE: [0xC3]}, "", 0, {STEP_FIRMWARE: [0xF0]}),
        (["-g"], {STEP_FIRMWARE: [0x1E]}, "14\n", 0, {}),
    ])


def test_state_gpio(t):
    t.table("bootwatch_state_gpio", [
        (["-s", "-m0F", "-v05"], {STATE_GPIO: [0xA0]}, "", 0, {STATE_GPIO: [0xA5]}),
        (["-s", "-m100", "-v01"], {STATE_GPIO: [0xA0]}, "Error : check input values\n", 1,
         {STATE_GPIO: [0xA0]}),
        (["-s", "-m0F"], {STATE_GPIO: [0xA0]}, "USAGE", 1, {STATE_GPIO: [0xA0]}),
        (["-s", "-mzz", "-v01"], {}, "USAGE", 1, {}),
        (["-s", "-m-1", "-v01"], {}, "USAGE", 1, {}),
        (["-g"], {STATE_GPIO: [0xA5]}, "0xA5\n", 0, {}),
        (["-g", "-s"], {}, "USAGE", 1, {}),
    ])


def test_keepalive_and_clock(t):
    tool = "bootwatch_keepalive"
    t.table(tool, [
        (["-w", "-e"], {}, "USAGE", 1, {}),
        # Erased NVRAM: five zero bytes pass the CRC-7 but were never a stamp.
        (["-e"], {}, "Error : time elapsed failed, errcode=1\n", 1, {KEEPALIVE: [0] * 5}),
        (["-v"], {}, "0\n", 0, {}),
        # No NVRAM at all: every operation fails, dump and fill included.
        (["-d"], None, "dump nvram(0 bytes read):\n\nError : dump failed, errcode=1\n", 1, {}),
        (["-f"], None, "init nvram(0 bytes written) at 0x55:\nError : fill failed, errcode=1\n",
         1, {}),
        (["-e"], None, "Error : time elapsed failed, errcode=1\n", 1, {}),
        (["-v"], None, "0\n", 0, {}),
        (["-w"], None, "Error : set failed, errcode=1\n", 1, {}),
        (["-r"], None, "Error : refresh failed, errcode=1\n", 1, {}),
    ])
    out, err, rc, image, _ = t.run(tool, ["-w"])
    t.check("keepalive -w", (out, err, rc, list(image[:4])), ("", "", 0, [0x4B, 0x47, 0x0F, 0x3A]))
    stamp = image[:5]

    out, err, rc, _, _ = t.run(tool, ["-e"], {KEEPALIVE: stamp}, clock="2026-11-28 17:16:58")
    t.check("keepalive -e", (out, err, rc), ("60\n", "", 0))
    out, err, rc, _, _ = t.run(tool, ["-e"], {KEEPALIVE: [0x4B, 0x47, 0x0F, 0x3A, 0]})
    t.check("keepalive -e, bad CRC", (out, rc), ("Error : time elapsed failed, errcode=1\n", 1))
    out, err, rc, _, _ = t.run(tool, ["-v"], {KEEPALIVE: stamp})
    t.check("keepalive -v", (out, rc), ("1\n", 0))
    out, err, rc, _, _ = t.run(tool, ["-v"], {KEEPALIVE: [0x4B, 0x47, 0x0F, 0x3A, 0]})
    t.check("keepalive -v, bad CRC", (out, rc), ("0\n", 0))
    out, err, rc, image, _ = t.run(tool, ["-r"], clock="2026-11-28 17:15:58")
    t.check("keepalive -r", (out, rc, image[:5]), ("", 0, stamp))
    out, err, rc, image, _ = t.run(tool, ["-r"], clock="garbage")
    t.check("keepalive -r, no clock", (out, rc), ("Error : refresh failed, errcode=5\n", 5))
    out, err, rc, image, _ = t.run(tool, ["-f"])
    t.check("keepalive -f", (out, rc, image), ("init nvram(256 bytes written) at 0x55:\n", 0,
                                               bytes([0x55]) * 256))
    out, err, rc, image, _ = t.run(tool, ["-d"], {0: [0xAB]})
    t.check("keepalive -d", (out.splitlines()[:2], rc),
            (["dump nvram(256 bytes read):", "AB" + " 00" * 15], 0))

    tool = "bootwatch_set_rtc"
    usage = USAGE[tool].format(os.path.join(t.bin, tool))
    for args in (["-dfoo"], [], ["-d31_13_2026_00_00_00"], ["-d31_12_2026_23_59_59x"],
                 ["-d-1_12_2026_23_59_59"], ["-x"]):
        out, err, rc, _, clock = t.run(tool, args)
        t.check(f"set_rtc {args}", (out, err, rc, clock), ("", usage, 1, "2026-06-01 12:00:00"))
    out, err, rc, image, clock = t.run(tool, ["-d31_12_2026_23_59_59"])
    t.check("set_rtc", (out, err, rc, clock), ("", "", 0, "2026-12-31 23:59:59"))
    out, err, rc, image, clock = t.run(tool, ["-dfoo", "-d01_01_2027_00_00_00",
                                              "-d02_02_2028_00_00_00"])
    t.check("set_rtc, the first usable -d", (rc, clock), (0, "2027-01-01 00:00:00"))
    # The stamp keeps its age: 60 s before the old clock, so 60 s before the
    # new one (2026-12-31 23:59:00).
    out, err, rc, image, clock = t.run(tool, ["-d1_1_2027_0_0_0"], {KEEPALIVE: stamp},
                                       clock="2026-11-28 17:16:58")
    t.check("set_rtc moves the stamp", (rc, clock), (0, "2027-01-01 00:00:00"))
    t.check("set_rtc moves the stamp: bytes", list(image[:4]),
            [(31 << 4) & 0x70 | 12, ((23 << 2) & 0x7C) | (31 >> 3), 59, 0])
    # An erased stamp has no age to keep: it becomes the new clock time.
    out, err, rc, image, clock = t.run(tool, ["-d1_1_2027_0_0_0"])
    t.check("set_rtc on an erased stamp", (rc, clock, list(image[:4])),
            (0, "2027-01-01 00:00:00", [(1 << 4) | 1, 0, 0, 0]))


def test_semaphore_time_out(t):
    """While another process holds a record's semaphore, the tool gives up
    after about 5 seconds and touches nothing."""
    holder = subprocess.Popen([t.holder, "1"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              text=True)
    try:
        t.check("holder", holder.stdout.readline(), "held\n")
        start = time.monotonic()
        out, err, rc, image, _ = t.run("bootwatch_nb_reboots", ["-g"], {NB_REBOOTS: [nibble(2)]})
        elapsed = time.monotonic() - start
        t.check("held semaphore", (out, err, rc), ("Error : get failed, errcode=3\n", "", 3))
        # It waited for the semaphore, then gave up. The unit tests hold the
        # 5 s to a second; here a loaded machine adds the tool's start-up.
        if not 4.0 <= elapsed <= 15.0:
            t.check("time-out", round(elapsed, 1), "about 5 s")
        # Other records' tools go on meanwhile.
        out, err, rc, _, _ = t.run("bootwatch_delta_m", ["-g"])
        t.check("another semaphore", (out, rc), ("0\n", 0))
    finally:
        holder.stdin.close()
        holder.wait(timeout=30)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--library", required=True)
    parser.add_argument("--fake-bin", required=True)
    parser.add_argument("--holder", required=True)
    args = parser.parse_args()
    enter_private_ipc_namespace()
    t = Tools(args)
    for test in (test_nb_reboots, test_delta_m, test_step_firmware, test_state_gpio,
                 test_keepalive_and_clock, test_semaphore_time_out):
        test(t)
    if t.failures:
        print(f"{t.failures} checks failed")
        sys.exit(1)
    print("ok")


if __name__ == "__main__":
    main()
