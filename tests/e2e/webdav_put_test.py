"""PUT end to end: vemto-host with the run tree's server core and HTTP
engine, written to with curl and python's sockets on [::1]. Writes go to
/admin/, an authentication domain, as the user "admin"; a second storage at
/small/ lies on a 1 MiB tmpfs when the test may mount one, and so do the
storages whose staging lies on a disk of its own or reaches their disk
through another bind mount. An unpack that fails (a member past the path
bound, a disk out of inodes, any call of its commit) leaves nothing of its
archive, and the file-system calls of an unpack grow with the
archive, not with its depth times itself (counted by strace, and so are the
names the kernel walks). An unpack made in a transaction lock is made by
the UNLOCK that commits it, change by change: a call of that commit that
fails leaves each member old or new and the rest in the lock for a second
UNLOCK, and a kill leaves each old or new after the next start."""
import base64
import http.client
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import unittest

from vemtohost import (ANSWER_TIMEOUT, CHANGE_CALLS, COMMIT_TRANSACTION, CURL_MAX_TIME,
                       CURL_TIMEOUT, TRANSACTION_LOCKINFO, RunTreeHost, call_failing, call_paused,
                       calls_by_kind, connect, make_zip, run_tests, served_calls, wait_for)

# The calls that look a path up or make one: what an unpack does per folder
# (openat2: a folder opened beneath the storage's root, a walk of its path).
PATH_CALLS = {"stat", "lstat", "newfstatat", "statx", "fstatat64", "access", "faccessat",
              "faccessat2", "mkdir", "mkdirat", "open", "openat", "openat2", "readlink",
              "readlinkat", "rmdir", "rename", "renameat", "renameat2", "unlink", "unlinkat",
              "link", "linkat"}
# Those that name two paths; the others name one, first (readlink's second
# string is what it read).
TWO_PATHS = {"rename", "renameat", "renameat2", "link", "linkat"}
CALL = re.compile(r'^\d+ +(\w+)\((.*)\) += (-?\d+)')
QUOTED = re.compile(r'"((?:[^"\\]|\\.)*)"')


def path_work_during(pid, action):
    """The PATH_CALLS the process (every thread) makes while `action` runs:
    their number, and the names the kernel walked in those that succeeded
    (a path relative to a folder's descriptor is walked from there; one
    that fails stops at its first missing name, after the few that exist);
    and what `action` returned."""
    with tempfile.NamedTemporaryFile(mode="r") as trace:
        tracer = subprocess.Popen(["strace", "-f", "-s", "65536", "-e", "trace=%file", "-o",
                                   trace.name, "-p", str(pid)], stderr=subprocess.PIPE, text=True)
        # "Process N attached with M threads" once every thread is traced.
        while "attached" not in tracer.stderr.readline():
            if tracer.poll() is not None:
                raise AssertionError("strace ended before it attached")
        try:
            result = action()
        finally:
            tracer.send_signal(signal.SIGINT)
            tracer.communicate(timeout=CURL_TIMEOUT)
        calls = 0
        names = 0
        unfinished = {}
        for line in trace.read().splitlines():
            # A call another thread interrupted is noted in two parts.
            caller = line.split(" ", 1)[0]
            if line.endswith("<unfinished ...>"):
                unfinished[caller] = line[:-len("<unfinished ...>")].rstrip()
                continue
            resumed = re.match(r"^\d+ +<\.\.\. \w+ resumed>(.*)$", line)
            if resumed:
                line = unfinished.pop(caller, "") + resumed.group(1)
            found = CALL.match(line)
            if not found or found.group(1) not in PATH_CALLS:
                continue
            calls += 1
            if int(found.group(3)) < 0:
                continue
            paths = QUOTED.findall(found.group(2))[:2 if found.group(1) in TWO_PATHS else 1]
            names += sum(len([name for name in path.split("/") if name]) for path in paths)
        return calls, names, result

HOST, NETSERVER, HTTPENGINE = sys.argv[1:4]

# A name no client sees, anywhere in a path, and what a change set aside.
HIDDEN = re.compile(r"(^|/)\.")
ASIDE = re.compile(r"\.aside\.webserverpartial$")

BASIC = "@vemto/httpd/basicauthenticator;1"
AUTH = ("-u", "admin:pw")
HUNDRED = b"0123456789" * 10


def remove(path):
    """Takes `path` away as rm -rf does (a link, not what it leads to;
    nothing when it is not there), from this process: the rows that reset
    their folders each time need no process for it."""
    if os.path.isdir(path) and not os.path.islink(path):
        shutil.rmtree(path)
    elif os.path.lexists(path):
        os.unlink(path)


