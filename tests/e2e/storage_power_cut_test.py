"""The storage through a power cut, as a device with two disks has it: the
web folder (data/www) on one disk with its staging folder (data/www-tmp) on
a tmpfs of its own, and a second storage (sd/www at /dav/sd/, staging in
sd/tmp) on another disk.

Each disk is a file system of the test's own (powercutfs) that keeps apart
what is durable (a file's data once it is synced, a folder's names once the
folder is synced) from what is seen. Each change is cut at each of its
syncs in turn: that sync and every later call fail, the host is killed,
and the next start sees only what was durable. Each end of the change is
then as it was or as the change makes it, a move's data is at its source
or its destination (never neither), and no hidden name is left. A change
that answered success before the cut is found whole.

Skipped without root, FUSE or python3-fusepy."""
import hashlib
import http.client
import os
import sys
import unittest

import powercutfs
from privatemounts import can_have_private_mounts, run_in_private_namespace
from storage_two_disks_test import AUTH, TwoDisksHost
from vemtohost import ANSWER_TIMEOUT

# More syncs than any change here makes: a change still cut past this many
# is making syncs without end.
MAX_SYNCS = 400


class PowerCutHost(TwoDisksHost):
    """TwoDisksHost with its disks from powercutfs (the staging folder of the
    web folder volatile, as a tmpfs is)."""

    def mount(self, sizes):
        self.power = powercutfs.PowerCut()
        try:
            for folder, _ in sizes:
                self.power.mount(folder, volatile=folder == self.staging)
        except BaseException:
            self.unmount()
            raise

    def unmount(self):
        power = getattr(self, "power", None)
        if power:
            power.__exit__(None, None, None)

    def answer(self, method, path, headers, body):
        """The status of one request; None when the host gave no answer."""
        conn = http.client.HTTPConnection("::1", self.port, timeout=ANSWER_TIMEOUT)
        try:
            conn.request(method, path, body=body, headers=dict(AUTH, **headers))
            return conn.getresponse().status
        except (OSError, http.client.HTTPException):
            return None
        finally:
            conn.close()

    def power_cut(self):
        """Every disk stops, the host dies, and it starts again on what the
        disks had made durable."""
        self.power.cut_now()
        self.host.proc.kill()
        self.host.proc.wait()
        self.power.restart()
        self.restart()


# Each row, by group: the request, the paths it may change with their
# content before (None: absent) and the status of its success. `prepare` writes the "before"
# state; a row's "after" is taken from a run without a cut.
FILE = b"moved file " * 300
OLD = b"old content"
ROWS = {
    "across": [
        # Moves across the disks, replacing and to a new name, files and
        # folders.
        ("MOVE", "/dav/pc/f", {"Destination": "/dav/sd/pc/f"}, None,
         {"/dav/pc/f": FILE, "/dav/sd/pc/f": OLD}, 204),
        ("MOVE", "/dav/pc/f", {"Destination": "/dav/sd/pc/new"}, None,
         {"/dav/pc/f": FILE, "/dav/sd/pc/new": None}, 201),
        ("MOVE", "/dav/pc/d/", {"Destination": "/dav/sd/pc/d/"}, None,
         {"/dav/pc/d/": b"moved folder ", "/dav/sd/pc/d/": b"old folder "}, 204),
        ("MOVE", "/dav/pc/d/", {"Destination": "/dav/sd/pc/new/"}, None,
         {"/dav/pc/d/": b"moved folder ", "/dav/sd/pc/new/": None}, 201),
    ],
    "into_web": [
        # Into the web folder, whose staging is a tmpfs: what a replacement sets
        # aside is recorded where it survives.
        ("MOVE", "/dav/sd/pc/d/", {"Destination": "/dav/pc/d/"}, None,
         {"/dav/sd/pc/d/": b"moved folder ", "/dav/pc/d/": b"old folder "}, 204),
        ("COPY", "/dav/sd/pc/d/", {"Destination": "/dav/pc/d/"}, None,
         {"/dav/sd/pc/d/": b"copied folder ", "/dav/pc/d/": b"old folder "}, 204),
    ],
    "within_web": [
        # Replacements within the web folder, set aside the same way.
        ("MOVE", "/dav/pc/a/", {"Destination": "/dav/pc/d/"}, None,
         {"/dav/pc/a/": b"moved folder ", "/dav/pc/d/": b"old folder "}, 204),
        ("COPY", "/dav/pc/f", {"Destination": "/dav/pc/g"}, None,
         {"/dav/pc/f": FILE, "/dav/pc/g": OLD}, 204),
    ],
    "changes": [
        # Changes of one path.
        ("PUT", "/dav/pc/f", {}, b"new body " * 500, {"/dav/pc/f": OLD}, 204),
        ("PUT", "/dav/pc/new", {}, b"new body " * 500, {"/dav/pc/new": None}, 201),
        ("PUT", "/dav/sd/pc/f", {}, b"new body " * 500, {"/dav/sd/pc/f": OLD}, 204),
        ("DELETE", "/dav/pc/f", {}, None, {"/dav/pc/f": OLD}, 204),
        ("DELETE", "/dav/pc/d/", {}, None, {"/dav/pc/d/": b"old folder "}, 204),
        ("DELETE", "/dav/sd/pc/d/", {}, None, {"/dav/sd/pc/d/": b"old folder "}, 204),
        ("MKCOL", "/dav/pc/made/", {}, None, {"/dav/pc/made/": None}, 201),
        ("MKCOL", "/dav/sd/pc/made/", {}, None, {"/dav/sd/pc/made/": None}, 201),
    ],
}
# The group of rows this run takes (all without one): CTest runs the
# groups side by side.
GROUP = sys.argv[4] if len(sys.argv) > 4 else None


