"""DELETE, MKCOL, COPY and MOVE end to end: vemto-host with the run tree's
server core and HTTP engine over a fixture folder (the device root's
data/www), asked with python's http.client on [::1]. Changes need a user:
"/dav" is an authentication domain (Basic), "/pub" is open to reading."""
import base64
import http.client
import os
import re
import subprocess
import sys
import tempfile
import unittest

from vemtohost import ANSWER_TIMEOUT, RunTreeHost

HOST, NETSERVER, HTTPENGINE = sys.argv[1:4]

AUTH = {"Authorization": "Basic " + base64.b64encode(b"admin:pw").decode()}
LOCKINFO = ('<?xml version="1.0"?><D:lockinfo xmlns:D="DAV:">'
            "<D:lockscope><D:exclusive/></D:lockscope><D:locktype><D:write/></D:locktype>"
            "<D:owner><D:href>me</D:href></D:owner></D:lockinfo>")


class DavHost(RunTreeHost):
    def __init__(self, prefs=None, small=False):
        super().__init__(HOST, (NETSERVER, HTTPENGINE), dict({
            "vemto.webserver.providers.http.authenticator": "@vemto/httpd/basicauthenticator;1",
            "vemto.webserver.realm": "R",
            "vemto.webserver.username": "admin",
            "vemto.webserver.password": "pw",
            "vemto.webserver.auth-domains": "/dav",
        }, **(prefs or {})))
        self.www = os.path.join(self.tmp.name, "data", "www")
        for folder in ("dav", "pub"):
            os.makedirs(os.path.join(self.www, folder))
        self.small = None
        if small:
            # A storage of 4 MiB at /dav/small/ (of which the storage keeps
            # 1 MiB spare): a tmpfs holding its files and its staging folder.
            self.small = os.path.join(self.tmp.name, "small")
            os.makedirs(self.small)
            subprocess.run(["mount", "-t", "tmpfs", "-o", "size=4m", "tmpfs", self.small],
                           check=True, capture_output=True)
            for folder in ("www", "tmp"):
                os.makedirs(os.path.join(self.small, folder))
            os.makedirs(os.path.join(self.www, "dav", "small"))

    def __exit__(self, *exc):
        self.host.stop()
        if self.small:
            subprocess.run(["umount", self.small], check=False)
        super().__exit__(*exc)

    def path(self, name):
        return os.path.join(self.www, name.lstrip("/"))

    def write(self, name, data):
        os.makedirs(os.path.dirname(self.path(name)), exist_ok=True)
        with open(self.path(name), "wb") as f:
            f.write(data)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def exchange(self, conn, method, path, headers=None, body=None, auth=True):
        fields = dict(AUTH if auth else {}, **(headers or {}))
        conn.request(method, path, body=body, headers=fields)
        response = conn.getresponse()
        data = response.read()
        return response.status, {k.lower(): v for k, v in response.getheaders()}, data

    def request(self, method, path, headers=None, body=None, auth=True):
        conn = http.client.HTTPConnection("::1", self.port, timeout=ANSWER_TIMEOUT)
        try:
            return self.exchange(conn, method, path, headers, body, auth)
        finally:
            conn.close()

    def status(self, method, path, headers=None, body=None, auth=True):
        return self.request(method, path, headers, body, auth)[0]


