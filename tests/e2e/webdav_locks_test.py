"""WebDAV locks end to end: vemto-host with the run tree's server core and
HTTP engine on [::1], as the user "admin". A second storage at /alias/ reaches
the same folder as the first.

- A lock follows its resource: DELETE of a locked file, of the folder of a
  locked file and of a folder under an infinity lock, and MOVE of a locked
  file, each with the tokens they need, leave nothing locked: the next
  writer there, without a token, succeeds.
- A lock is the file's, however the path is spelled: a change through the
  other storage meets it (423), and of two exclusive LOCKs of one file
  through two spellings one is granted. A locked link to a file keeps its
  lock once a PUT has replaced the link by a file. A folder's lock covers
  what a link in it to a folder elsewhere leads to, and meets a lock of a
  file reached through the link; a lock taken through a link is ended
  through it after the link was pointed elsewhere.
- Through a second mount of the web folder (a bind mount, in a mount
  namespace of the test's own; skipped where none can be had) as through
  the other storage: a lock met by a change through the other mount
  (423), one of two exclusive LOCKs granted, and a change through one
  mount held off by a change of the same file through the other.
- A folder's infinity lock covers what a file system mounted inside it
  holds (a tmpfs, in the test's own mount namespace): a writer without
  the token is refused there through either storage, its holder writes.
  Of two exclusive locks whose scopes meet inside the mount, one is
  granted, whichever comes first; a PUT of a file the mount holds through
  one storage holds off a LOCK of the folder through the other.
- A LOCK of a path whose collection does not exist is refused (409).
- A LOCK that arrives while a PUT of its path is still receiving its body
  is granted only once that PUT has landed: after its 200 the file is as it
  stays, and a writer without its token is refused.
- A PUT that names its lock and sends its body without waiting for 100
  Continue holds the lock while the body comes, past its time-out.
- An unpacking PUT in a transaction lock stages its members as any change
  of the lock is staged: the lock's later requests read, list, delete,
  move and write them, others see the storage as it was, and the UNLOCK
  that commits makes each of those changes in its order."""
import base64
import http.client
import os
import re
import socket
import subprocess
import sys
import threading
import unittest

from privatemounts import MountsOwner, can_have_private_mounts, run_in_private_namespace
from vemtohost import (ANSWER_TIMEOUT, COMMIT_TRANSACTION as COMMIT, TRANSACTION_LOCKINFO as
                       TRANSACTION, RunTreeHost, make_zip)

HOST, NETSERVER, HTTPENGINE = sys.argv[1:4]
AUTH = "Basic " + base64.b64encode(b"admin:pw").decode()
ALIAS = "vemto.webserver.io.mount-points.alias."
BOUND = "vemto.webserver.io.mount-points.bound."


def file_storage(prefix, folder, mount_point, temporary):
    """The prefs of a storage at `mount_point` over data/`folder`/ of the
    device, staging in data/`temporary`/, read and written by anyone."""
    return {
        prefix + "contract-id": "@vemto/webserver/fileioprovider;1",
        prefix + "base-uri": "file:///data/%s/" % folder,
        prefix + "temporary-directory": "file:///data/%s/" % temporary,
        prefix + "mount-point": mount_point,
        prefix + "can-read": True,
        prefix + "can-write": True,
    }


def lockinfo(scope="exclusive"):
    return ('<?xml version="1.0"?><D:lockinfo xmlns:D="DAV:"><D:lockscope><D:%s/>'
            '</D:lockscope><D:locktype><D:write/></D:locktype><D:owner>t</D:owner>'
            '</D:lockinfo>' % scope).encode()