def short(state):
    """A state's digest, for messages."""
    return None if state is None else hashlib.sha256(repr(state).encode()).hexdigest()[:8]


def prepare(server, before):
    for top in ("/dav/pc/", "/dav/sd/pc/"):
        server.remove(top)
        os.makedirs(server.disk(top))
    for path, content in before.items():
        if content is None:
            continue
        if path.endswith("/"):
            server.fill(path, content, files=3)
        else:
            server.write(path, content)
    server.power.settle()
    return {path: server.state(path) for path in before}


@unittest.skipUnless(can_have_private_mounts() and powercutfs.available(),
                     "needs root, a private mount namespace, FUSE and python3-fusepy")
class PowerCuts(unittest.TestCase):
    def test_each_change_cut_at_each_sync(self):
        try:
            server = PowerCutHost()
        except powercutfs.Unavailable as error:
            self.skipTest(str(error))
        with server:
            for group, rows in ROWS.items():
                if GROUP not in (None, group):
                    continue
                for method, path, headers, body, before, success in rows:
                    with self.subTest(method=method, path=path, headers=headers):
                        cuts = self.cut_at_each_sync(server, method, path, headers, body, before,
                                                     success)
                        print("%s %s %s: cut at each of %d syncs" % (method, path, headers, cuts))

    def cut_at_each_sync(self, server, method, path, headers, body, before, success):
        # The change whole, for its "after".
        prepare(server, before)
        self.assertEqual(success, server.answer(method, path, headers, body))
        after = {p: server.state(p) for p in before}
        for syncs in range(MAX_SYNCS):
            old = prepare(server, before)
            server.power.arm(syncs)
            status = server.answer(method, path, headers, body)
            cut_during_the_change = server.power.was_cut()
            server.power_cut()
            now = {p: server.state(p) for p in before}
            where = "cut at sync %d, answered %s: %s, was %s, made %s" % (
                syncs, status, {p: short(s) for p, s in now.items()},
                {p: short(s) for p, s in old.items()}, {p: short(s) for p, s in after.items()})
            if status is not None and 200 <= status < 300:
                self.assertEqual(success, status, where)
                self.assertTrue(after == now, where)
            for p in before:
                self.assertTrue(now[p] in (old[p], after[p]), "%s at %s" % (where, p))
            if method == "MOVE":
                source, destination = path, headers["Destination"]
                self.assertTrue(now[source] == old[source] or
                                now[destination] == after[destination],
                                "the moved data is lost, %s" % where)
            self.assertEqual([], server.leftovers(), where)
            if not cut_during_the_change:
                return syncs
        self.fail("still cut after %d syncs" % MAX_SYNCS)
        return MAX_SYNCS


if __name__ == "__main__":
    run_in_private_namespace()
