"""kill -9 at random moments while a MOVE or COPY replaces a folder of 200
files, or a DELETE removes it: after the host starts again each end is the
old or the new folder, byte for byte, and nothing is left over. Twice: with
the device's data on a completely full disk (a tmpfs), and with the staging
folder (data/www-tmp) on a file system of its own. The tmpfs are mounted in
a private mount namespace: the test runs itself again under `unshare -m`,
and is skipped where that cannot be had (it needs root)."""
import base64
import http.client
import os
import random
import shutil
import sys
import time
import unittest

from privatemounts import MountsOwner, can_have_private_mounts, fill_up, run_in_private_namespace
from vemtohost import ANSWER_TIMEOUT, RunTreeHost, tree_state

HOST, NETSERVER, HTTPENGINE = sys.argv[1:4]

AUTH = {"Authorization": "Basic " + base64.b64encode(b"admin:pw").decode()}
FILES = 200
FILE_SIZE = 8 << 10
KILLS = 6  # per disk layout, each cutting the three changes short


def describe(state, old, new):
    """What each end of `state` holds, told against the old and the new
    state: its number of names and how many of them are as in either."""
    ends = []
    for end, was, will in zip(state, old, new):
        if end is None:
            ends.append("none")
            continue
        as_old = sum(1 for name, kind in end.items() if was and was.get(name) == kind)
        as_new = sum(1 for name, kind in end.items() if will and will.get(name) == kind)
        ends.append("%d names, %d as old, %d as new" % (len(end), as_old, as_new))
    return "source: %s; destination: %s" % tuple(ends)


def free_bytes(folder):
    st = os.statvfs(folder)
    return st.f_bfree * st.f_frsize