class LocksHost(RunTreeHost):
    def __init__(self, storages=None):
        super().__init__(HOST, (NETSERVER, HTTPENGINE), dict(storages or {}, **{
            "vemto.webserver.providers.http.authenticator": "@vemto/httpd/basicauthenticator;1",
            "vemto.webserver.realm": "R",
            "vemto.webserver.username": "admin",
            "vemto.webserver.password": "pw",
            "vemto.webserver.auth-domains": "/",
            "vemto.webserver.httpd.max-request-size": 16 << 20,
        }, **file_storage(ALIAS, "www", "/alias/", "alias-tmp")))
        data = os.path.join(self.tmp.name, "data")
        self.www = os.path.join(data, "www")
        for folder in (self.www, os.path.join(data, "www-tmp"), os.path.join(data, "alias-tmp")):
            os.makedirs(folder)

    def file(self, path, data=None):
        """Writes `data` at `path` below the web folder (its folders made),
        or reads what is there (None when nothing is)."""
        native = os.path.join(self.www, path.lstrip("/"))
        if data is None:
            try:
                with open(native, "rb") as f:
                    return f.read()
            except FileNotFoundError:
                return None
        os.makedirs(os.path.dirname(native), exist_ok=True)
        with open(native, "wb") as f:
            f.write(data)
        return data

    def dav(self, method, path, headers=None, body=None):
        """(status, headers, body) of one request."""
        conn = http.client.HTTPConnection("::1", self.port, timeout=ANSWER_TIMEOUT)
        try:
            conn.request(method, path, body=body,
                         headers=dict({"Authorization": AUTH}, **(headers or {})))
            answer = conn.getresponse()
            return answer.status, dict(answer.getheaders()), answer.read()
        finally:
            conn.close()

    def lock(self, path, depth="0", scope="exclusive", info=None):
        """(status, token) of a new lock of `path`, asked for with `info`
        (a write lock of `scope` when None)."""
        status, headers, _ = self.dav("LOCK", path, {
            "Depth": depth, "Timeout": "Second-600", "Content-Type": "text/xml"},
                                      info or lockinfo(scope))
        token = headers.get("Lock-Token", "")
        return status, token.strip("<>")


