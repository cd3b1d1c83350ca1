#!/usr/bin/env python3
"""The watchdog tools against the recorder that stands for /dev/watchdog:
what each asks of the driver, what it prints and how it exits."""
import os
import shutil
import subprocess
import sys
import tempfile

TIMEOUT_TOOL, RELEASE_TOOL = sys.argv[1], sys.argv[2]
SETTIMEOUT = "ioctl 0xC0045706 SETTIMEOUT {}"
SETOPTIONS = "ioctl 0x80045704 SETOPTIONS {}"
GETSUPPORT = "ioctl 0x80285700 GETSUPPORT"
USAGE = "usage : watchdog_timeout <timeout>"
failures = 0


def run(tool, args, behaviour="", device=True):
    """Runs tool on a fresh device root: (stdout, stderr, code, recorded
    lines, device path)."""
    root = tempfile.mkdtemp(prefix="watchdog-")
    try:
        os.mkdir(os.path.join(root, "dev"))
        path = os.path.join(root, "dev/watchdog")
        if device:
            open(path, "w").close()
        env = dict(os.environ, VEMTO_DEVICE_ROOT=root, FAKE_WATCHDOG=behaviour)
        done = subprocess.run([tool] + args, env=env, capture_output=True, text=True, timeout=30)
        recorded = open(path).read().splitlines() if device else []
        return done.stdout, done.stderr, done.returncode, recorded, path
    finally:
        shutil.rmtree(root)


def check(name, got, want):
    global failures
    if got != want:
        failures += 1
        print(f"FAIL {name}:\n  got  {got!r}\n  want {want!r}")


out, err, code, recorded, _ = run(TIMEOUT_TOOL, ["30"])
check("timeout 30", (out, err, code, recorded),
      ("", "", 0, ["open", SETTIMEOUT.format(30), SETOPTIONS.format(2), "close"]))

for args in ([], ["-5"], ["0"], ["abc"], [""], ["30s"], ["+30"], [" 30"], ["99999999999"]):
    out, err, code, recorded, _ = run(TIMEOUT_TOOL, args)
    check(f"timeout {args}", (out, err, code, recorded), ("", USAGE, 1, []))

out, err, code, recorded, path = run(TIMEOUT_TOOL, ["30"], "refuse-timeout")
check("refused time-out", (err, code, recorded),
      (f"cannot set timeout {path} (errno = 22 = 'Invalid argument')\n", 0,
       ["open", SETTIMEOUT.format(30), SETOPTIONS.format(2), "close"]))

# A refused enable or disable is the tool's failure; the device is closed all
# the same, and the release still tries the magic close.
out, err, code, recorded, path = run(TIMEOUT_TOOL, ["30"], "refuse-enable")
check("refused enable", (out, err, code, recorded),
      ("", f"cannot enable {path} (errno = 5 = 'Input/output error')\n", 1,
       ["open", SETTIMEOUT.format(30), SETOPTIONS.format(2), "close"]))
out, err, code, recorded, path = run(TIMEOUT_TOOL, ["30"], "refuse-timeout,refuse-enable")
check("refused time-out and enable", (err, code),
      (f"cannot set timeout {path} (errno = 22 = 'Invalid argument')\n"
       f"cannot enable {path} (errno = 5 = 'Input/output error')\n", 1))
out, err, code, recorded, path = run(RELEASE_TOOL, [], "refuse-disable")
check("refused disable", (out, err, code, recorded),
      ("", f"cannot disable {path} (errno = 5 = 'Input/output error')\n", 1,
       ["open", SETOPTIONS.format(1), GETSUPPORT, "close"]))
out, err, code, recorded, path = run(RELEASE_TOOL, [], "refuse-disable,magic-close")
check("refused disable with magic close", (err, code, recorded),
      (f"cannot disable {path} (errno = 5 = 'Input/output error')\n", 1,
       ["open", SETOPTIONS.format(1), GETSUPPORT, "write V", "close"]))

for tool, args in ((TIMEOUT_TOOL, ["30"]), (RELEASE_TOOL, [])):
    out, err, code, _, path = run(tool, args, device=False)
    check(f"{tool} without a device", (err, code),
          (f"cannot open {path} (errno = 2 = 'No such file or directory')\n", 1))
    out, err, code, _, path = run(tool, args, "fail-close")
    check(f"{tool} failing close", (err, code), (f"failed to close {path}\n", 0))

out, err, code, recorded, _ = run(RELEASE_TOOL, [])
check("release", (out, err, code, recorded),
      ("", "", 0, ["open", SETOPTIONS.format(1), GETSUPPORT, "close"]))
out, err, code, recorded, _ = run(RELEASE_TOOL, [], "magic-close")
check("release with magic close", (out, err, code, recorded),
      ("", "", 0, ["open", SETOPTIONS.format(1), GETSUPPORT, "write V", "close"]))

if failures:
    sys.exit(f"{failures} checks failed")
print("ok")