class KilledHost(MountsOwner, RunTreeHost):
    """The host over data/www, "/dav" behind Basic admin:pw; `restart` kills
    it and starts it again on the same folders. `layout` is "full" (data on
    one small tmpfs, filled up before each change) or "apart" (data/www and
    data/www-tmp each on a tmpfs of its own)."""

    def __init__(self, layout):
        super().__init__(HOST, [os.path.abspath(m) for m in (NETSERVER, HTTPENGINE)], {
            "vemto.webserver.providers.http.authenticator": "@vemto/httpd/basicauthenticator;1",
            "vemto.webserver.realm": "R",
            "vemto.webserver.username": "admin",
            "vemto.webserver.password": "pw",
            "vemto.webserver.auth-domains": "/dav",
        })
        self.layout = layout
        self.data = os.path.join(self.tmp.name, "data")
        self.www = os.path.join(self.data, "www")
        self.staging = os.path.join(self.data, "www-tmp")
        if layout == "full":
            self.mount([(self.data, "16m")])
        else:
            self.mount([(self.www, "24m"), (self.staging, "16m")])
        os.makedirs(os.path.join(self.www, "dav", "mv"), exist_ok=True)
        os.makedirs(self.staging, exist_ok=True)

    def path(self, name):
        return os.path.join(self.www, "dav", "mv", name)

    def fill(self, name, body):
        shutil.rmtree(self.path(name), ignore_errors=True)
        for i in range(FILES):
            path = self.path("%s/%02d/%03d" % (name, i % 10, i))
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write((body * (FILE_SIZE // len(body) + 1))[:FILE_SIZE - i])

    def fill_disk(self):
        """Takes the last free block of the data's disk."""
        fill_up(self.data)

    def free_disk(self):
        filler = os.path.join(self.data, "filler")
        if os.path.exists(filler):
            os.remove(filler)

    def send(self, method, path, headers=None):
        conn = http.client.HTTPConnection("::1", self.port, timeout=ANSWER_TIMEOUT)
        conn.request(method, path, headers=dict(AUTH, **(headers or {})))
        return conn

    def status(self, method, path, headers=None):
        conn = self.send(method, path, headers)
        try:
            response = conn.getresponse()
            response.read()
            return response.status
        finally:
            conn.close()

    def leftovers(self):
        """What a change left behind: hidden names in the storage, anything
        in the staging folder."""
        hidden = []
        for folder, dirs, files in os.walk(self.www):
            hidden += [os.path.join(folder, n) for n in dirs + files if n.startswith(".")]
        return hidden + os.listdir(self.staging)


# Each change on folders of its own, so that one kill cuts all three short:
# its request and the folders (source, destination) it changes.
CHANGES = {
    "MOVE": ("/dav/mv/mv-src/", {"Destination": "/dav/mv/mv-dst/", "Overwrite": "T"},
             "mv-src", "mv-dst"),
    "COPY": ("/dav/mv/cp-src/", {"Destination": "/dav/mv/cp-dst/", "Overwrite": "T"},
             "cp-src", "cp-dst"),
    "DELETE": ("/dav/mv/rm-dst/", {}, "rm-src", "rm-dst"),
}


@unittest.skipUnless(can_have_private_mounts(), "needs root and a private mount namespace")
class KilledChanges(unittest.TestCase):
    """Each change is first made once whole (its answer checked, and its
    time taken); then the three are started together KILLS times and the
    host killed at a moment drawn from up to one and a half times the
    longest of them. Which moment it was decides nothing: every outcome
    must be the old or the new state."""

    def fill(self, server, layout):
        """Fresh folders for every change; the states (old, new) of each."""
        server.free_disk()
        states = {}
        for method, (_, _, source, destination) in CHANGES.items():
            server.fill(source, b"new ")
            server.fill(destination, b"old ")
            old = (tree_state(server.path(source)), tree_state(server.path(destination)))
            self.assertNotEqual(old[0], old[1])
            new = {"MOVE": (None, old[0]), "COPY": (old[0], old[0]),
                   "DELETE": (old[0], None)}[method]
            states[method] = (old, new)
        if layout == "full":
            server.fill_disk()
        return states

    def state(self, server, method):
        _, _, source, destination = CHANGES[method]
        return tree_state(server.path(source)), tree_state(server.path(destination))

    def run_layout(self, layout, answers):
        seed = int(os.environ.get("VEMTO_KILL_SEED", random.randrange(1 << 30)))
        print("%s: seed %d" % (layout, seed))
        draw = random.Random(seed)
        arrived = dict.fromkeys(CHANGES, 0)
        with KilledHost(layout) as server:
            took = 0.0
            for method, (path, headers, _, _) in CHANGES.items():
                states = self.fill(server, layout)
                began = time.monotonic()
                status = server.status(method, path, headers)
                took = max(took, time.monotonic() - began)
                self.assertEqual(answers[method], status, method)
                old, new = states[method]
                self.assertEqual(new if status < 300 else old, self.state(server, method), method)
                self.assertEqual([], server.leftovers(), method)
            for run in range(KILLS):
                with self.subTest(run=run):
                    states = self.fill(server, layout)
                    delay = draw.uniform(0, took * 1.5)
                    connections = [server.send(method, path, headers)
                                   for method, (path, headers, _, _) in CHANGES.items()]
                    time.sleep(delay)  # where the kill lands; any moment will do
                    server.restart()
                    for conn in connections:
                        conn.close()
                    self.assertEqual(200, server.status("GET", "/dav/"))
                    for method, (old, new) in states.items():
                        state = self.state(server, method)
                        self.assertTrue(state in (old, new), "%s killed after %.4f s: %s" % (
                            method, delay, describe(state, old, new)))
                        arrived[method] += state == new
                    self.assertEqual([], server.leftovers())
            server.free_disk()
        print("%s: changes killed that had arrived, of %d each: %s" % (layout, KILLS, arrived))

    def test_data_on_a_full_disk(self):
        # The replacements cannot record what they set aside, nor stage a
        # copy: refused whole. A removal needs no room.
        self.run_layout("full", {"MOVE": 507, "COPY": 507, "DELETE": 204})

    def test_staging_on_a_file_system_of_its_own(self):
        self.run_layout("apart", {"MOVE": 204, "COPY": 204, "DELETE": 204})


@unittest.skipUnless(can_have_private_mounts(), "needs root and a private mount namespace")
class FullDisk(unittest.TestCase):
    def test_a_delete_frees_a_full_disk(self):
        with KilledHost("full") as server:
            server.fill("rm-dst", b"old ")
            server.fill_disk()
            before = free_bytes(server.data)
            self.assertEqual(204, server.status("DELETE", "/dav/mv/rm-dst/"))
            self.assertFalse(os.path.exists(server.path("rm-dst")))
            self.assertGreaterEqual(free_bytes(server.data) - before, FILES * (FILE_SIZE - FILES))
            self.assertEqual([], server.leftovers())
            server.free_disk()


if __name__ == "__main__":
    run_in_private_namespace()