class LocksFollowTheirResourceTest(unittest.TestCase):
    def test_the_next_writer_finds_no_lock_of_a_resource_that_went(self):
        # (name, files made first, what is locked and how deep, the change
        # that takes the resource away, then what the next writer does).
        rows = [
            ("deleted file", ["df/f.txt"], ("/df/f.txt", "0"), ("DELETE", "/df/f.txt", None),
             [("PUT", "/df/f.txt", 201)]),
            ("folder of a locked file deleted", ["dp/f.txt"], ("/dp/f.txt", "0"),
             ("DELETE", "/dp/", None), [("MKCOL", "/dp/", 201), ("PUT", "/dp/f.txt", 201)]),
            ("folder under an infinity lock deleted", ["di/sub/f.txt"], ("/di/", "infinity"),
             ("DELETE", "/di/", None), [("MKCOL", "/di/", 201), ("PUT", "/di/f.txt", 201)]),
            ("moved file", ["mv/f.txt"], ("/mv/f.txt", "0"), ("MOVE", "/mv/f.txt", "/mv/g.txt"),
             [("PUT", "/mv/f.txt", 201), ("PUT", "/mv/g.txt", 204)]),
        ]
        with LocksHost() as host:
            for name, files, (locked, depth), (method, path, destination), after in rows:
                with self.subTest(name):
                    for made in files:
                        host.file(made, b"old")
                    status, token = host.lock(locked, depth)
                    self.assertEqual(200, status)
                    headers = {"If": "<%s> (<%s>)" % (locked, token)}
                    if destination:
                        headers["Destination"] = "http://[::1]:%d%s" % (host.port, destination)
                    self.assertIn(host.dav(method, path, headers)[0], (201, 204))
                    for verb, target, expected in after:
                        self.assertEqual(expected, host.dav(verb, target, body=(
                            b"new" if verb == "PUT" else None))[0], (verb, target))
                    # The token names no lock any more.
                    self.assertEqual(409, host.dav("UNLOCK", locked,
                                                   {"Lock-Token": "<%s>" % token})[0])

    def test_a_lock_in_a_collection_that_is_not_there_is_refused(self):
        with LocksHost() as host:
            self.assertEqual(409, host.lock("/none/f.txt")[0])
            self.assertEqual(409, host.lock("/none/deeper/f.txt")[0])
            # In a collection that is there, an unmapped path may be locked.
            status, token = host.lock("/new.txt")
            self.assertEqual(200, status)
            self.assertEqual(204, host.dav("UNLOCK", "/new.txt", {"Lock-Token": "<%s>" % token})[0])


    def test_a_delete_by_another_leaves_a_local_transaction_lock_and_its_work(self):
        # A local transaction lock blocks no one: another client may delete
        # what it covers, but the lock, and what its holder staged under it
        # elsewhere, stay for its holder to commit.
        with LocksHost() as host:
            host.file("lt/f.txt", b"old")
            host.file("elsewhere/keep.txt", b"k")
            status, token = host.lock("/lt/f.txt", info=TRANSACTION)
            self.assertEqual(200, status)
            self.assertIn(host.dav("PUT", "/elsewhere/e.txt", {"If": "</lt/f.txt> (<%s>)" % token},
                                   b"staged")[0], (201, 204))
            self.assertEqual(204, host.dav("DELETE", "/lt/")[0])
            self.assertEqual(204, host.dav("UNLOCK", "/lt/f.txt",
                                           {"Lock-Token": "<%s>" % token}, COMMIT)[0])
            self.assertEqual(b"staged", host.file("elsewhere/e.txt"))


    def test_a_change_staged_in_a_transaction_ends_the_locks_at_its_commit(self):
        # A DELETE or MOVE staged in a transaction takes the resource away
        # only when the transaction commits: its locks hold until then (a
        # writer without the token is refused) and end with the commit (the
        # next writer succeeds).
        # (name, the change staged, its Destination).
        rows = [("delete", "DELETE", None), ("move", "MOVE", "/tm/moved.txt")]
        with LocksHost() as host:
            for name, method, destination in rows:
                with self.subTest(name):
                    locked = "/tm/%s.txt" % name
                    host.file(locked, b"old")
                    status, token = host.lock(locked)
                    self.assertEqual(200, status)
                    status, staging = host.lock("/tx-%s.txt" % name, info=TRANSACTION)
                    self.assertEqual(200, status)
                    headers = {"If": "<%s> (<%s>) </tx-%s.txt> (<%s>)" % (
                        locked, token, name, staging)}
                    if destination:
                        headers["Destination"] = "http://[::1]:%d%s" % (host.port, destination)
                    self.assertIn(host.dav(method, locked, headers)[0], (201, 204))
                    self.assertEqual(b"old", host.file(locked))
                    self.assertEqual(423, host.dav("PUT", locked, body=b"lost")[0])
                    self.assertEqual(204, host.dav("UNLOCK", "/tx-%s.txt" % name,
                                                   {"Lock-Token": "<%s>" % staging}, COMMIT)[0])
                    self.assertIsNone(host.file(locked))
                    self.assertEqual(201, host.dav("PUT", locked, body=b"new")[0])
                    self.assertEqual(409, host.dav("UNLOCK", locked,
                                                   {"Lock-Token": "<%s>" % token})[0])


    def test_changes_in_a_transaction_of_paths_it_moved_land_on_those_paths(self):
        # Staged after a MOVE in one transaction: a PUT of where it put the
        # file, of where it took it from, and a DELETE of where it put a
        # second one; the commit makes each change on its own path.
        with LocksHost() as host:
            for name in ("a", "c", "lock"):
                host.file("tw/%s.txt" % name, name.encode())
            status, token = host.lock("/tw/lock.txt", info=TRANSACTION)
            self.assertEqual(200, status)
            within = {"If": "</tw/lock.txt> (<%s>)" % token}
            for source, destination in (("a", "b"), ("c", "d")):
                self.assertEqual(201, host.dav("MOVE", "/tw/%s.txt" % source, dict(
                    within, Destination="http://[::1]:%d/tw/%s.txt" % (host.port, destination)))[0])
            self.assertEqual(204, host.dav("PUT", "/tw/b.txt", within, b"new b")[0])
            self.assertEqual(201, host.dav("PUT", "/tw/a.txt", within, b"new a")[0])
            self.assertEqual(204, host.dav("DELETE", "/tw/d.txt", within)[0])
            self.assertEqual(204, host.dav("UNLOCK", "/tw/lock.txt",
                                           {"Lock-Token": "<%s>" % token}, COMMIT)[0])
            self.assertEqual([b"new a", b"new b", None, None],
                             [host.file("tw/%s.txt" % name) for name in "abcd"])


