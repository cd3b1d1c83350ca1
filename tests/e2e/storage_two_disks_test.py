"""The storage end to end as a device with two disks has it: the web folder
(data/www) on one tmpfs with its staging folder (data/www-tmp) on a tmpfs of
its own, and a second storage (sd/www at /dav/sd/, staging in sd/tmp) on a
third. Two requests that change one name at once, files and folders, each
answered as if one came after the other; a sync the disk fails fails the
change; a move across disks makes its destination durable before the
source's removal; nothing a change hides is left after the next start.

The tmpfs are mounted in a private mount namespace (privatemounts); the
test is skipped where that cannot be had (it needs root). Syncs are failed
and traced with strace attached to the host."""
import base64
import http.client
import os
import random
import re
import shutil
import subprocess
import sys
import threading
import time
import unittest

from privatemounts import MountsOwner, can_have_private_mounts, fill_up, run_in_private_namespace
from vemtohost import ANSWER_TIMEOUT, READ_ONLY_BELOW_PREFS, RunTreeHost, Strace, tree_state

HOST, NETSERVER, HTTPENGINE = sys.argv[1:4]

AUTH = {"Authorization": "Basic " + base64.b64encode(b"admin:pw").decode()}
SD = "vemto.webserver.io.mount-points.sd."
RUNS = 12
FILES = 300
LOCK = ('<?xml version="1.0"?><D:lockinfo xmlns:D="DAV:"><D:lockscope><D:exclusive/>'
        '</D:lockscope><D:locktype><D:transaction/></D:locktype><D:owner>me</D:owner>'
        '</D:lockinfo>')
COMMIT = ('<D:transactioninfo xmlns:D="DAV:"><D:transactionstatus><D:commit/>'
          '</D:transactionstatus></D:transactioninfo>')