# Storages whose staging lies elsewhere than their folder, when the test
# may mount: name → (folder, staging folder), under the data folder.
# "stage": its staging folder is a tmpfs of its own; "bound": its folder and
# its staging folder are two bind mounts of one tmpfs.
LAYOUTS = {"stage": ("stage/www", "stage-tmp"), "bound": ("bound/www", "bound/tmp")}


def storage_prefs(name, folder, staging):
    branch = "vemto.webserver.io.mount-points.%s." % name
    return {branch + "contract-id": "@vemto/webserver/fileioprovider;1",
            branch + "base-uri": "file:///data/%s/" % folder,
            branch + "temporary-directory": "file:///data/%s/" % staging,
            branch + "mount-point": "/%s/" % name,
            branch + "can-read": True,
            branch + "can-write": True}


class PutHost(RunTreeHost):
    def __init__(self):
        prefs = {
            "vemto.webserver.providers.http.authenticator": BASIC,
            "vemto.webserver.realm": "R",
            "vemto.webserver.username": "admin",
            "vemto.webserver.password": "pw",
            "vemto.webserver.auth-domains": ",".join(["/admin", "/small"] +
                                                     ["/" + name for name in LAYOUTS]),
        }
        prefs.update(storage_prefs("small", "small/www", "small/tmp"))
        for name, (folder, staging) in LAYOUTS.items():
            prefs.update(storage_prefs(name, folder, staging))
        super().__init__(HOST, (NETSERVER, HTTPENGINE), prefs)
        data = os.path.join(self.tmp.name, "data")
        self.data = data
        self.www = os.path.join(data, "www")
        self.staging = os.path.join(data, "www-tmp")
        self.small = os.path.join(data, "small")
        for folder in (os.path.join(self.www, "admin", "d"), os.path.join(self.www, "pub"),
                       self.staging, self.small):
            os.makedirs(folder)
        self.mounts = []
        # The folder goes with the host, also when it never started: what
        # is mounted in it must be gone by then.
        cleanup = self.tmp.cleanup
        self.tmp.cleanup = lambda: (self.unmount(), cleanup())
        self.tmpfs = self.mount(["-t", "tmpfs", "-o", "size=1m", "tmpfs"], self.small)
        for folder in ("www", "tmp"):
            os.makedirs(os.path.join(self.small, folder))
        self.layouts = self.tmpfs and self.mount_layouts()

    def mount(self, args, target):
        """Whether `target` could be mounted as `args` say; it is unmounted
        with the host."""
        os.makedirs(target, exist_ok=True)
        mounted = subprocess.run(["mount"] + args + [target], capture_output=True,
                                 check=False).returncode == 0
        if mounted:
            self.mounts.append(target)
        return mounted

    def mount_layouts(self):
        stage = os.path.join(self.data, "stage")
        os.makedirs(os.path.join(stage, "www"))
        if not self.mount(["-t", "tmpfs", "-o", "size=4m", "tmpfs"],
                          os.path.join(self.data, "stage-tmp")):
            return False
        disk = os.path.join(self.data, "one-disk")
        if not self.mount(["-t", "tmpfs", "-o", "size=4m", "tmpfs"], disk):
            return False
        for folder in ("www", "tmp"):
            os.makedirs(os.path.join(disk, folder))
            if not self.mount(["--bind", os.path.join(disk, folder)],
                              os.path.join(self.data, "bound", folder)):
                return False
        return True

    def unmount(self):
        while self.mounts:
            subprocess.run(["umount", self.mounts.pop()], check=False)
        self.tmpfs = False
        self.layouts = False


    def curl(self, *args):
        """The status of one curl request."""
        result = subprocess.run(["curl", "-s", "-g", "-o", "/dev/null", "-w", "%{http_code}",
                                 "--max-time", CURL_MAX_TIME] + list(args),
                                capture_output=True, text=True, timeout=CURL_TIMEOUT, check=False)
        return int(result.stdout or 0)

    def put(self, path, data, *headers, auth=True):
        """The status of a PUT of `data` (bytes) to `path`."""
        args = list(AUTH) if auth else []
        for header in headers:
            args += ["-H", header]
        with tempfile.NamedTemporaryFile() as body:
            body.write(data)
            body.flush()
            return self.curl(*args, "-T", body.name, self.url(path))

    def transaction_lock(self, path):
        """The token of a new transaction lock of `path` ("" when refused)."""
        with tempfile.NamedTemporaryFile() as body:
            body.write(TRANSACTION_LOCKINFO)
            body.flush()
            headers = subprocess.run(
                ["curl", "-s", "-g", "-o", "/dev/null", "-D", "-", "--max-time", CURL_MAX_TIME,
                 *AUTH, "-X", "LOCK", "-H", "Content-Type: text/xml", "-H",
                 "Timeout: Second-600", "--data-binary", "@" + body.name, self.url(path)],
                capture_output=True, text=True, timeout=CURL_TIMEOUT, check=False).stdout
        found = re.search(r"(?im)^Lock-Token: *<([^>]*)>", headers)
        return found.group(1) if found else ""

    def unlock_committing(self, path, token):
        """The status of an UNLOCK of `path` that commits its transaction."""
        with tempfile.NamedTemporaryFile() as body:
            body.write(COMMIT_TRANSACTION)
            body.flush()
            return self.curl(*AUTH, "-X", "UNLOCK", "-H", "Lock-Token: <%s>" % token, "-H",
                             "Content-Type: text/xml", "--data-binary", "@" + body.name,
                             self.url(path))

    def send(self, path, data, *headers):
        """The status of a PUT of `data` (bytes) to `path` as `put` sends
        it (the user's credentials, a length, one connection), from this
        process: the rows that repeat one PUT many times need no client
        process each, curl being the peer of the other tests. 0 when no
        answer comes (the connection refused or cut), as curl says."""
        fields = {"Authorization": "Basic " + base64.b64encode(AUTH[1].encode()).decode(),
                  "Connection": "close"}
        for header in headers:
            name, _, value = header.partition(":")
            fields[name.strip()] = value.strip()
        connection = http.client.HTTPConnection("::1", self.port, timeout=ANSWER_TIMEOUT)
        try:
            connection.request("PUT", path, body=data, headers=fields)
            return connection.getresponse().status
        except (OSError, http.client.HTTPException):
            return 0
        finally:
            connection.close()

    def file(self, path):
        """The stored bytes of a storage path under /admin/, None when absent."""
        try:
            with open(os.path.join(self.www, path.lstrip("/")), "rb") as f:
                return f.read()
        except (FileNotFoundError, IsADirectoryError):
            return None

    def tree(self, folder):
        found = []
        for root, dirs, files in os.walk(os.path.join(self.www, folder.lstrip("/"))):
            found += [os.path.relpath(os.path.join(root, n), self.www) for n in dirs + files]
        return sorted(found)

    def staging_empty(self):
        return not os.listdir(self.staging) and not os.listdir(os.path.join(self.small, "tmp"))

    def serves(self):
        return self.curl(*AUTH, self.url("/admin/d/")) in (200, 301, 404)