def assert_spellings_meet_the_lock(test, host, rows):
    """Each row (locked, its depth, changed, the lock's path for its
    UNLOCK): a PUT and a DELETE of `changed` without the token meet the
    lock (423) and leave the file as it was."""
    for locked, depth, changed, unlocked in rows:
        with test.subTest(locked=locked, changed=changed):
            status, token = host.lock(locked, depth)
            test.assertEqual(200, status)
            test.assertEqual(423, host.dav("PUT", changed, body=b"lost")[0])
            test.assertEqual(423, host.dav("DELETE", changed)[0])
            test.assertEqual(b"kept", host.file(changed.split("/", 2)[-1]
                                                if changed.startswith(("/alias/", "/bound/"))
                                                else changed))
            test.assertEqual(204, host.dav("UNLOCK", unlocked, {"Lock-Token": "<%s>" % token})[0])


class LocksAreTheFilesTest(unittest.TestCase):
    def test_every_spelling_of_a_locked_file_meets_its_lock(self):
        with LocksHost() as host:
            host.file("lk/f.txt", b"kept")
            host.file("lk/g.txt", b"kept")
            assert_spellings_meet_the_lock(self, host, (
                ("/lk/f.txt", "0", "/alias/lk/f.txt", "/alias/lk/f.txt"),
                ("/alias/lk/", "infinity", "/lk/g.txt", "/lk/")))

    def test_a_locked_link_to_a_file_keeps_its_lock_once_a_put_replaced_it(self):
        # A PUT of a link to a file replaces the link, not the file: the
        # lock stays with the path the link was, and the file it pointed
        # at was never locked.
        with LocksHost() as host:
            host.file("ln/real.txt", b"real")
            os.symlink("real.txt", os.path.join(host.www, "ln", "link"))
            status, token = host.lock("/ln/link")
            self.assertEqual(200, status)
            self.assertEqual(204, host.dav("PUT", "/ln/real.txt", body=b"free")[0])
            self.assertEqual(204, host.dav("PUT", "/ln/link", {"If": "(<%s>)" % token},
                                           b"mine")[0])
            self.assertFalse(os.path.islink(os.path.join(host.www, "ln", "link")))
            self.assertEqual(423, host.dav("PUT", "/ln/link", body=b"lost")[0])
            self.assertEqual(b"mine", host.file("ln/link"))
            self.assertEqual(204, host.dav("UNLOCK", "/ln/link",
                                           {"Lock-Token": "<%s>" % token})[0])

    def test_a_folder_lock_covers_what_a_link_in_it_leads_to(self):
        # A link in the locked folder to a folder elsewhere: what a client
        # reaches through the link's name is in the locked folder as its
        # path says, through either storage; and a lock of a file reached
        # through the link meets the folder's.
        with LocksHost() as host:
            host.file("lt/f.txt", b"kept")
            host.file("lt/g.txt", b"kept")
            host.file("lt/h.txt", b"kept")
            os.makedirs(os.path.join(host.www, "lx"))
            os.symlink("../lt", os.path.join(host.www, "lx", "to"))
            assert_spellings_meet_the_lock(self, host, (
                ("/lx/", "infinity", "/lx/to/f.txt", "/lx/"),
                ("/alias/lx/", "infinity", "/lx/to/g.txt", "/alias/lx/"),
                ("/lx/", "infinity", "/alias/lx/to/h.txt", "/lx/")))
            for first, second in ((("/lx/to/f.txt", "0"), ("/lx/", "infinity")),
                                  (("/alias/lx/", "infinity"), ("/lx/to/g.txt", "0"))):
                with self.subTest(first=first, second=second):
                    status, token = host.lock(*first)
                    self.assertEqual(200, status)
                    self.assertEqual(423, host.lock(*second)[0])
                    self.assertEqual(204, host.dav("UNLOCK", first[0],
                                                   {"Lock-Token": "<%s>" % token})[0])

    def test_a_lock_taken_through_a_link_ends_through_it_after_the_link_moved(self):
        # The link is pointed at another folder between the LOCK and the
        # UNLOCK: the UNLOCK of the path the lock was taken by ends it, and
        # the file it was on is free again.
        with LocksHost() as host:
            host.file("lm/f.txt", b"kept")
            host.file("ln/f.txt", b"other")
            os.makedirs(os.path.join(host.www, "ly"))
            link = os.path.join(host.www, "ly", "to")
            os.symlink("../lm", link)
            status, token = host.lock("/ly/to/f.txt")
            self.assertEqual(200, status)
            os.remove(link)
            os.symlink("../ln", link)
            self.assertEqual(204, host.dav("UNLOCK", "/ly/to/f.txt",
                                           {"Lock-Token": "<%s>" % token})[0])
            self.assertEqual(204, host.dav("PUT", "/lm/f.txt", body=b"free")[0])

    def test_two_exclusive_locks_through_two_spellings_one_granted(self):
        with LocksHost() as host:
            host.file("two/f.txt", b"x")
            statuses = sorted(host.lock(path)[0] for path in ("/two/f.txt", "/alias/two/f.txt"))
            self.assertEqual([200, 423], statuses)