class StorageChanges(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = DavHost().__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.server.__exit__(None, None, None)

    def test_destinations_outside_this_server_or_the_tree(self):
        self.server.write("dav/ds/src", b"src")
        cases = [
            ("http://other:81/dav/ds/x", 502),
            ("http://[::1]:%d/dav/ds/x" % (self.server.port + 1), 502),
            ("/dav/ds/a/%2e%2e/%2e%2e/x", 400),
            ("/dav/ds/a%00b", 400),
            ("http://host", 400),
        ]
        for destination, status in cases:
            with self.subTest(destination=destination):
                self.assertEqual(status, self.server.status(
                    "COPY", "/dav/ds/src", {"Destination": destination}))
        self.assertEqual(["src"], os.listdir(self.server.path("dav/ds")))
        same = "http://[::1]:%d/dav/ds/copied" % self.server.port
        status, fields, _ = self.server.request("COPY", "/dav/ds/src", {"Destination": same})
        self.assertEqual((201, same), (status, fields.get("location")))
        self.assertEqual(b"src", self.server.read("dav/ds/copied"))

    def test_copy_and_move(self):
        self.server.write("dav/cm/f", b"new")
        self.server.write("dav/cm/old", b"old")
        self.server.write("dav/cm/d/e/g", b"member")
        # Overwrite is "T" unless the request says otherwise.
        self.assertEqual(204, self.server.status("COPY", "/dav/cm/f",
                                                 {"Destination": "/dav/cm/old"}))
        self.assertEqual(b"new", self.server.read("dav/cm/old"))
        self.assertEqual(412, self.server.status("COPY", "/dav/cm/d/e/g",
                                                 {"Destination": "/dav/cm/old",
                                                  "Overwrite": "F"}))
        self.assertEqual(b"new", self.server.read("dav/cm/old"))
        self.assertEqual(201, self.server.status("COPY", "/dav/cm/d/",
                                                 {"Destination": "/dav/cm/empty/",
                                                  "Depth": "0"}))
        self.assertEqual([], os.listdir(self.server.path("dav/cm/empty")))
        self.assertEqual(400, self.server.status("COPY", "/dav/cm/d/",
                                                 {"Destination": "/dav/cm/x/", "Depth": "1"}))
        self.assertEqual(403, self.server.status("MOVE", "/dav/cm/d/",
                                                 {"Destination": "/dav/cm/d/e/x/"}))
        self.assertEqual(201, self.server.status("MOVE", "/dav/cm/d/",
                                                 {"Destination": "/dav/cm/moved"}))
        self.assertFalse(os.path.exists(self.server.path("dav/cm/d")))
        self.assertEqual(b"member", self.server.read("dav/cm/moved/e/g"))
        self.assertEqual(201, self.server.status("COPY", "/dav/cm/moved/",
                                                 {"Destination": "/dav/cm/again/"}))
        self.assertEqual(b"member", self.server.read("dav/cm/again/e/g"))

    def test_delete_and_mkcol(self):
        self.server.write("dav/dm/d/f", b"f")
        self.assertEqual(301, self.server.status("DELETE", "/dav/dm/d"))
        self.assertEqual(204, self.server.status("DELETE", "/dav/dm/d/"))
        self.assertFalse(os.path.exists(self.server.path("dav/dm/d")))
        self.assertEqual(404, self.server.status("DELETE", "/dav/dm/d/"))
        self.assertEqual(201, self.server.status("MKCOL", "/dav/dm/n"))
        self.assertTrue(os.path.isdir(self.server.path("dav/dm/n")))
        self.assertEqual(405, self.server.status("MKCOL", "/dav/dm/n/"))
        self.assertEqual(409, self.server.status("MKCOL", "/dav/dm/no/n/"))

    def test_mkcol_with_a_body_leaves_the_connection_serving(self):
        self.server.write("dav/mb/f", b"still here")
        conn = http.client.HTTPConnection("::1", self.server.port, timeout=ANSWER_TIMEOUT)
        try:
            status, _, _ = self.server.exchange(conn, "MKCOL", "/dav/mb/n/", body=b"<x/>" * 100)
            self.assertEqual(415, status)
            status, _, body = self.server.exchange(conn, "GET", "/dav/mb/f")
            self.assertEqual((200, b"still here"), (status, body))
        finally:
            conn.close()
        self.assertFalse(os.path.exists(self.server.path("dav/mb/n")))

    def test_anonymous_changes_are_refused(self):
        self.server.write("pub/f", b"f")
        for method, path, headers in [("DELETE", "/pub/f", {}), ("MKCOL", "/pub/n/", {}),
                                      ("COPY", "/pub/f", {"Destination": "/pub/g"}),
                                      ("MOVE", "/pub/f", {"Destination": "/pub/g"})]:
            with self.subTest(method=method):
                self.assertEqual(403, self.server.status(method, path, headers, auth=False))
        self.assertEqual(["f"], os.listdir(self.server.path("pub")))

    def test_a_lock_stops_a_change_until_its_token_is_sent(self):
        self.server.write("dav/lk/f", b"f")
        status, fields, _ = self.server.request("LOCK", "/dav/lk/f", {"Timeout": "Second-60"},
                                                LOCKINFO.encode())
        self.assertEqual(200, status)
        token = re.search(r"<([^>]+)>", fields["lock-token"]).group(1)
        self.assertEqual(423, self.server.status("DELETE", "/dav/lk/f"))
        self.assertEqual(423, self.server.status("MOVE", "/dav/lk/f",
                                                 {"Destination": "/dav/lk/g"}))
        self.assertEqual(b"f", self.server.read("dav/lk/f"))
        self.assertEqual(204, self.server.status("DELETE", "/dav/lk/f",
                                                 {"If": "(<%s>)" % token}))
        self.assertFalse(os.path.exists(self.server.path("dav/lk/f")))


def can_mount():
    if os.geteuid() != 0:
        return False
    with tempfile.TemporaryDirectory() as folder:
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", folder],
                          check=False, capture_output=True).returncode != 0:
            return False
        subprocess.run(["umount", folder], check=False)
    return True


SMALL = "vemto.webserver.io.mount-points.small."


@unittest.skipUnless(can_mount(), "needs root to mount a tmpfs")
class FullStorage(unittest.TestCase):
    """Copies and moves into a storage without room: 507, the source whole,
    nothing left in the staging folder, the server up."""

    @classmethod
    def setUpClass(cls):
        cls.server = DavHost({
            SMALL + "contract-id": "@vemto/webserver/fileioprovider;1",
            SMALL + "base-uri": "file:///small/www/",
            SMALL + "temporary-directory": "file:///small/tmp/",
            SMALL + "mount-point": "/dav/small/",
            SMALL + "can-read": True,
            SMALL + "can-write": True,
            SMALL + "priority": 10,
        }, small=True).__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.server.__exit__(None, None, None)

    def test_no_room(self):
        big = os.urandom(5 << 20)
        self.server.write("dav/big", big)
        self.server.write("dav/little", b"little")
        for method in ("COPY", "MOVE"):
            with self.subTest(method=method):
                self.assertEqual(507, self.server.status(method, "/dav/big",
                                                         {"Destination": "/dav/small/big"}))
                self.assertEqual(big, self.server.read("dav/big"))
                self.assertEqual([], os.listdir(os.path.join(self.server.small, "www")))
                self.assertEqual([], os.listdir(os.path.join(self.server.small, "tmp")))
        self.assertEqual(201, self.server.status("COPY", "/dav/little",
                                                 {"Destination": "/dav/small/little"}))
        with open(os.path.join(self.server.small, "www", "little"), "rb") as f:
            self.assertEqual(b"little", f.read())


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