class TwoDisksHost(MountsOwner, RunTreeHost):
    """The host over data/www ("/", the web folder) and sd/www ("/dav/sd/"),
    "/dav" behind Basic admin:pw."""

    def __init__(self, prefs=None):
        super().__init__(HOST, [os.path.abspath(m) for m in (NETSERVER, HTTPENGINE)], dict({
            "vemto.webserver.providers.http.authenticator": "@vemto/httpd/basicauthenticator;1",
            "vemto.webserver.realm": "R",
            "vemto.webserver.username": "admin",
            "vemto.webserver.password": "pw",
            "vemto.webserver.auth-domains": "/dav",
            SD + "contract-id": "@vemto/webserver/fileioprovider;1",
            SD + "base-uri": "file:///sd/www/",
            SD + "temporary-directory": "file:///sd/tmp/",
            SD + "mount-point": "/dav/sd/",
            SD + "can-read": True,
            SD + "can-write": True,
            SD + "priority": 10,
        }, **(prefs or {})))
        root = self.tmp.name
        self.www = os.path.join(root, "data", "www")
        self.staging = os.path.join(root, "data", "www-tmp")
        self.sd = os.path.join(root, "sd")
        self.mount([(self.www, "96m"), (self.staging, "48m"), (self.sd, "96m")])
        for folder in ("dav", os.path.join(self.sd, "www"), os.path.join(self.sd, "tmp")):
            os.makedirs(os.path.join(self.www, folder), exist_ok=True)

    def disk(self, path):
        """The file or folder of a request path."""
        for storage in ("/dav/sd/", "/dav/alias/"):
            if path.startswith(storage):
                return os.path.join(self.sd, "www", path[len(storage):])
        return os.path.join(self.www, path.lstrip("/"))

    def state(self, path):
        path = self.disk(path)
        if os.path.isfile(path):
            with open(path, "rb") as f:
                return f.read()
        return tree_state(path)

    def write(self, path, data):
        path = self.disk(path)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)

    def fill(self, path, body, files=FILES):
        """A folder of `files` files in ten subfolders, each file `body`
        repeated to a length of its own."""
        shutil.rmtree(self.disk(path), ignore_errors=True)
        for i in range(files):
            self.write("%s/%02d/%03d" % (path.rstrip("/"), i % 10, i),
                       (body * (2048 // len(body) + 1))[:2048 - i])

    def remove(self, path):
        path = self.disk(path)
        if os.path.isdir(path):
            shutil.rmtree(path)
        elif os.path.exists(path):
            os.remove(path)

    def request(self, method, path, headers=None, body=None):
        conn = http.client.HTTPConnection("::1", self.port, timeout=ANSWER_TIMEOUT)
        try:
            conn.request(method, path, body=body, headers=dict(AUTH, **(headers or {})))
            response = conn.getresponse()
            return response.status, {k.lower(): v for k, v in response.getheaders()}, \
                response.read()
        finally:
            conn.close()

    def status(self, method, path, headers=None, body=None):
        return self.request(method, path, headers, body)[0]

    def together(self, requests):
        """The statuses of `requests` ((method, path, headers, body) each),
        sent at once."""
        statuses = [None] * len(requests)
        ready = threading.Barrier(len(requests))

        def send(index, method, path, headers, body):
            ready.wait()
            statuses[index] = self.status(method, path, headers, body)

        threads = [threading.Thread(target=send, args=(i,) + request)
                   for i, request in enumerate(requests)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        return statuses

    def leftovers(self):
        """What changes left behind: hidden names in either storage, anything
        in a staging folder."""
        hidden = []
        for top in (self.www, os.path.join(self.sd, "www")):
            for folder, dirs, files in os.walk(top):
                hidden += [os.path.join(folder, n) for n in dirs + files if n.startswith(".")]
        return hidden + os.listdir(self.staging) + os.listdir(os.path.join(self.sd, "tmp"))


def one_after_the_other(test, server, method, sources, destination, statuses, states):
    """Checks two changes of one destination (a request path of it) as if
    one had come after the other: a new destination is made by the first
    (201) and replaced by the second (204), which holds its content; a
    replaced one answers 204 twice and holds one of them, never a mix. A
    MOVE's source is gone, a COPY's as it was."""
    old = states["destination"]
    test.assertTrue(all(200 <= s < 300 for s in statuses), statuses)
    if old is None:
        test.assertEqual([201, 204], sorted(statuses))
        test.assertEqual(states[sources[statuses.index(204)]], server.state(destination))
    else:
        test.assertEqual([204, 204], statuses)
        test.assertIn(server.state(destination), [states[s] for s in sources])
    for source in sources:
        test.assertEqual(None if method == "MOVE" else states[source], server.state(source))


class SharedHost(unittest.TestCase):
    """One host for all the tests of a class."""

    @classmethod
    def setUpClass(cls):
        cls.server = TwoDisksHost().__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.server.__exit__(None, None, None)


@unittest.skipUnless(can_have_private_mounts(), "needs root and a private mount namespace")
class OneNameTwoChanges(SharedHost):
    """Two requests that change one name at once, RUNS times each: files and
    folders of FILES files, moved and copied across the disks or within the
    web folder (staged on its own disk), and files put."""

    # Each row: the method, the two sources, the request path each takes
    # its source to (both naming one file or folder on the disk), whether
    # the sources are folders and whether the destination is there before.
    TRANSFERS = {
        "moves across the disks": [
            ("MOVE", ["/dav/m/f1", "/dav/m/f2"], ["/dav/sd/m-file"] * 2, False, False),
            ("MOVE", ["/dav/m/d1/", "/dav/m/d2/"], ["/dav/sd/m-dir/"] * 2, True, False),
            ("MOVE", ["/dav/m/d1/", "/dav/m/d2/"], ["/dav/sd/m-dir/"] * 2, True, True),
        ],
        "copies across the disks and through staging": [
            ("COPY", ["/dav/c/f1", "/dav/c/f2"], ["/dav/sd/c-file"] * 2, False, True),
            ("COPY", ["/dav/c/d1/", "/dav/c/d2/"], ["/dav/c-dir/"] * 2, True, True),
            ("COPY", ["/dav/c/d1/", "/dav/c/d2/"], ["/dav/sd/c-dir/"] * 2, True, False),
        ],
    }
    # The two request paths of each file put twice at once.
    PUTS = [["/dav/p/file"] * 2, ["/dav/sd/p-file"] * 2]

    def transfer_rows(self, method, sources, destinations, folder, replace):
        server = self.server
        destination = destinations[0]
        for run in range(RUNS):
            with self.subTest(method=method, destinations=destinations, run=run):
                for i, source in enumerate(sources):
                    if folder:
                        server.fill(source, b"source %d " % i)
                    else:
                        server.write(source, b"source %d" % i * (1000 + i))
                server.remove(destination)
                if replace:
                    if folder:
                        server.fill(destination, b"old ", files=FILES // 2)
                    else:
                        server.write(destination, b"old")
                states = {s: server.state(s) for s in sources}
                states["destination"] = server.state(destination)
                statuses = server.together(
                    [(method, s, {"Destination": d}, None) for s, d in zip(sources, destinations)])
                one_after_the_other(self, server, method, sources, destination, statuses,
                                    states)
                self.assertEqual([], server.leftovers())

    def test_moves_across_the_disks(self):
        for row in self.TRANSFERS["moves across the disks"]:
            self.transfer_rows(*row)

    def test_copies_across_the_disks_and_through_staging(self):
        for row in self.TRANSFERS["copies across the disks and through staging"]:
            self.transfer_rows(*row)

    def test_puts_of_one_file(self):
        server = self.server
        bodies = [b"first " * 40000, b"second " * 30000]
        for targets in self.PUTS:
            for run in range(RUNS):
                with self.subTest(targets=targets, run=run):
                    server.write(targets[0], b"old")
                    statuses = server.together([("PUT", target, {}, body)
                                                for target, body in zip(targets, bodies)])
                    self.assertEqual([204, 204], statuses)
                    self.assertIn(server.state(targets[0]), bodies)
                    self.assertEqual([], server.leftovers())


ALIAS = "vemto.webserver.io.mount-points.alias."


class BoundTwiceHost(TwoDisksHost):
    """TwoDisksHost whose second disk is mounted a second time (a bind mount
    at sd-alias), where a third storage ("/dav/alias/") reaches its sd/www.
    `alias_staging`: the mount whose tmp folder that storage stages in."""

    def __init__(self, alias_staging="sd-alias"):
        super().__init__({
            ALIAS + "contract-id": "@vemto/webserver/fileioprovider;1",
            ALIAS + "base-uri": "file:///sd-alias/www/",
            ALIAS + "temporary-directory": "file:///%s/tmp/" % alias_staging,
            ALIAS + "mount-point": "/dav/alias/",
            ALIAS + "can-read": True,
            ALIAS + "can-write": True,
            ALIAS + "priority": 10,
        })
        alias = os.path.join(self.tmp.name, "sd-alias")
        os.makedirs(alias)
        try:
            subprocess.run(["mount", "--bind", self.sd, alias], check=True, capture_output=True)
        except BaseException:
            self.unmount()
            raise
        self.mounts.append(alias)


@unittest.skipUnless(can_have_private_mounts(), "needs root and a private mount namespace")
class OneFolderTwoStorages(OneNameTwoChanges):
    """Two requests that change one file or folder at once through two
    storages over it (one of them through a second mount of its disk):
    held against each other as one name is."""

    TRANSFERS = {
        "moves across the disks": [
            ("MOVE", ["/dav/m/f1", "/dav/m/f2"], ["/dav/sd/b-file", "/dav/alias/b-file"], False,
             False),
            ("MOVE", ["/dav/m/d1/", "/dav/m/d2/"], ["/dav/sd/b-dir/", "/dav/alias/b-dir/"], True,
             True),
        ],
        "copies across the disks and through staging": [
            ("COPY", ["/dav/c/d1/", "/dav/c/d2/"], ["/dav/sd/b-copy/", "/dav/alias/b-copy/"],
             True, False),
        ],
    }
    PUTS = [["/dav/sd/b-put", "/dav/alias/b-put"]]

    @classmethod
    def setUpClass(cls):
        cls.server = BoundTwiceHost().__enter__()


@unittest.skipUnless(can_have_private_mounts(), "needs root and a private mount namespace")
class BetweenTwoMountsOfOneDisk(unittest.TestCase):
    """MOVE, COPY and DELETE between the two storages over one disk reached
    through two mounts of it, the alias staging on the other mount: a
    rename refuses to cross mounts though the disk is one, and each change
    is still made whole, with nothing left behind."""

    def test_changes_between_the_mounts(self):
        with BoundTwiceHost(alias_staging="sd") as server:
            rows = [
                # method, source, destination, folder, destination there before
                ("MOVE", "/dav/sd/x/file", "/dav/alias/y/file", False, False),
                ("MOVE", "/dav/sd/x/file", "/dav/alias/y/file", False, True),
                ("MOVE", "/dav/alias/x/dir/", "/dav/sd/y/dir/", True, True),
                ("COPY", "/dav/sd/x/dir/", "/dav/alias/y/dir/", True, False),
                ("COPY", "/dav/alias/x/file", "/dav/sd/y/file", False, True),
                ("DELETE", "/dav/alias/x/dir/", None, True, False),
                ("DELETE", "/dav/alias/x/file", None, False, False),
            ]
            for method, source, destination, folder, replace in rows:
                with self.subTest(method=method, source=source, destination=destination,
                                  replace=replace):
                    for path in ("/dav/sd/x/", "/dav/sd/y/"):
                        server.remove(path)
                        os.makedirs(server.disk(path))
                    if folder:
                        server.fill(source, b"source ", files=20)
                    else:
                        server.write(source, b"source")
                    if replace:
                        if folder:
                            server.fill(destination, b"old ", files=10)
                        else:
                            server.write(destination, b"old")
                    before = server.state(source)
                    headers = {"Destination": destination} if destination else {}
                    expected = 204 if method == "DELETE" or replace else 201
                    self.assertEqual(expected, server.status(method, source, headers))
                    if destination:
                        self.assertEqual(before, server.state(destination))
                    self.assertEqual(before if method == "COPY" else None, server.state(source))
                    self.assertEqual([], server.leftovers())


def traced_calls(output):
    """The lines of an strace output file."""
    with open(output, encoding="utf-8", errors="replace") as f:
        return f.read().splitlines()


@unittest.skipUnless(can_have_private_mounts() and shutil.which("strace"),
                     "needs root, a private mount namespace and strace")
class FailedSyncs(SharedHost):
    """Every change whose syncs the disk fails answers a server failure, and
    the tree stays as it was; a storage turned read-only answers 500, not a
    refusal."""

    def prepare(self):
        server = self.server
        for path in ("/dav/s/", "/dav/sd/s/"):
            server.remove(path)
        server.write("/dav/s/file", b"old")
        server.write("/dav/s/src", b"source")
        server.fill("/dav/s/dir/", b"dir ", files=20)
        server.fill("/dav/s/other/", b"other ", files=20)
        server.write("/dav/sd/s/file", b"old sd")

    def test_each_change_answers_5xx(self):
        server = self.server
        rows = [
            ("PUT", "/dav/s/file", {}, b"new"),
            ("PUT", "/dav/s/new", {}, b"new"),
            ("PUT", "/dav/sd/s/file", {}, b"new"),
            ("DELETE", "/dav/s/file", {}, None),
            ("DELETE", "/dav/s/dir/", {}, None),
            ("MKCOL", "/dav/s/made/", {}, None),
            ("COPY", "/dav/s/src", {"Destination": "/dav/s/file"}, None),
            ("COPY", "/dav/s/dir/", {"Destination": "/dav/s/other/"}, None),
            ("COPY", "/dav/s/src", {"Destination": "/dav/sd/s/file"}, None),
            ("MOVE", "/dav/s/src", {"Destination": "/dav/s/file"}, None),
            ("MOVE", "/dav/s/dir/", {"Destination": "/dav/s/other/"}, None),
            ("MOVE", "/dav/s/src", {"Destination": "/dav/sd/s/file"}, None),
            ("MOVE", "/dav/s/dir/", {"Destination": "/dav/sd/s/dir/"}, None),
        ]
        output = os.path.join(server.tmp.name, "strace.out")
        for method, path, headers, body in rows:
            with self.subTest(method=method, path=path, headers=headers):
                self.prepare()
                before = (tree_state(os.path.join(server.www, "dav", "s")),
                          tree_state(os.path.join(server.sd, "www", "s")))
                with Strace(server.host.proc.pid, output, "fsync,fdatasync",
                            "fsync,fdatasync:error=EIO"):
                    status = server.status(method, path, headers, body)
                self.assertTrue(500 <= status < 600, status)
                self.assertEqual(before, (tree_state(os.path.join(server.www, "dav", "s")),
                                          tree_state(os.path.join(server.sd, "www", "s"))))
                self.assertEqual([], server.leftovers())
        self.assertEqual(201, server.status("PUT", "/dav/s/after", body=b"after"))

    def test_a_read_only_disk_is_a_server_failure(self):
        server = self.server
        self.prepare()
        subprocess.run(["mount", "-o", "remount,ro", server.sd], check=True)
        try:
            for method, path, headers, body in [
                    ("PUT", "/dav/sd/s/file", {}, b"new"),
                    ("DELETE", "/dav/sd/s/file", {}, None),
                    ("MKCOL", "/dav/sd/s/made/", {}, None),
                    ("COPY", "/dav/s/src", {"Destination": "/dav/sd/s/file"}, None),
                    ("MOVE", "/dav/s/src", {"Destination": "/dav/sd/s/new"}, None)]:
                with self.subTest(method=method, path=path):
                    self.assertEqual(500, server.status(method, path, headers, body))
        finally:
            subprocess.run(["mount", "-o", "remount,rw", server.sd], check=True)
        self.assertEqual(b"source", server.state("/dav/s/src"))
        self.assertEqual(b"old sd", server.state("/dav/sd/s/file"))
        self.assertEqual([], server.leftovers())


class OverReadOnlyHost(TwoDisksHost):
    """TwoDisksHost whose web folder lies over a read-only one (data/ro, off
    the tmpfs), as on a device whose factory content cannot change."""

    def __init__(self):
        super().__init__(READ_ONLY_BELOW_PREFS)
        self.ro = os.path.join(self.tmp.name, "data", "ro")

    def write_below(self, path, data):
        path = os.path.join(self.ro, path.lstrip("/"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)

    def shown(self, path):
        """What a GET of `path` answers: its body, or None for 404."""
        status, _, body = self.request("GET", path)
        if status not in (200, 404):
            raise AssertionError("GET %s answered %d" % (path, status))
        return body if status == 200 else None


def inodes_in_use(folder):
    stat = os.statvfs(folder)
    return stat.f_files - stat.f_ffree


@unittest.skipUnless(can_have_private_mounts(), "needs root and a private mount namespace")
class ReadOnlyNamesOnAFullDisk(unittest.TestCase):
    """MOVE and DELETE of names only the read-only layer holds need a
    deletion marker on the writable disk, and a MOVE a copy as well (of a
    folder both layers hold, a copy of its members below): with
    that disk full (no block left, and then no inode left either) each
    answers what it kept. A success hides the source and shows it at the
    destination; a 507 leaves both ends as they were, no marker made."""

    ROWS = [
        # method, source, destination (None: a DELETE), the answer with
        # inodes left (a marker takes no block; a copy into the web folder
        # does); with none left every one is 507.
        ("DELETE", "/dav/f/file", None, 204),
        ("DELETE", "/dav/f/dir/", None, 204),
        ("MOVE", "/dav/f/file", "/dav/f/there", 507),
        ("MOVE", "/dav/f/file", "/dav/sd/f/there", 204),
        ("MOVE", "/dav/f/file", "/dav/sd/f/new", 201),
        ("MOVE", "/dav/f/dir/", "/dav/sd/f/new-dir/", 201),
        # A folder the web folder holds too: its members below are copied
        # into it before it moves, which needs room.
        ("MOVE", "/dav/f/both/", "/dav/sd/f/both/", 507),
    ]

    def prepare(self, server):
        server.remove("/dav/f/")
        server.remove("/dav/sd/f/")
        shutil.rmtree(os.path.join(server.ro, "dav"), ignore_errors=True)
        server.write_below("/dav/f/file", b"below")
        server.write_below("/dav/f/dir/member", b"member below")
        server.write_below("/dav/f/both/member", b"member below")
        server.write("/dav/f/both/own", b"own")
        server.write("/dav/f/there", b"there")
        server.write("/dav/sd/f/there", b"there sd")
        os.makedirs(server.disk("/dav/sd/f/"), exist_ok=True)

    def check_rows(self, server, starved):
        for method, source, destination, with_inodes in self.ROWS:
            with self.subTest(method=method, source=source, destination=destination,
                              inodes_left=not starved):
                self.prepare(server)
                if destination:
                    before = server.shown(destination)
                fill_up(server.www)
                if starved:
                    subprocess.run(["mount", "-o", "remount,nr_inodes=%d" % inodes_in_use(
                        server.www), server.www], check=True, capture_output=True)
                try:
                    headers = {"Destination": destination} if destination else {}
                    status = server.status(method, source, headers)
                finally:
                    subprocess.run(["mount", "-o", "remount,nr_inodes=65536", server.www],
                                   check=True, capture_output=True)
                    os.remove(os.path.join(server.www, "filler"))
                marker = server.disk(source.rstrip("/")) + ".webserverdeleted"
                shown = server.shown(source + "member" if source.endswith("/") else source)
                self.assertEqual(507 if starved else with_inodes, status)
                if status == 507:
                    self.assertIsNotNone(shown)
                    self.assertFalse(os.path.exists(marker))
                    if source.endswith("/"):
                        # No copy of a member below is left in the web folder.
                        self.assertFalse(os.path.exists(server.disk(source + "member")))
                    if destination:
                        self.assertEqual(before, server.shown(destination))
                else:
                    self.assertIsNone(shown)
                    self.assertTrue(os.path.exists(marker))
                    if destination and source.endswith("/"):
                        self.assertEqual(b"member below", server.shown(destination + "member"))
                    elif destination:
                        self.assertEqual(b"below", server.shown(destination))
                self.assertEqual([], server.leftovers())

    def test_moves_and_removals_answer_what_they_kept(self):
        with OverReadOnlyHost() as server:
            for starved in (False, True):
                self.check_rows(server, starved)


@unittest.skipUnless(can_have_private_mounts(), "needs root and a private mount namespace")
class AFolderBothLayersHoldAcrossTheDisks(unittest.TestCase):
    """A folder of the web folder over the read-only one, members in each,
    moved and copied onto the other disk: every member it shows arrives, a
    MOVE leaves none showing at the source, nothing is left behind."""

    def test_move_and_copy_onto_the_other_disk(self):
        shown = {"a": b"a below", "b": b"b above", "s/deep": b"deep below", "s/top": b"top above"}
        with OverReadOnlyHost() as server:
            for method in ("COPY", "MOVE"):
                with self.subTest(method=method):
                    shutil.rmtree(os.path.join(server.ro, "dav"), ignore_errors=True)
                    for path in ("/dav/both/", "/dav/both.webserverdeleted/", "/dav/sd/both/"):
                        server.remove(path)
                    for name, content in (("a", b"a below"), ("b", b"b below"),
                                          ("s/deep", b"deep below")):
                        server.write_below("/dav/both/" + name, content)
                    server.write("/dav/both/b", b"b above")
                    server.write("/dav/both/s/top", b"top above")
                    self.assertEqual(201, server.status(method, "/dav/both/",
                                                        {"Destination": "/dav/sd/both/"}))
                    for name, content in shown.items():
                        self.assertEqual(content, server.shown("/dav/sd/both/" + name))
                        self.assertEqual(content if method == "COPY" else None,
                                         server.shown("/dav/both/" + name))
                    self.assertEqual([], server.leftovers())


def first_index(lines, pattern, start=0):
    for index in range(start, len(lines)):
        if re.search(pattern, lines[index]):
            return index
    raise AssertionError("no call matches %r after line %d:\n%s" % (
        pattern, start, "\n".join(lines)))


@unittest.skipUnless(can_have_private_mounts() and shutil.which("strace"),
                     "needs root, a private mount namespace and strace")
class MoveAcrossTheDisks(unittest.TestCase):
    def test_the_destination_is_durable_before_the_source_goes(self):
        with TwoDisksHost() as server:
            for source, destination, replace in [("/dav/o/file", "/dav/sd/o-file", True),
                                                 ("/dav/o/dir/", "/dav/sd/o-dir/", False)]:
                with self.subTest(source=source):
                    if source.endswith("/"):
                        server.fill(source, b"moved ", files=20)
                    else:
                        server.write(source, b"moved")
                    if replace:
                        server.write(destination, b"old")
                    moved = server.state(source)
                    output = os.path.join(server.tmp.name, "order.out")
                    with Strace(server.host.proc.pid, output, "fsync,rename,renameat,renameat2"):
                        self.assertEqual(204 if replace else 201,
                                         server.status("MOVE", source,
                                                       {"Destination": destination}))
                    self.assertEqual(moved, server.state(destination))
                    self.assertIsNone(tree_state(server.disk(source)))
                    calls = traced_calls(output)
                    dest_dir = os.path.dirname(server.disk(destination).rstrip("/"))
                    source_dir = os.path.dirname(server.disk(source).rstrip("/"))
                    leaf = re.escape(os.path.basename(server.disk(destination).rstrip("/")))
                    # The copy renamed into place (relative to its folder),
                    # then its folder synced ...
                    arrived = first_index(calls, r'rename.*webserverpartial", \d+<%s>, "%s"'
                                          % (re.escape(dest_dir), leaf))
                    durable = first_index(calls, r"fsync\(\d+<%s>\)" % re.escape(dest_dir),
                                          arrived)
                    # ... before the source is renamed away and that made durable.
                    gone = first_index(calls, r'rename\("%s", "[^"]*gone[^"]*"\) = 0' % re.escape(
                        server.disk(source).rstrip("/")))
                    removed = first_index(calls, r"fsync\(\d+<%s>\)" % re.escape(source_dir),
                                          gone)
                    self.assertLess(durable, gone, "\n".join(calls))
                    self.assertLess(durable, removed)
                    self.assertEqual([], server.leftovers())


@unittest.skipUnless(can_have_private_mounts(), "needs root and a private mount namespace")
class NothingHiddenAfterTheNextStart(unittest.TestCase):
    """Kills of a DELETE and of a MOVE into the web folder with its staging
    disk full, at random moments, and a lock transaction that replaces a
    file and then moves its folder: after the host starts again nothing is
    hidden in either storage, each end is old or new, and a MOVE's data is
    at one end at least."""

    def test_killed_changes_with_the_staging_disk_full(self):
        seed = int(os.environ.get("VEMTO_KILL_SEED", random.randrange(1 << 30)))
        print("seed %d" % seed)
        draw = random.Random(seed)
        with TwoDisksHost() as server:
            def prepare():
                os.makedirs(server.disk("/dav/k/"), exist_ok=True)
                for path in ("/dav/k/rm/", "/dav/sd/k/mv/", "/dav/k/mv/"):
                    server.remove(path)
                server.fill("/dav/k/rm/", b"removed ")
                server.fill("/dav/sd/k/mv/", b"moved ")
                return {p: server.state(p) for p in ("/dav/k/rm/", "/dav/sd/k/mv/")}

            changes = [("DELETE", "/dav/k/rm/", {}), ("MOVE", "/dav/sd/k/mv/",
                                                     {"Destination": "/dav/k/mv/"})]
            prepare()
            began = time.monotonic()
            self.assertEqual([204, 201], server.together([c + (None,) for c in changes]))
            took = time.monotonic() - began
            for run in range(RUNS):
                with self.subTest(run=run):
                    old = prepare()
                    fill_up(server.staging)
                    conns = []
                    for method, path, headers in changes:
                        conn = http.client.HTTPConnection("::1", server.port,
                                                          timeout=ANSWER_TIMEOUT)
                        conn.request(method, path, headers=dict(AUTH, **headers))
                        conns.append(conn)
                    time.sleep(draw.uniform(0, took * 1.5))  # where the kill lands
                    server.restart()
                    for conn in conns:
                        conn.close()
                    os.remove(os.path.join(server.staging, "filler"))
                    self.assertIn(server.state("/dav/k/rm/"), (old["/dav/k/rm/"], None))
                    # The destination is made whole and durable before the
                    # source goes, so a kill between the two leaves both:
                    # each end old or new, never both gone.
                    moved = (server.state("/dav/sd/k/mv/"), server.state("/dav/k/mv/"))
                    self.assertIn(moved, ((old["/dav/sd/k/mv/"], None),
                                          (None, old["/dav/sd/k/mv/"]),
                                          (old["/dav/sd/k/mv/"], old["/dav/sd/k/mv/"])))
                    self.assertEqual([], server.leftovers())

    def test_a_lock_transaction_removes_what_it_set_aside(self):
        with TwoDisksHost() as server:
            server.write("/dav/t/d/x", b"old x")
            server.write("/dav/t/d/y", b"y")
            server.write("/dav/t/src/x", b"new x")
            status, headers, _ = server.request("LOCK", "/dav/t/", {"Timeout": "Second-60",
                                                                "Depth": "infinity"},
                                                LOCK.encode())
            self.assertEqual(200, status)
            token = headers["lock-token"].strip("<>")
            held = {"If": "(<%s>)" % token}
            self.assertEqual(204, server.status("COPY", "/dav/t/src/x",
                                                dict(held, Destination="/dav/t/d/x")))
            self.assertEqual(201, server.status("MOVE", "/dav/t/d/",
                                                dict(held, Destination="/dav/t/e/")))
            self.assertEqual(204, server.status("UNLOCK", "/dav/t/",
                                                {"Lock-Token": "<%s>" % token}, COMMIT.encode()))
            self.assertEqual(b"new x", server.state("/dav/t/e/x"))
            self.assertEqual(b"y", server.state("/dav/t/e/y"))
            self.assertIsNone(server.state("/dav/t/d/"))
            self.assertEqual([], server.leftovers())
            server.restart()
            self.assertEqual([], server.leftovers())
            self.assertEqual(b"new x", server.state("/dav/t/e/x"))


if __name__ == "__main__":
    run_in_private_namespace()