class BoundHost(LocksHost):
    """A third storage at /bound/ over data/bound, a bind mount of the web
    folder: its native paths differ from the web folder's, the files they
    reach are the same. The mount goes with the host."""

    def __init__(self):
        super().__init__(file_storage(BOUND, "bound", "/bound/", "bound-tmp"))
        data = os.path.join(self.tmp.name, "data")
        self.bound = os.path.join(data, "bound")
        for folder in (self.bound, os.path.join(data, "bound-tmp")):
            os.makedirs(folder)
        subprocess.run(["mount", "--bind", self.www, self.bound], check=True, capture_output=True)

    def __exit__(self, *exc):
        try:
            if self.host.running():
                self.host.stop()
        finally:
            subprocess.run(["umount", "-l", self.bound], check=False)
            super().__exit__(*exc)


@unittest.skipUnless(can_have_private_mounts(), "needs a mount namespace of its own (root)")
class LocksThroughABindMountTest(unittest.TestCase):
    BODY = 8 << 20

    def test_a_lock_is_met_through_the_other_mount(self):
        with BoundHost() as host:
            host.file("bm/f.txt", b"kept")
            host.file("bm/g.txt", b"kept")
            assert_spellings_meet_the_lock(self, host, (
                ("/bm/f.txt", "0", "/bound/bm/f.txt", "/bm/f.txt"),
                ("/bound/bm/", "infinity", "/bm/g.txt", "/bound/bm/"),
                ("/bound/bm/f.txt", "0", "/bm/f.txt", "/bound/bm/f.txt")))

    def test_two_exclusive_locks_through_two_mounts_one_granted(self):
        with BoundHost() as host:
            host.file("bt/f.txt", b"x")
            statuses = sorted(host.lock(path)[0] for path in ("/bt/f.txt", "/bound/bt/f.txt"))
            self.assertEqual([200, 423], statuses)
            # A new file, not there yet when locked, is the same file too.
            statuses = sorted(host.lock(path)[0] for path in ("/bound/bt/new.txt", "/bt/new.txt"))
            self.assertEqual([200, 423], statuses)

    def test_a_change_through_one_mount_holds_off_a_lock_through_the_other(self):
        with BoundHost() as host:
            LockDuringABodyTest.race(self, host, "/bound/bh/f.txt", "/bh/f.txt")


class InnerMountHost(MountsOwner, LocksHost):
    """A file system of its own (a tmpfs) mounted at data/www/im/m, inside
    a folder of the storage. The mount goes with the host."""

    def __init__(self):
        super().__init__()
        self.mount([(os.path.join(self.www, "im", "m"), "32m")])