class Put(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = PutHost().__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.server.__exit__(None, None, None)

    def setUp(self):
        self.s = self.server

    def test_curl_upload_replace_and_overwrite_f(self):
        self.assertEqual(201, self.s.put("/admin/d/f", b"first"))
        self.assertEqual(204, self.s.put("/admin/d/f", b"second"))
        self.assertEqual(412, self.s.put("/admin/d/f", b"third", "Overwrite: F"))
        self.assertEqual(b"second", self.s.file("admin/d/f"))
        self.assertEqual(412, self.s.put("/admin/d/f", b"fourth", "If-None-Match: *"))
        self.assertEqual(b"second", self.s.file("admin/d/f"))

    def test_ranges(self):
        self.assertEqual(201, self.s.put("/admin/d/r", HUNDRED))
        self.assertEqual(204, self.s.put("/admin/d/r", b"abcdefghij", "Range: bytes=10-19"))
        expected = HUNDRED[:10] + b"abcdefghij" + HUNDRED[20:]
        self.assertEqual(expected, self.s.file("admin/d/r"))
        for data, header, status in ((b"abcdefghijk", "Range: bytes=10-19", 400),
                                     (b"ab", "Range: items=1-2", 400),
                                     (b"abcdefghij", "Range: bytes=", 416)):
            self.assertEqual(status, self.s.put("/admin/d/r", data, header), header)
            self.assertEqual(expected, self.s.file("admin/d/r"))
        self.assertTrue(self.s.serves())

    def test_archives_unpack_and_hostile_ones_store_nothing(self):
        tree = make_zip({"u/": b"", "u/e/f": b"deep"})
        self.assertEqual(201, self.s.put("/admin/d/t.zip", tree, "x-unarchive: 1"))
        self.assertEqual(b"deep", self.s.file("admin/d/u/e/f"))
        self.assertIsNone(self.s.file("admin/d/t.zip"))
        before = self.s.tree("/")
        for hostile in (make_zip({"ok": b"1", "../x": b"2"}), make_zip({"ok": b"1", "/x": b"2"}),
                        make_zip({"ok": b"1", "a\\..\\..\\x": b"2"}),
                        make_zip({"ok": b"1"}, links={"l": "/etc/passwd"})):
            self.assertEqual(403, self.s.put("/admin/d/h.zip", hostile, "x-unarchive: 1"))
            self.assertEqual(before, self.s.tree("/"))
        self.assertTrue(wait_for(self.s.staging_empty, 10))

    def test_unpacks_past_the_path_bound_or_out_of_inodes_leave_nothing(self):
        before = self.s.tree("/")
        # One member whose path passes what a request may name: refused
        # before the first of its folders is made.
        self.assertEqual(414, self.s.put("/admin/d/c.zip", make_zip({"a/" * 2100 + "f": b"deep"}),
                                         "x-unarchive: 1"))
        self.assertEqual(before, self.s.tree("/"))
        if not self.s.tmpfs:
            self.skipTest("no tmpfs: not root, or the mount failed")
        www = os.path.join(self.s.small, "www")
        kept = sorted(os.listdir(www))
        disk = os.statvfs(self.s.small)
        used = disk.f_files - disk.f_ffree
        # Room for the staged archive and member and a few of the chain's
        # thirty folders.
        subprocess.run(["mount", "-o", "remount,nr_inodes=%d" % (used + 8), self.s.small],
                       check=True)
        try:
            status = self.s.put("/small/i.zip", make_zip({"b/" * 30 + "f": b"x"}),
                                "x-unarchive: 1")
        finally:
            subprocess.run(["mount", "-o", "remount,nr_inodes=%d" % disk.f_files, self.s.small],
                           check=True)
        self.assertEqual(507, status, self.s.host.output()[-3000:])
        self.assertEqual(kept, sorted(os.listdir(www)))
        self.assertTrue(wait_for(self.s.staging_empty, 20))
        self.assertTrue(self.s.serves())

    def test_unpack_work_grows_with_the_archive_not_its_depth_squared(self):
        counts = {}
        walked = {}
        # The host's first unpack makes fewer calls than each one after it:
        # one untraced beforehand, so that both depths are counted alike.
        self.assertEqual(201, self.s.put("/admin/d/k.zip", make_zip({"x/x/f": b"warm"}),
                                         "x-unarchive: 1"))
        remove(os.path.join(self.s.www, "admin", "d", "x"))
        # Deep enough that one walk of the folders above each folder made
        # (a chain opened from the root for every folder, or each folder
        # made by its whole path) outgrows the bound many times over; each
        # traced call stops the host twice, so no deeper.
        for depth in (200, 800):
            archive = make_zip({"x/" * depth + "f": b"deep"})
            calls, names, status = path_work_during(
                self.s.host.proc.pid,
                lambda: self.s.put("/admin/d/k%d.zip" % depth, archive, "x-unarchive: 1"))
            self.assertEqual(201, status)
            self.assertEqual(b"deep", self.s.file("admin/d/" + "x/" * depth + "f"))
            counts[depth] = calls
            walked[depth] = names
            # Too deep for Python's own removal of the test's folder.
            subprocess.run(["rm", "-rf", os.path.join(self.s.www, "admin", "d", "x")], check=True)
        print("path calls of an unpack of one member: %s, names the kernel walked: %s"
              % (counts, walked))
        # Four times the depth: about four times the calls and the names;
        # one walk of the folders above each folder made would be sixteen.
        self.assertLess(counts[800], 6 * counts[200], counts)
        # The names are counted exactly and what a member costs whatever its
        # depth only lowers their ratio below four: at these depths the
        # bound is tight enough that a walk of a fifth of the folders above
        # each folder made (the chain ended every few folders and opened
        # again from the root) already goes past it.
        self.assertLess(walked[800], 5 * walked[200], walked)

    def test_an_unpack_failing_at_any_call_leaves_all_new_or_all_old(self):
        self.step_rows("/admin/d/", os.path.join(self.s.www, "admin", "d"), self.s.staging)

    def test_each_step_failing_with_staging_elsewhere_on_the_disk_or_off_it(self):
        if not self.s.layouts:
            self.skipTest("no tmpfs or bind mounts: not root, or a mount failed")
        for name, (folder, staging) in LAYOUTS.items():
            with self.subTest(layout=name):
                self.step_rows("/%s/" % name, os.path.join(self.s.data, folder),
                               os.path.join(self.s.data, staging))

    @staticmethod
    def old_pair(folder):
        """`folder` again, holding a.txt and b.txt, "old a" and "old b"."""
        remove(folder)
        os.makedirs(folder)
        for name in ("a", "b"):
            with open(os.path.join(folder, name + ".txt"), "wb") as f:
                f.write(b"old " + name.encode())

    def step_rows(self, url, storage, staging):
        """Each call kind of an unpack's commit into the storage at `url`
        (its folder `storage`, its staging folder `staging`) fails at each
        step in turn: a 2xx leaves every member new, an error every path
        as it was, and nothing hidden is left either way."""
        folder = os.path.join(storage, "u")
        archive = make_zip({"u/a.txt": b"new a", "u/ex/": b"", "u/ex/new.txt": b"new",
                            "u/b.txt": b"new b"})
        # Also the writes of the staged members and of the records the
        # unpack keeps of them on disk, and the records' reading back.
        kinds = CHANGE_CALLS + ("write", "pread64")

        def prepare():
            self.old_pair(folder)
            return self.tree(folder), self.contents(folder)

        def hidden():
            return [name for _, dirs, files in os.walk(folder) for name in dirs + files
                    if name.startswith(".")]

        def staging_empty():
            return not os.listdir(staging) and self.s.staging_empty()

        def unpack():
            return self.s.send(url + "k.zip", archive, "x-unarchive: 1")

        before = prepare()
        status, counts = calls_by_kind(self.s.host.proc.pid, kinds, unpack)
        self.assertEqual(201, status)
        after = self.tree(folder), self.contents(folder)
        self.assertEqual((["a.txt", "b.txt", "ex", "ex/new.txt"], {"a.txt": b"new a",
                                                                   "b.txt": b"new b",
                                                                   "ex/new.txt": b"new"}),
                         after)
        def shown():
            """The tree and the contents a client can reach: no hidden name."""
            tree, contents = self.tree(folder), self.contents(folder)
            return ([path for path in tree if not HIDDEN.search(path)],
                    {path: data for path, data in contents.items() if not HIDDEN.search(path)})

        rows = [(kind, step) for kind in kinds for step in range(1, counts[kind] + 1)]
        self.assertTrue(rows)
        left_aside = None
        for kind, step in rows:
            with self.subTest(call=kind, step=step):
                prepare()
                status = call_failing(self.s.host.proc.pid, kind, step, unpack)
                if 200 <= status < 300:
                    self.assertEqual(after, shown())
                    # A failed removal of what is no longer needed (a
                    # record, a moved staging file, a replaced member set
                    # aside beside itself when the staging lies on another
                    # file system) leaves it, hidden from every client, for
                    # the next start to settle; the following rows start
                    # without.
                    left = hidden()
                    self.assertEqual([], [name for name in left if not ASIDE.search(name)])
                    if left and not left_aside:
                        left_aside = kind, step
                    for name in os.listdir(staging):
                        remove(os.path.join(staging, name))
                    for root, dirs, _ in os.walk(folder):
                        for name in [name for name in dirs if ASIDE.search(name)]:
                            remove(os.path.join(root, name))
                else:
                    self.assertEqual(before, (self.tree(folder), self.contents(folder)), status)
                    self.assertTrue(wait_for(staging_empty, 10))
                    self.assertEqual([], hidden())
        print("unpack rows at %s, each call failed in turn: %d (%s)" % (url, len(rows), counts))
        if left_aside:
            # What such a row leaves, the next start settles.
            prepare()
            self.assertEqual(201, call_failing(self.s.host.proc.pid, *left_aside, unpack))
            self.s.restart()
            self.assertEqual((after, []), ((self.tree(folder), self.contents(folder)), hidden()))
        self.assertTrue(self.s.serves())

    def test_an_unlock_committing_an_unpack_failing_at_any_call_keeps_what_is_left(self):
        """Each call kind of the UNLOCK that commits an unpack made in a
        transaction lock fails at each step in turn. The lock's commit goes
        change by change, and the unpack is one change of it, made whole or
        not at all: a 2xx leaves every member new; an error leaves every
        member old or every one new, nothing hidden, and the lock with what
        it did not make, which a second UNLOCK that commits makes."""
        folder = os.path.join(self.s.www, "admin", "d", "u")
        archive = make_zip({"u/a.txt": b"new a", "u/ex/": b"", "u/ex/new.txt": b"new",
                            "u/b.txt": b"new b"})
        new = {"a.txt": b"new a", "b.txt": b"new b", "ex/new.txt": b"new"}
        lock = "/admin/d/lock.txt"

        def prepare():
            """The old members, and the token of a lock holding the unpack."""
            self.old_pair(folder)
            token = self.s.transaction_lock(lock)
            self.assertTrue(token)
            self.assertEqual(201, self.s.put("/admin/d/k.zip", archive, "x-unarchive: 1",
                                             "If: <%s> (<%s>)" % (lock, token)))
            return token

        token = prepare()
        status, counts = calls_by_kind(self.s.host.proc.pid, CHANGE_CALLS,
                                       lambda: self.s.unlock_committing(lock, token))
        self.assertEqual(204, status)
        self.assertEqual(new, self.contents(folder))
        rows = [(kind, step) for kind in CHANGE_CALLS for step in range(1, counts[kind] + 1)]
        self.assertTrue(rows)
        failed = 0
        for kind, step in rows:
            with self.subTest(call=kind, step=step):
                token = prepare()
                status = call_failing(self.s.host.proc.pid, kind, step,
                                      lambda: self.s.unlock_committing(lock, token))
                contents = self.contents(folder)
                if 200 <= status < 300:
                    self.assertEqual(new, {path: data for path, data in contents.items()
                                           if not HIDDEN.search(path)})
                    # A removal that failed once its change was made leaves
                    # what it removed (a set-aside, a staging file), hidden
                    # from every client, for the next start to settle (as
                    # the unpack's step rows show); the next row starts
                    # without.
                    self.assertEqual([], [path for path in contents
                                          if HIDDEN.search(path) and not ASIDE.search(path)])
                    for name in os.listdir(self.s.staging):
                        remove(os.path.join(self.s.staging, name))
                else:
                    failed += 1
                    self.assertEqual([], [path for path in contents if HIDDEN.search(path)])
                    members = tuple(contents.get(name) for name in sorted(new))
                    self.assertIn(members, ((b"old a", b"old b", None),
                                            tuple(new[name] for name in sorted(new))))
                    self.assertEqual(204, self.s.unlock_committing(lock, token))
                    self.assertEqual(new, self.contents(folder))
                self.assertTrue(wait_for(self.s.staging_empty, 10))
        print("UNLOCK rows, each call failed in turn: %d, %d answered an error (%s)"
              % (len(rows), failed, counts))
        self.assertTrue(self.s.serves())

    def test_a_folder_of_the_chain_swapped_for_a_link_changes_nothing_outside(self):
        """A local process swaps the deepest folder of an unpack's chain for
        a link to its like outside the storage (empty folders of the same
        names) while the host is stopped right after each call that opens or
        makes something there, the commit going through or failing at its
        last placement: nothing outside is made or removed, and with the
        swap undone, a 2xx shows every member, an error none."""
        base = os.path.join(self.s.www, "admin", "d", "l")
        moved = os.path.join(self.s.www, "admin", "d", "moved")
        outside = os.path.join(self.s.data, "out")
        chain = ["", "c1", "c1/c2", "c1/c2/c3"]
        members = {"c1/c2/c3/f.txt": b"deep", "c1/g.txt": b"g"}
        archive = make_zip(members)
        opening = ("openat", "openat2", "mkdir", "mkdirat")
        placing = ("rename", "renameat", "renameat2")

        def at(root, folder):
            return os.path.join(root, folder) if folder else root

        def prepare():
            for folder in (base, moved, outside):
                remove(folder)
            os.makedirs(base)
            os.makedirs(at(outside, chain[-1]))
            with open(os.path.join(outside, "keep"), "wb") as f:
                f.write(b"keep")
            return self.tree(outside), self.contents(outside)

        def swap():
            """The deepest folder of the chain there now, swapped."""
            folder = next(folder for folder in reversed(chain) if os.path.isdir(at(base, folder)))
            os.rename(at(base, folder), moved)
            os.symlink(at(outside, folder), at(base, folder))
            return folder

        def unswap(folder):
            self.assertTrue(os.path.islink(at(base, folder)), folder)
            os.unlink(at(base, folder))
            os.rename(moved, at(base, folder))

        def unpack():
            return self.s.send("/admin/d/l/k.zip", archive, "x-unarchive: 1")

        def hidden():
            return [name for _, dirs, files in os.walk(base) for name in dirs + files
                    if name.startswith(".")]

        outside_before = prepare()
        # Its path as given, as the kernel names it, and below the
        # storage's root (a folder opened from there).
        native = (base, os.path.realpath(base), '"%s' % os.path.relpath(base, self.s.www))
        status, calls = served_calls(self.s.host.proc.pid, opening + placing, unpack)
        self.assertEqual(201, status)
        self.assertEqual(members, self.contents(base))
        # Each call that names the unpack's folder or one below it.
        steps = [(kind, step) for kind, step, call in calls
                 if any(path in call for path in native)]
        last = [(kind, step) for kind, step in steps if kind in placing][-1]
        failing = "%s:error=EIO:when=%d" % last
        prepare()
        status = call_failing(self.s.host.proc.pid, last[0], last[1], unpack)
        self.assertFalse(200 <= status < 300, status)
        self.assertEqual({}, self.contents(base))
        rows = [(kind, step, fail) for kind, step in steps if kind in opening
                for fail in (False, True)]
        for kind, step, fail in rows:
            with self.subTest(call=kind, step=step, failing=fail):
                prepare()
                status, swapped = call_paused(self.s.host.proc.pid, kind, step, unpack, swap,
                                              inject=[failing] if fail else [])
                self.assertEqual(outside_before, (self.tree(outside), self.contents(outside)))
                # What of the archive a client reaches there, the link in place.
                shown = {path: data for path, data in self.contents(base).items()
                         if path in members}
                if swapped is not None:
                    unswap(swapped)
                if 200 <= status < 300:
                    self.assertEqual(members, self.contents(base))
                else:
                    self.assertEqual({}, shown, status)
                    # A member placed before the swap stays only in the
                    # folder the local process took away, which the undo
                    # never reaches through the link.
                    self.assertEqual([], [path for path in self.contents(base)
                                          if swapped is None or swapped and
                                          not path.startswith(swapped + "/")])
                self.assertTrue(wait_for(self.s.staging_empty, 10))
                self.assertEqual([], hidden())
        print("link rows of an unpack, the host stopped after each call of its chain: %d"
              % len(rows))

        # Right after a folder of the chain is made, before the chain opens
        # it: its like outside holds nothing below it, so a chain that went
        # on through the link would make its next folder out there.
        below = {}

        def swap_leaving_nothing_below():
            folder = swap()
            like = at(outside, folder)
            for name in os.listdir(like):
                if os.path.isdir(os.path.join(like, name)):
                    remove(os.path.join(like, name))
            below["outside"] = (self.tree(outside), self.contents(outside))
            return folder

        made = [(kind, step) for kind, step in steps if kind in ("mkdir", "mkdirat")]
        for kind, step in made:
            with self.subTest(call=kind, step=step, outside="nothing below the link"):
                prepare()
                below.clear()
                status, swapped = call_paused(self.s.host.proc.pid, kind, step, unpack,
                                              swap_leaving_nothing_below)
                if swapped is not None:
                    self.assertEqual(below["outside"], (self.tree(outside), self.contents(outside)))
                    unswap(swapped)
                if 200 <= status < 300:
                    self.assertEqual(members, self.contents(base))
                self.assertTrue(wait_for(self.s.staging_empty, 10))
                self.assertEqual([], hidden())
        self.assertTrue(made, "no folder of the chain was made")
        self.assertTrue(self.s.serves())

    @staticmethod
    def tree(folder):
        """Every path below `folder`, relative to it."""
        found = []
        for root, dirs, files in os.walk(folder):
            found += [os.path.relpath(os.path.join(root, n), folder) for n in dirs + files]
        return sorted(found)

    @staticmethod
    def contents(folder):
        found = {}
        for root, _, files in os.walk(folder):
            for name in files:
                with open(os.path.join(root, name), "rb") as f:
                    found[os.path.relpath(os.path.join(root, name), folder)] = f.read()
        return found

    def old_members(self, folder, names):
        """`folder` again, holding "old" at each of `names` (below /admin/d/)."""
        remove(folder)
        for name in names:
            member = os.path.join(self.s.www, "admin", "d", name)
            os.makedirs(os.path.dirname(member), exist_ok=True)
            with open(member, "wb") as f:
                f.write(b"old")

    def test_an_unpack_killed_while_staging_or_committing_leaves_each_path_old_or_new(self):
        """The host is killed while an unpack over old members stages them
        (the members wait in a folder of the request's own in the staging
        folder) or while its commit places them, then started again: each
        member is old or new, whole (staging: all old), nothing hidden is
        left in the storage and nothing at all in the staging folder; and
        two unpacks at once each land whole, their staging apart."""
        folder = os.path.join(self.s.www, "admin", "d", "k")
        names = ["k/%d/f%d" % (i // 20, i) for i in range(60)]
        archive = make_zip({name: b"new" for name in names})
        # Its folders exist: the one folder made before the commit is the
        # spool's, as the staging begins.
        for kind, step, committing in (("mkdir", 1, False), ("renameat", 30, True)):
            with self.subTest(kind=kind, step=step):
                self.old_members(folder, names)

                def kill():
                    spooled = any(os.path.isdir(os.path.join(self.s.staging, name))
                                  for name in os.listdir(self.s.staging))
                    self.s.host.proc.kill()
                    return spooled

                _, spooled = call_paused(self.s.host.proc.pid, kind, step,
                                         lambda: self.s.send("/admin/d/k.zip", archive,
                                                            "x-unarchive: 1"), kill)
                self.s.restart()
                self.assertTrue(spooled)
                contents = self.contents(folder)
                self.assertEqual(sorted(name[2:] for name in names), sorted(contents))
                self.assertLessEqual(set(contents.values()),
                                     {b"old", b"new"} if committing else {b"old"})
                self.assertEqual([], [path for path in self.s.tree("/admin/d/k")
                                      if HIDDEN.search(path)])
                self.assertEqual([], os.listdir(self.s.staging))
        answers = {}

        def unpack(name):
            answers[name] = self.s.put("/admin/d/%s.zip" % name,
                                       make_zip({"%s/%d" % (name, i): b"x" for i in range(200)}),
                                       "x-unarchive: 1")

        both = [threading.Thread(target=unpack, args=(name,)) for name in ("p", "q")]
        for thread in both:
            thread.start()
        for thread in both:
            thread.join()
        self.assertEqual({"p": 201, "q": 201}, answers)
        for name in ("p", "q"):
            self.assertEqual(200, len(self.contents(os.path.join(self.s.www, "admin", "d", name))))
        self.assertTrue(wait_for(self.s.staging_empty, 10))

    def test_an_unpack_in_a_lock_killed_while_its_unlock_commits_leaves_each_path_old_or_new(self):
        """An unpack over old members in a transaction lock, the host killed
        while the UNLOCK that commits it places them, then started again:
        each member is old or new, whole, nothing hidden is left in the
        storage and nothing at all in the staging folder. Also when the lock
        deleted a member's path before the unpack: the old file waits aside
        until the member lands, so the path is never left empty."""
        folder = os.path.join(self.s.www, "admin", "d", "kl")
        names = ["kl/%d/f%d" % (i // 20, i) for i in range(60)]
        archive = make_zip({name: b"new" for name in names})
        # (call paused, which one, a member's path deleted in the lock first)
        for kind, step, deleted in (("renameat", 1, None), ("renameat", 30, None),
                                    ("fsync", 20, None), ("renameat", 30, names[-1])):
            with self.subTest(kind=kind, step=step, deleted=deleted):
                self.old_members(folder, names)
                token = self.s.transaction_lock("/admin/d/lock.txt")
                self.assertTrue(token)
                if deleted:
                    self.assertEqual(204, self.s.curl(
                        *AUTH, "-X", "DELETE", "-H", "If: </admin/d/lock.txt> (<%s>)" % token,
                        self.s.url("/admin/d/" + deleted)))
                self.assertEqual(201, self.s.put("/admin/d/kl.zip", archive, "x-unarchive: 1",
                                                 "If: </admin/d/lock.txt> (<%s>)" % token))
                self.assertEqual({b"old"}, set(self.contents(folder).values()))

                def kill():
                    self.s.host.proc.kill()
                    return True

                _, killed = call_paused(self.s.host.proc.pid, kind, step,
                                        lambda: self.s.unlock_committing("/admin/d/lock.txt",
                                                                         token), kill)
                self.s.restart()
                self.assertTrue(killed)
                contents = self.contents(folder)
                self.assertEqual(sorted(name[3:] for name in names), sorted(contents))
                self.assertLessEqual(set(contents.values()), {b"old", b"new"})
                self.assertEqual([], [path for path in self.s.tree("/admin/d/kl")
                                      if HIDDEN.search(path)])
                self.assertEqual([], os.listdir(self.s.staging))

    def test_anonymous_put_is_refused(self):
        self.assertEqual(403, self.s.put("/pub/f", b"anonymous", auth=False))
        self.assertIsNone(self.s.file("pub/f"))
        self.assertEqual(401, self.s.put("/admin/d/anon", b"x", auth=False))

    def test_half_sent_put_keeps_the_old_file(self):
        self.assertEqual(201, self.s.put("/admin/d/half", HUNDRED))
        # Longer than a request may be: a shorter body is gathered before
        # the PUT begins, and one that never ends never reaches the file.
        half = 1 << 20

        with connect(self.s.port) as sock:
            sock.sendall(b"PUT /admin/d/half HTTP/1.1\r\nHost: h\r\n"
                         b"Authorization: Basic YWRtaW46cHc=\r\n"
                         b"Content-Length: %d\r\n\r\n" % (2 * half) + b"x" * half)
            # The server is writing when the client goes.
            self.assertTrue(wait_for(lambda: not self.s.staging_empty(), 20))
        self.assertTrue(wait_for(self.s.staging_empty, 20))
        self.assertTrue(self.s.serves())
        self.assertEqual(HUNDRED, self.s.file("admin/d/half"))

    def test_full_storage_keeps_the_old_file(self):
        if not self.s.tmpfs:
            self.skipTest("no tmpfs: not root, or the mount failed")
        old = os.urandom(300 << 10)
        with open(os.path.join(self.s.small, "www", "f"), "wb") as f:
            f.write(old)
        big = os.urandom(900 << 10)
        # Announced: refused before the body is read. Chunked: the storage
        # fills up while it is written.
        self.assertEqual(507, self.s.put("/small/f", big))
        with tempfile.NamedTemporaryFile() as body:
            body.write(big)
            body.flush()
            status = self.s.curl(*AUTH, "-H", "Transfer-Encoding: chunked", "-T", body.name,
                                 self.s.url("/small/f"))
        self.assertEqual(507, status, self.s.host.output()[-3000:])
        # A small archive that unpacks to more than the storage holds.
        bomb = make_zip({"zeros": bytes(900 << 10)})
        self.assertLess(len(bomb), 64 << 10)
        self.assertEqual(507, self.s.put("/small/z.zip", bomb, "x-unarchive: 1"))
        self.assertEqual(["f"],
                         sorted(os.listdir(os.path.join(self.s.small, "www"))))
        self.assertTrue(wait_for(self.s.staging_empty, 20))
        with open(os.path.join(self.s.small, "www", "f"), "rb") as f:
            self.assertEqual(old, f.read())
        self.assertTrue(self.s.serves())


if __name__ == "__main__":
    run_tests(verbosity=2)
