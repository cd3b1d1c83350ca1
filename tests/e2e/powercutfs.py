"""Disks that a test can stop as a power cut stops them.

Each `Disk` is a file system in memory, mounted through FUSE by a process of
its own, that keeps apart what its writer sees and what it would find after
a power cut, by the rules a journalled disk keeps: a file's data lasts once
the file is synced (fsync, fdatasync), a folder's names once the folder is
synced; nothing else is promised. A volatile disk (a tmpfs) keeps nothing.

`PowerCut` drives all the disks of one device at once: `settle` makes what
is there durable (the test's own preparation), `arm(n)` lets n more syncs
through and then fails the next one and every later call on every disk
with EIO, as a disk that lost its power does; `restart` makes each disk
show only what it had made durable, as the next start finds it, and takes
calls again. A test cuts at each sync of a change in turn: between two
syncs the disk's durable state does not change, so every crash state the
rules allow is one of those.

Needs root, /dev/fuse and Debian's python3-fusepy; `available()` says
whether this machine has them."""
import errno
import multiprocessing
import os
import stat
import subprocess
import threading
import time

try:
    import fusepy
except ImportError:  # the tests that need it skip themselves
    fusepy = None


def available():
    return fusepy is not None and os.geteuid() == 0 and os.path.exists("/dev/fuse")


class Unavailable(RuntimeError):
    """A disk could not be mounted: the machine has FUSE but will not let it
    mount (a container without the right)."""


class _File:
    def __init__(self, mode):
        self.mode = stat.S_IFREG | (mode & 0o7777)
        self.data = bytearray()
        self.durable = b""
        self.mtime = time.time()


class _Folder:
    def __init__(self, mode):
        self.mode = stat.S_IFDIR | (mode & 0o7777)
        self.entries = {}
        self.durable = {}
        self.mtime = time.time()


def _durable_copy(node):
    """What the next start finds of `node`."""
    if isinstance(node, _File):
        copy = _File(node.mode)
        copy.data = bytearray(node.durable)
        copy.durable = node.durable
    else:
        copy = _Folder(node.mode)
        copy.entries = {name: _durable_copy(child) for name, child in node.durable.items()}
        copy.durable = dict(copy.entries)
    return copy


def _make_durable(node):
    if isinstance(node, _File):
        node.durable = bytes(node.data)
    else:
        node.durable = dict(node.entries)
        for child in node.entries.values():
            _make_durable(child)


class _Shared:
    """What the disks' processes and the test share."""

    def __init__(self):
        self.lock = multiprocessing.Lock()
        self.syncs_left = multiprocessing.Value("q", -1, lock=False)  # -1: no cut armed
        self.cut = multiprocessing.Value("b", 0, lock=False)
        self.syncs = multiprocessing.Value("q", 0, lock=False)
        self.restarts = multiprocessing.Value("q", 0, lock=False)
        self.settles = multiprocessing.Value("q", 0, lock=False)