@unittest.skipUnless(can_have_private_mounts(), "needs a mount namespace of its own (root)")
class LocksOverAnInnerMountTest(unittest.TestCase):
    # The race's body, as LockDuringABodyTest's: long enough that the LOCK
    # arrives while it is still coming.
    BODY = 8 << 20

    def test_a_folder_lock_covers_what_a_mount_inside_it_holds(self):
        # The folder's infinity lock covers the whole tree below its path,
        # what the mount inside it holds too, through either storage: a
        # writer without the token is refused, its holder writes with it.
        with InnerMountHost() as host:
            host.file("im/m/f.txt", b"kept")
            host.file("im/m/g.txt", b"kept")
            assert_spellings_meet_the_lock(self, host, (
                ("/im/", "infinity", "/im/m/f.txt", "/im/"),
                ("/alias/im/", "infinity", "/im/m/g.txt", "/alias/im/"),
                ("/im/m/f.txt", "0", "/alias/im/m/f.txt", "/im/m/f.txt")))
            status, token = host.lock("/im/", "infinity")
            self.assertEqual(200, status)
            for path in ("/im/m/f.txt", "/alias/im/m/new.txt"):
                with self.subTest(path=path):
                    self.assertIn(host.dav("PUT", path, {"If": "(<%s>)" % token}, b"mine")[0],
                                  (201, 204))
            self.assertEqual(b"mine", host.file("im/m/f.txt"))
            self.assertEqual(b"mine", host.file("im/m/new.txt"))
            self.assertEqual(204, host.dav("UNLOCK", "/im/", {"Lock-Token": "<%s>" % token})[0])

    def test_two_exclusive_locks_whose_scopes_meet_inside_the_mount_one_granted(self):
        # Whichever comes first and through whichever storage, a lock of
        # what the mount holds and a lock of a folder above it whose depth
        # reaches it are never both granted; one that does not reach it is.
        rows = [(("/im/m/f.txt", "0"), ("/im/", "infinity"), 423),
                (("/im/", "infinity"), ("/im/m/f.txt", "0"), 423),
                (("/alias/im/m/f.txt", "0"), ("/im/", "infinity"), 423),
                (("/im/", "infinity"), ("/alias/im/m/new.txt", "0"), 423),
                (("/alias/im/m/", "infinity"), ("/im/", "infinity"), 423),
                (("/im/m/f.txt", "0"), ("/alias/im/", "0"), 200)]
        with InnerMountHost() as host:
            host.file("im/m/f.txt", b"x")
            for first, second, expected in rows:
                with self.subTest(first=first, second=second):
                    status, token = host.lock(*first)
                    self.assertEqual(200, status)
                    status, other = host.lock(*second)
                    self.assertEqual(expected, status)
                    for path, held in ((first[0], token), (second[0], other)):
                        if held:
                            self.assertEqual(204, host.dav("UNLOCK", path, {
                                "Lock-Token": "<%s>" % held})[0])

    def test_a_change_inside_the_mount_holds_off_a_lock_of_its_folder(self):
        # A PUT through one storage of a file the mount holds, and a LOCK of
        # the folder holding the mount through the other: one change waits
        # for the other.
        with InnerMountHost() as host:
            for n in range(LockDuringABodyTest.ROUNDS):
                with self.subTest(round=n):
                    LockDuringABodyTest.race(self, host, "/alias/im/m/r%d.txt" % n, "/im/",
                                             "infinity", "/im/m/r%d.txt" % n)


class UnlockRacingDeleteTest(unittest.TestCase):
    # Rounds of the race: enough that the UNLOCK loses some of them.
    ROUNDS = 20

    def test_an_unlock_that_loses_to_the_delete_finds_no_lock(self):
        # Whichever comes first, the other meets the state it left: an
        # UNLOCK after the DELETE finds no lock (409), a DELETE after the
        # UNLOCK names a lock that is gone (412, the file kept).
        with LocksHost() as host:
            for n in range(self.ROUNDS):
                path = "/ud/f%d.txt" % n
                host.file(path, b"x")
                status, token = host.lock(path)
                self.assertEqual(200, status)
                answers = {}
                start = threading.Barrier(2)

                def send(name, method, headers):
                    start.wait()
                    answers[name] = host.dav(method, path, headers)[0]

                threads = [threading.Thread(target=send, args=(
                    "unlock", "UNLOCK", {"Lock-Token": "<%s>" % token})), threading.Thread(
                        target=send, args=("delete", "DELETE", {"If": "(<%s>)" % token}))]
                for thread in threads:
                    thread.start()
                for thread in threads:
                    thread.join()
                pair = (answers["unlock"], answers["delete"])
                self.assertIn(pair, ((204, 412), (409, 204)), path)
                self.assertEqual(pair[1] == 412, host.file(path) is not None, path)


