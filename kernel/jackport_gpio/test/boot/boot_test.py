#!/usr/bin/env python3
"""The built jack module in the kernel it was built for: boots Debian's
image of that kernel under qemu (emulated, no KVM) with a small initramfs of
busybox, the module and the init script beside this file, and checks what
the init script reports: insmod and rmmod with and without the parameters,
the parameters as sysfs shows them, and a kernel log without an oops, BUG
or WARNING. The only taint expected is the one an unsigned out-of-tree
module brings (O and E): the kernel checks signatures without enforcing
them.

The kernel image is fetched once from Debian's archive (the image package of
the installed headers the module was built against, at the same version)
into the cache folder, and never installed. Skipped, with the reason, only
where qemu cannot run."""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

SKIP = 77
QEMU = "qemu-system-x86_64"
# Generous: the machine may be loaded, and emulation is slow.
QEMU_DEADLINE_S = 240
# Taint flags: O (out-of-tree module, 4096) and E (unsigned module, 8192).
EXPECTED_TAINT = 4096 | 8192
EXPECTED_STEPS = [
    "insmod rc=0", "df_enable=0", "df_time_us=100000", "rmmod rc=0", "unloaded",
    "insmod df_enable=1 df_time_us=5000 rc=0", "df_enable=1", "df_time_us=5000", "rmmod rc=0",
    "unloaded",
    f"tainted={EXPECTED_TAINT}",
]
KERNEL_FAULT = re.compile(r"Oops|BUG:|kernel BUG|WARNING:|\[ cut here \]|Call Trace|"
                          r"general protection fault|Kernel panic")


def qemu_cannot_run():
    """Why qemu cannot emulate a PC here, or None."""
    if shutil.which(QEMU) is None:
        return f"{QEMU} not found (scripts/setup installs qemu-system-x86)"
    probe = subprocess.run([QEMU, "-accel", "help"], capture_output=True, text=True, timeout=60)
    if probe.returncode != 0 or "tcg" not in probe.stdout.split():
        return f"{QEMU} has no emulation accelerator: {(probe.stdout + probe.stderr).strip()}"
    return None


def output_of(command):
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout.strip()


def kernel_image(module, modinfo, cache):
    """Debian's vmlinuz of the kernel release the module was built for, at
    the version of its installed headers; fetched once into cache."""
    release = output_of([modinfo, "-F", "vermagic", module]).split()[0]
    headers = f"linux-headers-{release}"
    done = subprocess.run(["dpkg-query", "-W", "-f=${Version}", headers], capture_output=True,
                          text=True)
    if done.returncode != 0 or not done.stdout:
        sys.exit(f"the module was built for {release}, but {headers} is not installed")
    version = done.stdout
    image = os.path.join(cache, f"vmlinuz-{release}_{version}")
    if os.path.exists(image):
        return image
    os.makedirs(cache, exist_ok=True)
    with tempfile.TemporaryDirectory(dir=cache) as work:
        package = f"linux-image-{release}"
        if subprocess.run(["apt-get", "download", f"{package}={version}"], cwd=work).returncode:
            sys.exit(f"could not fetch {package} {version} from Debian's archive "
                     "(are the package lists up to date? apt-get update)")
        deb = next(name for name in os.listdir(work) if name.endswith(".deb"))
        # Only the kernel, out of the package's file tree: no install scripts run.
        files = subprocess.Popen(["dpkg-deb", "--fsys-tarfile", os.path.join(work, deb)],
                                 stdout=subprocess.PIPE)
        subprocess.run(["tar", "-x", "-C", work, f"./boot/vmlinuz-{release}"], stdin=files.stdout,
                       check=True)
        if files.wait() != 0:
            sys.exit(f"dpkg-deb could not read {deb}")
        os.replace(os.path.join(work, "boot", f"vmlinuz-{release}"), image)
    return image


def static_busybox():
    """The machine's busybox, which must run without a loader."""
    busybox = shutil.which("busybox")
    if busybox is None or "INTERP" in output_of(["readelf", "-l", busybox]):
        sys.exit(f"no static busybox (found: {busybox}); scripts/setup installs busybox-static")
    return busybox


def initramfs(module, init, busybox, folder):
    """A newc archive of busybox, the module and the init script."""
    tree = os.path.join(folder, "tree")
    for sub in ("bin", "proc", "sys"):
        os.makedirs(os.path.join(tree, sub))
    shutil.copy(busybox, os.path.join(tree, "bin", "busybox"))
    shutil.copy(module, os.path.join(tree, "jackport_gpio.ko"))
    shutil.copy(init, os.path.join(tree, "init"))
    names = subprocess.run(["find", "."], cwd=tree, check=True, capture_output=True).stdout
    archive = os.path.join(folder, "initramfs.cpio")
    with open(archive, "wb") as out:
        subprocess.run(["cpio", "--quiet", "-o", "-H", "newc", "-R", "0:0"], cwd=tree, input=names,
                       stdout=out, check=True)
    return archive


def boot(image, archive):
    """Runs the kernel until the init script powers off: (console text,
    seconds qemu ran)."""
    command = [QEMU, "-accel", "tcg", "-m", "256", "-nographic", "-no-reboot", "-nic", "none",
               "-kernel", image, "-initrd", archive,
               "-append", "console=ttyS0 panic=-1 quiet"]
    start = time.monotonic()
    try:
        done = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=QEMU_DEADLINE_S)
    except subprocess.TimeoutExpired as expired:
        console = (expired.stdout or b"").decode(errors="replace")
        sys.exit(f"{console}\nqemu still ran after {QEMU_DEADLINE_S} s")
    console = done.stdout.decode(errors="replace").replace("\r", "")
    if done.returncode != 0:
        sys.exit(f"{console}\n{done.stderr.decode(errors='replace')}\n"
                 f"qemu exited with {done.returncode}")
    return console, time.monotonic() - start


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--module", required=True)
    parser.add_argument("--init", required=True)
    parser.add_argument("--modinfo", required=True)
    parser.add_argument("--kernel-cache", required=True)
    args = parser.parse_args()
    reason = qemu_cannot_run()
    if reason:
        print(f"SKIP: {reason}")
        sys.exit(SKIP)

    image = kernel_image(args.module, args.modinfo, args.kernel_cache)
    with tempfile.TemporaryDirectory(prefix="jackport-boot-") as folder:
        archive = initramfs(args.module, args.init, static_busybox(), folder)
        console, seconds = boot(image, archive)

    lines = console.splitlines()
    # The firmware's screen controls may precede the first report on its line.
    reports = [line[line.index("@@ ") + 3:] for line in lines if "@@ " in line]
    failures = []
    if "end" not in reports:
        failures.append("the init script never finished")
    steps = [r for r in reports if not r.startswith("uptime")]
    steps = steps[:steps.index("kernel log")] if "kernel log" in steps else steps
    if steps != EXPECTED_STEPS:
        failures.append(f"steps:\n  got  {steps}\n  want {EXPECTED_STEPS}")
    faults = [line for line in lines if KERNEL_FAULT.search(line)]
    if faults:
        failures.append("kernel faults:\n  " + "\n  ".join(faults))
    if failures:
        print(console)
        sys.exit("\n".join(failures))
    uptime = next((r.split()[1] for r in reports if r.startswith("uptime ")), "?")
    print(f"ok: boot to the last rmmod {uptime} s of guest time; qemu ran {seconds:.1f} s")


if __name__ == "__main__":
    main()