class _MemoryDisk(fusepy.Operations if fusepy else object):
    def __init__(self, shared, volatile):
        self.shared = shared
        self.volatile = volatile
        self.root = _Folder(0o755)
        self.handles = {}
        self.next_handle = 1
        self.restarts = 0
        self.settles = 0
        self.guard = threading.Lock()

    def __call__(self, op, *args):
        with self.guard:
            self._catch_up()
            if self.shared.cut.value:
                raise fusepy.FuseOSError(errno.EIO)
            if op in ("fsync", "fsyncdir"):
                self._sync_allowed()
            return getattr(self, op)(*args)

    def _catch_up(self):
        """Applies the test's settles and restarts this process has not seen."""
        if self.shared.restarts.value != self.restarts:
            self.restarts = self.shared.restarts.value
            self.root = _Folder(self.root.mode) if self.volatile else _durable_copy(self.root)
            self.handles = {}
        if self.shared.settles.value != self.settles:
            self.settles = self.shared.settles.value
            _make_durable(self.root)

    def _sync_allowed(self):
        with self.shared.lock:
            if self.shared.syncs_left.value == 0:
                self.shared.cut.value = 1
                raise fusepy.FuseOSError(errno.EIO)
            if self.shared.syncs_left.value > 0:
                self.shared.syncs_left.value -= 1
            self.shared.syncs.value += 1

    # Names.
    def _lookup(self, path):
        node = self.root
        for part in [p for p in path.split("/") if p]:
            if not isinstance(node, _Folder):
                raise fusepy.FuseOSError(errno.ENOTDIR)
            node = node.entries.get(part)
            if node is None:
                raise fusepy.FuseOSError(errno.ENOENT)
        return node

    def _parent(self, path):
        head, name = os.path.split(path.rstrip("/"))
        parent = self._lookup(head or "/")
        if not isinstance(parent, _Folder):
            raise fusepy.FuseOSError(errno.ENOTDIR)
        return parent, name

    def _node(self, path, fh):
        if fh:
            return self.handles[fh]
        return self._lookup(path)

    def _handle(self, node):
        handle = self.next_handle
        self.next_handle += 1
        self.handles[handle] = node
        return handle

    # Reads.
    def getattr(self, path, fh=None):
        node = self._node(path, fh)
        size = len(node.data) if isinstance(node, _File) else 4096
        nlink = 2 + sum(isinstance(c, _Folder) for c in node.entries.values()) \
            if isinstance(node, _Folder) else 1
        return {"st_mode": node.mode, "st_nlink": nlink, "st_size": size,
                "st_blocks": (size + 511) // 512, "st_uid": 0, "st_gid": 0,
                "st_atime": node.mtime, "st_mtime": node.mtime, "st_ctime": node.mtime}

    def readdir(self, path, fh):
        node = self._lookup(path)
        return [".", ".."] + list(node.entries)

    def open(self, path, flags):
        return self._handle(self._lookup(path))

    def read(self, path, size, offset, fh):
        return bytes(self._node(path, fh).data[offset:offset + size])

    def release(self, path, fh):
        self.handles.pop(fh, None)

    def flush(self, path, fh):
        return 0

    def statfs(self, path):
        return {"f_bsize": 4096, "f_frsize": 4096, "f_blocks": 1 << 20, "f_bfree": 1 << 19,
                "f_bavail": 1 << 19, "f_files": 1 << 16, "f_ffree": 1 << 15,
                "f_favail": 1 << 15, "f_namemax": 255}

    def access(self, path, amode):
        self._lookup(path)

    # Changes.
    def create(self, path, mode, fi=None):
        parent, name = self._parent(path)
        node = parent.entries.get(name)
        if node is None:
            node = parent.entries[name] = _File(mode)
        return self._handle(node)

    def mkdir(self, path, mode):
        parent, name = self._parent(path)
        if name in parent.entries:
            raise fusepy.FuseOSError(errno.EEXIST)
        parent.entries[name] = _Folder(mode)

    def write(self, path, data, offset, fh):
        node = self._node(path, fh)
        if len(node.data) < offset:
            node.data.extend(b"\0" * (offset - len(node.data)))
        node.data[offset:offset + len(data)] = data
        node.mtime = time.time()
        return len(data)

    def truncate(self, path, length, fh=None):
        node = self._node(path, fh)
        del node.data[length:]
        node.data.extend(b"\0" * (length - len(node.data)))

    def unlink(self, path):
        parent, name = self._parent(path)
        if isinstance(parent.entries.get(name), _Folder):
            raise fusepy.FuseOSError(errno.EISDIR)
        if parent.entries.pop(name, None) is None:
            raise fusepy.FuseOSError(errno.ENOENT)

    def rmdir(self, path):
        parent, name = self._parent(path)
        node = parent.entries.get(name)
        if not isinstance(node, _Folder):
            raise fusepy.FuseOSError(errno.ENOTDIR if node else errno.ENOENT)
        if node.entries:
            raise fusepy.FuseOSError(errno.ENOTEMPTY)
        del parent.entries[name]

    def rename(self, old, new):
        old_parent, old_name = self._parent(old)
        new_parent, new_name = self._parent(new)
        node = old_parent.entries.get(old_name)
        if node is None:
            raise fusepy.FuseOSError(errno.ENOENT)
        there = new_parent.entries.get(new_name)
        if there is node:
            return
        if there is not None:
            if isinstance(node, _Folder) != isinstance(there, _Folder):
                raise fusepy.FuseOSError(errno.EISDIR if isinstance(there, _Folder)
                                         else errno.ENOTDIR)
            if isinstance(there, _Folder) and there.entries:
                raise fusepy.FuseOSError(errno.ENOTEMPTY)
        del old_parent.entries[old_name]
        new_parent.entries[new_name] = node

    def chmod(self, path, mode):
        node = self._lookup(path)
        node.mode = (node.mode & ~0o7777) | (mode & 0o7777)

    def chown(self, path, uid, gid):
        return 0

    def utimens(self, path, times=None):
        self._lookup(path).mtime = times[1] if times else time.time()

    def fsync(self, path, datasync, fh):
        node = self._node(path, fh)
        if isinstance(node, _File):
            node.durable = bytes(node.data)
        else:
            node.durable = dict(node.entries)

    def fsyncdir(self, path, datasync, fh):
        node = self._lookup(path)
        node.durable = dict(node.entries)