class LockDuringABodyTest(unittest.TestCase):
    # Long enough that the LOCK arrives while the body is still coming.
    BODY = 8 << 20

    # Rounds of the race: a LOCK that did not wait would be answered during
    # the body in most of them.
    ROUNDS = 3

    def test_a_lock_granted_during_a_put_body_sees_the_put_landed(self):
        with LocksHost() as host:
            for n in range(self.ROUNDS):
                with self.subTest(round=n):
                    self.race(host, "/race/f%d.txt" % n)

    def race(self, host, path, locked=None, depth="0", native=None):
        """A PUT of `path` whose body comes piece by piece, and a LOCK of
        `locked` (the same file, `path` unless given, or a folder above it
        that `depth` reaches) sent during it; `native`: the file as the web
        folder holds it (`locked` unless given)."""
        locked = locked or path
        native = native or locked
        host.file(native, b"old")
        body = b"n" * self.BODY
        put = socket.create_connection(("::1", host.port), timeout=ANSWER_TIMEOUT)
        try:
            put.sendall(("PUT %s HTTP/1.1\r\nHost: h\r\nAuthorization: %s\r\n"
                         "Content-Length: %d\r\nExpect: 100-continue\r\n\r\n"
                         % (path, AUTH, len(body))).encode())
            # The PUT holds its path once it asks for the body.
            head = b""
            while b"\r\n\r\n" not in head:
                head += put.recv(4096)
            self.assertIn(b" 100 ", head.split(b"\r\n", 1)[0])
            put.sendall(body[:len(body) // 2])

            seen = {}
            granted = threading.Event()

            def lock():
                seen["lock"] = host.lock(locked, depth)
                # What the file is the moment the lock is granted.
                seen["file"] = host.file(native)
                granted.set()

            locker = threading.Thread(target=lock)
            locker.start()
            # Piece by piece: the LOCK cannot be answered while the PUT
            # still waits for any of its body.
            for at in range(len(body) // 2, len(body), 1 << 16):
                self.assertFalse(granted.is_set(), "a LOCK answered during a PUT's body")
                put.sendall(body[at:at + (1 << 16)])
            answer = b""
            while b"\r\n\r\n" not in answer:
                answer += put.recv(4096)
            locker.join()
        finally:
            put.close()
        # The PUT that began first lands; the lock is granted after it, and
        # no writer without its token changes the file from then on.
        self.assertEqual(b"204", answer.split(b" ", 2)[1])
        lock_status, token = seen["lock"]
        self.assertEqual(200, lock_status)
        self.assertEqual(body, seen["file"])
        self.assertEqual(423, host.dav("PUT", path, body=b"late")[0])
        self.assertEqual(body, host.file(native))
        self.assertEqual(204, host.dav("UNLOCK", locked, {"Lock-Token": "<%s>" % token})[0])


class LockHeldThroughABodyTest(unittest.TestCase):
    def test_a_put_naming_its_lock_holds_it_while_its_body_comes(self):
        # A PUT that names its lock and sends its body right after its head
        # (no Expect): the lock runs out while the body comes, but the PUT
        # holds it from before its body is read, so it lands.
        with LocksHost() as host:
            host.file("lh/f.txt", b"old")
            status, headers, _ = host.dav("LOCK", "/lh/f.txt", {
                "Depth": "0", "Timeout": "Second-1", "Content-Type": "text/xml"}, lockinfo())
            self.assertEqual(200, status)
            token = headers.get("Lock-Token", "").strip("<>")
            body = b"n" * (1 << 20)
            put = socket.create_connection(("::1", host.port), timeout=ANSWER_TIMEOUT)
            try:
                put.sendall(("PUT /lh/f.txt HTTP/1.1\r\nHost: h\r\nAuthorization: %s\r\n"
                             "If: (<%s>)\r\nContent-Length: %d\r\n\r\n"
                             % (AUTH, token, len(body))).encode())
                put.sendall(body[:len(body) // 2])
                # Until the lock's time is up: held with none left, or gone.
                for _ in range(10000):
                    left = lock_timeout(host, "/lh/f.txt")
                    if left in (None, "Second-0"):
                        break
                else:
                    self.fail("the lock's time never ran out")
                put.sendall(body[len(body) // 2:])
                answer = b""
                while b"\r\n\r\n" not in answer:
                    answer += put.recv(4096)
            finally:
                put.close()
            self.assertEqual(b"204", answer.split(b" ", 2)[1])
            self.assertEqual(body, host.file("lh/f.txt"))


class UnpackInATransactionTest(unittest.TestCase):
    def test_the_lock_sees_an_unpack_as_staged_changes_and_its_unlock_makes_them(self):
        with LocksHost() as host:
            host.file("ul/old.txt", b"old")
            host.file("ul/lock.txt", b"l")
            status, token = host.lock("/ul/lock.txt", info=TRANSACTION)
            self.assertEqual(200, status)
            within = {"If": "</ul/lock.txt> (<%s>)" % token}
            archive = make_zip({"p/": b"", "p/a.txt": b"A", "p/b.txt": b"B", "p/c.txt": b"C",
                                "p/q/d.txt": b"D", "old.txt": b"unpacked"})
            self.assertEqual(201, host.dav("PUT", "/ul/a.zip", dict(within, **{
                "x-unarchive": "1"}), archive)[0])
            # Others, and the storage, see nothing of it before the UNLOCK.
            self.assertEqual(404, host.dav("GET", "/ul/p/a.txt")[0])
            self.assertEqual(b"old", host.dav("GET", "/ul/old.txt")[2])
            self.assertEqual([None, b"old"], [host.file("ul/p/a.txt"), host.file("ul/old.txt")])
            # The lock's own requests see every member.
            # (path, status, body) of GETs in the lock.
            for path, status, body in (("/ul/p/a.txt", 200, b"A"), ("/ul/p/q/d.txt", 200, b"D"),
                                       ("/ul/old.txt", 200, b"unpacked"),
                                       ("/ul/a.zip", 404, None)):
                with self.subTest(path):
                    answer = host.dav("GET", path, within)
                    self.assertEqual(status, answer[0])
                    if body is not None:
                        self.assertEqual(body, answer[2])
            status, _, listing = host.dav("PROPFIND", "/ul/p/", dict(within, Depth="1"))
            self.assertEqual(207, status)
            self.assertEqual({"/ul/p/", "/ul/p/a.txt", "/ul/p/b.txt", "/ul/p/c.txt", "/ul/p/q/"},
                             set(re.findall(r"<(?:\w+:)?href>(?:http://[^/]*)?([^<]*)<",
                                            listing.decode())))
            # Changes of its members in the lock, seen in it at once.
            self.assertEqual(204, host.dav("DELETE", "/ul/p/b.txt", within)[0])
            self.assertEqual(404, host.dav("GET", "/ul/p/b.txt", within)[0])
            self.assertEqual(201, host.dav("MOVE", "/ul/p/c.txt", dict(
                within, Destination="http://[::1]:%d/ul/moved.txt" % host.port))[0])
            self.assertEqual([404, b"C"], [host.dav("GET", "/ul/p/c.txt", within)[0],
                                           host.dav("GET", "/ul/moved.txt", within)[2]])
            self.assertEqual(204, host.dav("PUT", "/ul/p/a.txt", within, b"A2")[0])
            self.assertEqual(b"A2", host.dav("GET", "/ul/p/a.txt", within)[2])
            self.assertEqual([None, None], [host.file("ul/p/a.txt"), host.file("ul/moved.txt")])
            self.assertEqual(204, host.dav("UNLOCK", "/ul/lock.txt",
                                           {"Lock-Token": "<%s>" % token}, COMMIT)[0])
            # (path under the web folder, what it holds after the commit).
            for path, data in (("ul/p/a.txt", b"A2"), ("ul/p/b.txt", None),
                               ("ul/p/c.txt", None), ("ul/moved.txt", b"C"),
                               ("ul/p/q/d.txt", b"D"), ("ul/old.txt", b"unpacked"),
                               ("ul/a.zip", None)):
                with self.subTest(path):
                    self.assertEqual(data, host.file(path))
            staging = os.path.join(os.path.dirname(host.www), "www-tmp")
            self.assertEqual([], os.listdir(staging))


def lock_timeout(host, path):
    """The timeout the first active lock of `path` shows (None without
    one)."""
    _, _, answer = host.dav("PROPFIND", path, {"Depth": "0", "Content-Type": "text/xml"}, (
        b'<?xml version="1.0"?><D:propfind xmlns:D="DAV:"><D:prop><D:lockdiscovery/>'
        b"</D:prop></D:propfind>"))
    found = re.search(rb"<(?:\w+:)?timeout>([^<]*)<", answer)
    return found.group(1).decode() if found else None

if __name__ == "__main__":
    run_in_private_namespace()
