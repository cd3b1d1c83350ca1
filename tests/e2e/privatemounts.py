"""Tests that mount file systems of their own (tmpfs) run in a private mount
namespace, where the mounts vanish with the test whatever becomes of it:
`run_in_private_namespace` runs the test again under `unshare -m` when it
can (it needs root), and the test's classes skip themselves elsewhere."""
import os
import shutil
import subprocess
import sys
import unittest

PRIVATE = "VEMTO_PRIVATE_MOUNTS"


def in_private_namespace():
    return os.environ.get(PRIVATE) == "1"


def can_have_private_mounts():
    return in_private_namespace() and os.geteuid() == 0


def mount_tmpfs(folder, size):
    os.makedirs(folder, exist_ok=True)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%s" % size, "tmpfs", folder],
                   check=True, capture_output=True)


def unmount(folders):
    for folder in reversed(folders):
        subprocess.run(["umount", "-l", folder], check=False)


def fill_up(folder):
    """Takes the last free block of the file system of `folder` with the
    file "filler" there."""
    with open(os.path.join(folder, "filler"), "ab", buffering=0) as f:
        for size in (1 << 20, 4096, 1):
            try:
                while f.write(b"x" * size):
                    pass
            except OSError:
                pass


class MountsOwner:
    """Mixed into a host class before its base: the tmpfs in `self.mounts`
    go when the host does, and when it fails to start. Mount them through
    `mount`, which unmounts what is already there if one fails."""

    mounts = ()

    def mount(self, sizes):
        """`sizes`: (folder, size) each."""
        self.mounts = []
        try:
            for folder, size in sizes:
                mount_tmpfs(folder, size)
                self.mounts.append(folder)
        except BaseException:
            self.unmount()
            raise

    def __enter__(self):
        try:
            return super().__enter__()
        except BaseException:
            self.unmount()
            raise

    def __exit__(self, *exc):
        try:
            if self.host.running():
                self.host.stop()
        finally:
            self.unmount()
            super().__exit__(*exc)

    def unmount(self):
        unmount(self.mounts)
        self.mounts = []


def run_in_private_namespace():
    """The test's main: again in a mount namespace of its own where one can
    be had, otherwise here (where its classes skip themselves)."""
    if not in_private_namespace() and os.geteuid() == 0 and shutil.which("unshare"):
        probe = subprocess.run(["unshare", "-m", "--propagation", "private", "true"],
                               check=False, capture_output=True)
        if probe.returncode == 0:
            sys.exit(subprocess.run(["unshare", "-m", "--propagation", "private",
                                     sys.executable] + sys.argv,
                                    env=dict(os.environ, **{PRIVATE: "1"}), check=False).returncode)
    unittest.main(argv=sys.argv[:1], verbosity=2)