def _serve(shared, folder, volatile):
    fusepy.FUSE(_MemoryDisk(shared, volatile), folder, foreground=True, nothreads=False,
                hard_remove=True, direct_io=True, big_writes=True, max_write=131072,
                entry_timeout=0, attr_timeout=0, negative_timeout=0, fsname="powercut")


class PowerCut:
    """The disks of one device (see the module's text). Use as a context
    manager: the disks are unmounted and their processes end on exit."""

    def __init__(self):
        self.shared = _Shared()
        self.disks = []

    def mount(self, folder, volatile=False):
        """A new empty disk at `folder`; `volatile` as a tmpfs."""
        os.makedirs(folder, exist_ok=True)
        before = os.stat(folder).st_dev
        process = multiprocessing.get_context("fork").Process(
            target=_serve, args=(self.shared, folder, volatile), daemon=True)
        process.start()
        self.disks.append((folder, process))
        deadline = time.monotonic() + 30
        while os.stat(folder).st_dev == before:
            if not process.is_alive():
                raise Unavailable("FUSE could not mount %s" % folder)
            if time.monotonic() > deadline:
                raise RuntimeError("the disk at %s did not come up" % folder)
            time.sleep(0.01)

    def settle(self):
        """What every disk holds now is durable."""
        self.shared.settles.value += 1
        for folder, _ in self.disks:
            os.stat(folder)  # each process catches up at its next call

    def arm(self, syncs):
        """`syncs` more syncs go through; the next one is cut."""
        with self.shared.lock:
            self.shared.syncs.value = 0
            self.shared.syncs_left.value = syncs

    def cut_now(self):
        with self.shared.lock:
            self.shared.cut.value = 1

    def was_cut(self):
        return bool(self.shared.cut.value)

    def syncs(self):
        """Syncs since the last `arm`."""
        return self.shared.syncs.value

    def restart(self):
        """Each disk as the next start finds it, taking calls again."""
        with self.shared.lock:
            self.shared.syncs_left.value = -1
            self.shared.restarts.value += 1
            self.shared.cut.value = 0
        for folder, _ in self.disks:
            os.stat(folder)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        for folder, process in reversed(self.disks):
            subprocess.run(["umount", "-l", folder], check=False, capture_output=True)
            process.join(timeout=10)
            if process.is_alive():
                process.kill()
                process.join(timeout=10)
        self.disks = []
