"""The storage end to end: vemto-host with the run tree's server core and
HTTP engine over a writable web folder (data/www) laid over a read-only one
(data/ro), asked with python's http.client on [::1]. "/dav" is an
authentication domain (Basic admin:pw); "/pub" is open to reading only."""
import base64
import http.client
import io
import os
import re
import shutil
import socket
import struct
import sys
import tempfile
import threading
import time
import unittest
import zipfile

from vemtohost import (ANSWER_TIMEOUT, CHANGE_CALLS, READ_ONLY_BELOW_PREFS, RunTreeHost,
                       call_failing, calls_by_kind, console_log_config, reserve_port, tree_state,
                       wait_for)

HOST, NETSERVER, HTTPENGINE, LOGSERVICE = sys.argv[1:5]

AUTH = {"Authorization": "Basic " + base64.b64encode(b"admin:pw").decode()}
WWW = "vemto.webserver.io.mount-points.www."


class StorageHost(RunTreeHost):
    """The host over data/www (writable) and data/ro (read-only, below it).
    `restart` kills it (or stops it) and starts it again on the same folders."""

    def __init__(self, prefs=None, modules=(NETSERVER, HTTPENGINE)):
        super().__init__(HOST, [os.path.abspath(m) for m in modules], dict({
            "vemto.webserver.providers.http.authenticator": "@vemto/httpd/basicauthenticator;1",
            "vemto.webserver.realm": "R",
            "vemto.webserver.username": "admin",
            "vemto.webserver.password": "pw",
            "vemto.webserver.auth-domains": "/dav",
            **READ_ONLY_BELOW_PREFS,
        }, **(prefs or {})))
        self.data = os.path.join(self.tmp.name, "data")
        self.www = os.path.join(self.data, "www")
        self.staging = os.path.join(self.data, "www-tmp")
        for folder in ("www/dav", "www/pub", "ro/dav"):
            os.makedirs(os.path.join(self.data, folder))

    def path(self, name, layer="www"):
        return os.path.join(self.data, layer, name.lstrip("/"))

    def write(self, name, data, layer="www"):
        os.makedirs(os.path.dirname(self.path(name, layer)), exist_ok=True)
        with open(self.path(name, layer), "wb") as f:
            f.write(data)

    def read(self, name, layer="www"):
        with open(self.path(name, layer), "rb") as f:
            return f.read()

    def request(self, method, path, headers=None, body=None, auth=True):
        conn = http.client.HTTPConnection("::1", self.port, timeout=ANSWER_TIMEOUT)
        try:
            conn.request(method, path, body=body, headers=dict(AUTH if auth else {},
                                                               **(headers or {})))
            response = conn.getresponse()
            return response.status, {k.lower(): v for k, v in response.getheaders()}, \
                response.read()
        finally:
            conn.close()

    def status(self, method, path, headers=None, body=None, auth=True):
        return self.request(method, path, headers, body, auth)[0]


def sparse_zip64(path, member, size):
    """A zip64 package at `path` holding one stored member of `size` bytes
    whose data is a hole of the file: nothing of it is written to disk."""
    name = member.encode()
    crc = 0  # never checked: the member must be refused before it is read
    local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 45, 0, 0, 0, 0x21, crc, 0xFFFFFFFF,
                        0xFFFFFFFF, len(name), 20) + name + \
        struct.pack("<HHQQ", 1, 16, size, size)
    central = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 45, 45, 0, 0, 0, 0x21, crc,
                          0xFFFFFFFF, 0xFFFFFFFF, len(name), 20, 0, 0, 0, 0, 0) + name + \
        struct.pack("<HHQQ", 1, 16, size, size)
    with open(path, "wb") as f:
        f.write(local)
        f.seek(size, os.SEEK_CUR)
        directory_offset = f.tell()
        f.write(central)
        end64_offset = f.tell()
        f.write(struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, 1, 1, len(central),
                            directory_offset))
        f.write(struct.pack("<IIQI", 0x07064B50, 0, end64_offset, 1))
        f.write(struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 1, 1, len(central), 0xFFFFFFFF, 0))


class Storage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = StorageHost().__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.server.__exit__(None, None, None)

    def test_readers_get_the_old_or_the_new_file_whole(self):
        s = self.server
        bodies = {b"A" * (1 << 20), b"B" * (3 << 20)}
        s.write("dav/race/f.bin", b"A" * (1 << 20))
        stop = threading.Event()
        faults = []
        served = [0]
        written = [0]

        def writer():
            while not stop.is_set():
                for body in sorted(bodies, key=len):
                    status = s.status("PUT", "/dav/race/f.bin", body=body)
                    if status not in (201, 204):
                        faults.append("PUT %d" % status)
                written[0] += 1

        def reader():
            while not stop.is_set():
                try:
                    status, fields, body = s.request("GET", "/dav/race/f.bin")
                except (OSError, http.client.HTTPException) as error:
                    faults.append("GET failed: %r" % error)
                    continue
                if status != 200 or body not in bodies or \
                        int(fields["content-length"]) != len(body):
                    faults.append("GET %d, %s bytes, %s" % (
                        status, fields.get("content-length"), body[:1] + body[-1:]))
                served[0] += 1

        threads = [threading.Thread(target=writer)] + \
            [threading.Thread(target=reader) for _ in range(3)]
        for thread in threads:
            thread.start()
        # The race runs until the file has been replaced back and forth
        # ten times and the readers have been served 30 times, however
        # long a loaded machine takes for that.
        raced = wait_for(lambda: written[0] >= 10 and served[0] >= 30, 120)
        stop.set()
        for thread in threads:
            thread.join(60)
        self.assertEqual([], faults[:10])
        self.assertTrue(raced, "%d rounds of PUTs, %d GETs" % (written[0], served[0]))

    def test_each_change_of_a_served_file_shows_at_the_next_get(self):
        s = self.server
        name = "dav/seen/f.txt"
        outside = os.path.join(s.tmp.name, "seen-outside.txt")
        with open(outside, "wb") as f:
            f.write(b"outside the storage")

        def rename_from_outside(data):
            s.write("dav/seen/next", data)
            os.rename(s.path("dav/seen/next"), s.path(name))

        def rewrite_in_place(data):
            with open(s.path(name), "r+b") as f:
                f.write(data)

        def replace(make):
            os.remove(s.path(name))
            make(s.path(name))

        s.write("dav/seen/other.txt", b"moved")
        s.write(name, b"below", layer="ro")
        steps = [
            ("only in the read-only layer", lambda: None, 200, b"below"),
            ("deleted over it (a marker)", lambda: s.status("DELETE", "/" + name), 404, b""),
            ("put", lambda: s.status("PUT", "/" + name, body=b"first"), 200, b"first"),
            ("renamed over from outside", lambda: rename_from_outside(b"again"), 200, b"again"),
            ("rewritten in place", lambda: rewrite_in_place(b"AGAIN"), 200, b"AGAIN"),
            ("put again", lambda: s.status("PUT", "/" + name, body=b"put 2"), 200, b"put 2"),
            ("moved onto", lambda: s.status("MOVE", "/dav/seen/other.txt",
                                            {"Destination": "/" + name}), 200, b"moved"),
            ("made a directory", lambda: replace(os.mkdir), 301, b""),
            ("made a link out of the storage",
             lambda: (os.rmdir(s.path(name)), os.symlink(outside, s.path(name))),
             200, b"outside the storage"),
            # The read-only layer's file shows again: the put took the marker.
            ("removed from outside", lambda: os.remove(s.path(name)), 200, b"below"),
        ]
        for label, change, status, body in steps:
            with self.subTest(label):
                change()
                # The second GET finds the file the first one left open.
                for _ in range(2):
                    got_status, fields, got_body = s.request("GET", "/" + name)
                    self.assertEqual(status, got_status)
                    if status == 200:
                        self.assertEqual(body, got_body)
                        self.assertEqual(str(len(body)), fields["content-length"])
        self.assertEqual(b"below", s.read(name, layer="ro"))

    def test_a_deleted_path_of_the_read_only_layer_is_made_again(self):
        s = self.server
        s.write("dav/ro/d/x.txt", b"below", layer="ro")
        s.write("dav/ro/src.txt", b"copied")
        marker = s.path("dav/ro/d.webserverdeleted")
        self.assertEqual(204, s.status("DELETE", "/dav/ro/d/"))
        self.assertTrue(os.path.isdir(marker))
        self.assertEqual(409, s.status("PUT", "/dav/ro/d/y.txt", body=b"y"))
        self.assertEqual(201, s.status("MKCOL", "/dav/ro/d/"))
        # The marker stays: it keeps the read-only layer's x.txt out of the new folder.
        self.assertTrue(os.path.isdir(marker))
        self.assertTrue(os.path.isdir(s.path("dav/ro/d")))
        self.assertEqual(404, s.status("GET", "/dav/ro/d/x.txt"))
        self.assertEqual(201, s.status("PUT", "/dav/ro/d/y.txt", body=b"y"))
        self.assertEqual(b"y", s.request("GET", "/dav/ro/d/y.txt")[2])
        # An unpack makes its folders as MKCOL does, and its members in them
        # as PUT does: a deleted folder of the read-only layer too, and one
        # in it, each starting empty.
        s.write("dav/ro/u/x.txt", b"below", layer="ro")
        s.write("dav/ro/u/v/x.txt", b"below", layer="ro")
        self.assertEqual(204, s.status("DELETE", "/dav/ro/u/"))
        buffer = io.BytesIO()
        with zipfile.ZipFile(buffer, "w") as archive:
            archive.writestr("u/y.txt", b"y")
            archive.writestr("u/v/z.txt", b"z")
        self.assertEqual(201, s.status("PUT", "/dav/ro/u.zip", {"X-Unarchive": "1"},
                                       buffer.getvalue()))
        self.assertEqual([(200, b"y"), (200, b"z")],
                         [s.request("GET", path)[::2]
                          for path in ("/dav/ro/u/y.txt", "/dav/ro/u/v/z.txt")])
        self.assertEqual([404, 404], [s.status("GET", path)
                                      for path in ("/dav/ro/u/x.txt", "/dav/ro/u/v/x.txt")])
        # Files: deleted, then made again by PUT, COPY and MOVE.
        for method, name, make in [("PUT", "f1", {"body": b"new"}),
                                   ("COPY", "f2", {"headers": {"Destination": "/dav/ro/f2"}}),
                                   ("MOVE", "f3", {"headers": {"Destination": "/dav/ro/f3"}})]:
            with self.subTest(method=method):
                s.write("dav/ro/" + name, b"below", layer="ro")
                self.assertEqual(204, s.status("DELETE", "/dav/ro/" + name))
                self.assertTrue(os.path.isfile(s.path("dav/ro/%s.webserverdeleted" % name)))
                self.assertEqual(404, s.status("GET", "/dav/ro/" + name))
                path = "/dav/ro/" + name if method == "PUT" else "/dav/ro/src.txt"
                self.assertEqual(201, s.status(method, path, **make))
                self.assertFalse(os.path.exists(s.path("dav/ro/%s.webserverdeleted" % name)))
                self.assertNotEqual(b"below", s.request("GET", "/dav/ro/" + name)[2])
                self.assertEqual(b"below", s.read("dav/ro/" + name, layer="ro"))

    def test_a_deleted_path_stays_deleted_over_the_read_only_layer(self):
        """DELETE in each combination of the layers, then MKCOL of the
        folders: the request's status, what is on disk after, the listing,
        and the server still answering."""
        s = self.server

        def listed(folder):
            status, _, body = s.request("PROPFIND", folder, {"Depth": "1"})
            self.assertEqual(207, status)
            return body.decode()

        cases = [
            # label, in www, in ro, folder, marker left
            ("file in both layers", True, True, False, True),
            ("file in the writable layer only", True, False, False, False),
            ("file in the read-only layer only", False, True, False, True),
            ("folder in both layers", True, True, True, True),
            ("folder in the writable layer only", True, False, True, False),
            ("folder in the read-only layer only", False, True, True, True),
        ]
        for number, (label, in_www, in_ro, folder, marker) in enumerate(cases):
            with self.subTest(label):
                name = "dav/layers/n%d" % number
                for layer, present in (("www", in_www), ("ro", in_ro)):
                    if present:
                        s.write(name + ("/in-" + layer if folder else ""), layer.encode(),
                                layer=layer)
                target = "/" + name + ("/" if folder else "")
                self.assertEqual(204, s.status("DELETE", target))
                self.assertFalse(os.path.exists(s.path(name)))
                self.assertEqual(in_ro, os.path.exists(s.path(name, layer="ro")))
                self.assertEqual(marker, os.path.exists(s.path(name + ".webserverdeleted")))
                self.assertEqual(404, s.status("GET", target))
                self.assertEqual(404, s.status("DELETE", target))
                self.assertNotIn("n%d" % number, listed("/dav/layers/"))
                if not folder:
                    continue
                self.assertEqual(201, s.status("MKCOL", target))
                self.assertTrue(os.path.isdir(s.path(name)))
                self.assertEqual(404, s.status("GET", target + "in-ro"))
                self.assertNotIn("in-", listed(target))
                self.assertEqual(in_ro, os.path.exists(s.path(name + "/in-ro", layer="ro")))
        # The server goes on answering.
        self.assertIn("/dav/layers/", listed("/dav/"))

    def test_an_unpack_failing_at_any_step_leaves_deleted_read_only_files_deleted(self):
        """The client deletes two files of the read-only layer (one in a
        folder only that layer holds), then unpacks an archive of them: each call of the unpack
        fails in turn, and what failed leaves both deleted, also after a
        restart; one that succeeded serves the new files."""
        s = self.server
        s.write("dav/lu/x.txt", b"below", layer="ro")
        s.write("dav/lu/c1/f.txt", b"below", layer="ro")
        os.makedirs(s.path("dav/lu"))
        buffer = io.BytesIO()
        with zipfile.ZipFile(buffer, "w") as archive:
            archive.writestr("x.txt", b"new")
            archive.writestr("c1/f.txt", b"new")

        def delete():
            for path in ("/dav/lu/x.txt", "/dav/lu/c1/f.txt"):
                self.assertIn(s.status("DELETE", path), (204, 404))
            for path in ("/dav/lu/x.txt", "/dav/lu/c1/f.txt"):
                self.assertEqual(404, s.status("GET", path))

        def unpack():
            return s.status("PUT", "/dav/lu/a.zip", {"X-Unarchive": "1"}, buffer.getvalue())

        def answers():
            """The status and body of a GET of each member's path."""
            return [s.request("GET", path)[::2] for path in ("/dav/lu/x.txt", "/dav/lu/c1/f.txt")]

        delete()
        status, counts = calls_by_kind(s.host.proc.pid, CHANGE_CALLS, unpack)
        self.assertEqual(201, status)
        self.assertEqual([(200, b"new")] * 2, answers())
        failed = []
        for kind in CHANGE_CALLS:
            for step in range(1, counts[kind] + 1):
                with self.subTest(call=kind, step=step):
                    delete()
                    status = call_failing(s.host.proc.pid, kind, step, unpack)
                    if 200 <= status < 300:
                        self.assertEqual([(200, b"new")] * 2, answers())
                    else:
                        failed.append((kind, step))
                        self.assertEqual([404, 404], [code for code, _ in answers()], status)
        self.assertTrue(failed)
        # Once more the first step that failed, then a restart, which
        # settles whatever a change left aside.
        delete()
        self.assertLessEqual(400, call_failing(s.host.proc.pid, *failed[0], unpack))
        s.restart()
        self.assertEqual([404, 404], [code for code, _ in answers()])
        self.assertEqual(b"below", s.read("dav/lu/x.txt", layer="ro"))

    def test_reserved_names_are_refused_and_never_listed(self):
        s = self.server
        s.write("dav/rn/foo.txt", b"foo")
        s.write("dav/rn/docs/a", b"a")
        s.write("dav/rn/.left.webserverpartial", b"half")
        s.write("dav/rn/gone.txt.webserverdeleted", b"")
        before = tree_state(s.path("dav/rn"))
        cases = [
            ("PUT", "/dav/rn/foo.txt.webserverdeleted", {}, b""),
            ("MKCOL", "/dav/rn/docs.webserverdeleted/", {}, None),
            ("PUT", "/dav/rn/.new.webserverpartial", {}, b"x"),
            ("GET", "/dav/rn/.left.webserverpartial", {}, None),
            ("GET", "/dav/rn/gone.txt.webserverdeleted", {}, None),
            ("DELETE", "/dav/rn/.left.webserverpartial", {}, None),
            ("PROPFIND", "/dav/rn/.left.webserverpartial", {"Depth": "0"}, None),
            ("PUT", "/dav/rn/x.webserverdeleted/inner.txt", {}, b"x"),
            ("COPY", "/dav/rn/foo.txt", {"Destination": "/dav/rn/foo.txt.webserverdeleted"}, None),
            ("MOVE", "/dav/rn/foo.txt", {"Destination": "/dav/rn/.foo.webserverpartial"}, None),
            ("COPY", "/dav/rn/.left.webserverpartial", {"Destination": "/dav/rn/copy"}, None),
        ]
        for method, path, headers, body in cases:
            with self.subTest(method=method, path=path):
                self.assertEqual(403, s.status(method, path, headers, body))
        self.assertEqual(before, tree_state(s.path("dav/rn")))
        self.assertEqual(b"foo", s.request("GET", "/dav/rn/foo.txt")[2])
        status, _, body = s.request("PROPFIND", "/dav/rn/", {"Depth": "1"})
        self.assertEqual(207, status)
        self.assertIn(b"foo.txt", body)
        self.assertNotIn(b"webserverpartial", body)
        self.assertNotIn(b"webserverdeleted", body)

    def test_a_refused_write_leaves_the_tree_as_it_was(self):
        s = self.server
        # The folders show through the read-only layer only: a write there
        # makes them in the writable one, once it is permitted.
        s.write("pub/a/b/c/old.txt", b"old", layer="ro")
        s.write("dav/p/a/old.txt", b"old", layer="ro")
        before = tree_state(s.www)
        for method, path in [("PUT", "/pub/a/b/c/new.txt"), ("MKCOL", "/pub/a/b/c/d/")]:
            with self.subTest(method=method, path=path):
                self.assertEqual(403, s.status(method, path, body=b"x" if method == "PUT" else None,
                                               auth=False))
        self.assertEqual(before, tree_state(s.www))
        self.assertEqual(201, s.status("PUT", "/dav/p/a/new.txt", body=b"new"))
        self.assertEqual(b"new", s.read("dav/p/a/new.txt"))

    def test_conflicts_with_the_tree_answer_4xx(self):
        s = self.server
        s.write("dav/cf/file", b"f")
        with zipfile.ZipFile(s.path("dav/cf/pkg.wgt"), "w") as package:
            package.writestr("index.html", "<p/>")
        cases = [
            ("MKCOL", "/dav/cf/file", 405),
            ("MKCOL", "/dav/cf/file/", 405),
            ("PUT", "/dav/cf/pkg.wgt/new.txt", 409),
            ("MKCOL", "/dav/cf/pkg.wgt/new/", 409),
            ("PUT", "/dav/cf/file/below.txt", 409),
        ]
        for method, path, expected in cases:
            with self.subTest(method=method, path=path):
                self.assertEqual(expected, s.status(method, path, body=b"x" if method == "PUT"
                                                    else None))
        self.assertEqual(b"f", s.read("dav/cf/file"))
        self.assertEqual(b"<p/>", s.request("GET", "/dav/cf/pkg.wgt/index.html")[2])

    def test_a_name_near_the_file_systems_limit(self):
        s = self.server
        name = "\u4e2d" * 80 + ".txt"  # 244 bytes: its marker name would pass 255
        self.assertEqual(len(name.encode()), 244)
        quoted = "/dav/long/" + "".join("%%%02X" % b for b in name.encode())
        s.write("dav/long/" + name, b"old")
        self.assertEqual(200, s.status("GET", quoted))
        self.assertEqual(204, s.status("PUT", quoted, body=b"long"))
        self.assertEqual((200, b"long"), s.request("GET", quoted)[0::2])
        self.assertEqual(207, s.status("PROPFIND", quoted, {"Depth": "0"}))
        self.assertEqual(204, s.status("DELETE", quoted))
        self.assertEqual([], os.listdir(s.path("dav/long")))

    def test_a_read_only_name_whose_marker_cannot_exist_is_refused_whole(self):
        """MOVE and DELETE of a name the read-only layer holds need a deletion
        marker (".webserverdeleted" after the name): up to 238 bytes it fits
        the file system's 255, beyond it the change is refused before
        anything is touched."""
        s = self.server
        for length in (238, 239, 255):
            for method in ("MOVE", "DELETE"):
                with self.subTest(length=length, method=method):
                    name = "%s-%d" % (method[0], length)
                    name += "n" * (length - len(name))
                    path = "/dav/markers/" + name
                    s.write("dav/markers/" + name, b"below", layer="ro")
                    s.write("dav/markers/there", b"there")
                    headers = {"Destination": "/dav/markers/there"} if method == "MOVE" else {}
                    fits = length <= 238
                    expected = 204 if fits else 414
                    self.assertEqual(expected, s.status(method, path, headers))
                    self.assertEqual(b"below", s.read("dav/markers/" + name, layer="ro"))
                    self.assertEqual(404 if fits else 200, s.status("GET", path))
                    self.assertEqual(b"below" if fits and method == "MOVE" else b"there",
                                     s.request("GET", "/dav/markers/there")[2])
                    self.assertEqual(fits, os.path.exists(s.path("dav/markers/" + name +
                                                                 ".webserverdeleted")))

    def test_a_folder_both_layers_hold_moves_and_copies_whole(self):
        """A folder the read-only layer holds with members of its own, which
        the web folder holds too with others (and one the web folder
        deleted): MOVE and COPY carry every member the folder shows, and a
        MOVE leaves none of them showing at the source."""
        s = self.server
        shown = {"a": b"a below", "b": b"b above", "s/deep": b"deep below", "s/top": b"top above",
                 "only/x": b"x below"}
        for method in ("MOVE", "COPY"):
            for replace in (False, True):
                with self.subTest(method=method, replace=replace):
                    for name in ("dav/both", "dav/both-to", "dav/both.webserverdeleted"):
                        for layer in ("www", "ro"):
                            shutil.rmtree(s.path(name, layer), ignore_errors=True)
                    for name, below in (("a", b"a below"), ("b", b"b below"), ("c", b"c below"),
                                        ("s/deep", b"deep below"), ("only/x", b"x below")):
                        s.write("dav/both/" + name, below, layer="ro")
                    s.write("dav/both/b", b"b above")
                    s.write("dav/both/s/top", b"top above")
                    self.assertEqual(204, s.status("DELETE", "/dav/both/c"))
                    if replace:
                        s.write("dav/both-to/old", b"old")
                    self.assertEqual(204 if replace else 201,
                                     s.status(method, "/dav/both/",
                                              {"Destination": "/dav/both-to/"}))
                    for name, content in shown.items():
                        self.assertEqual((200, content),
                                         s.request("GET", "/dav/both-to/" + name)[::2])
                        self.assertEqual(200 if method == "COPY" else 404,
                                         s.status("GET", "/dav/both/" + name))
                    for gone in ("c", "old"):
                        self.assertEqual(404, s.status("GET", "/dav/both-to/" + gone))
                    # A copy takes nothing of the layer below into the source's folder.
                    self.assertFalse(os.path.exists(s.path("dav/both/a")))

    def test_a_folder_holding_a_link_out_of_the_storage_is_copied(self):
        s = self.server
        outside = os.path.join(s.tmp.name, "outside")
        os.makedirs(outside)
        s.write("dav/ln/src/f.txt", b"f")
        os.symlink(outside, s.path("dav/ln/src/out"))
        os.symlink(os.path.join(outside, "x"), s.path("dav/ln/src/file-link"))
        self.assertEqual(201, s.status("COPY", "/dav/ln/src/", {"Destination": "/dav/ln/dst/"}))
        for link in ("out", "file-link"):
            self.assertEqual(os.readlink(s.path("dav/ln/src/" + link)),
                             os.readlink(s.path("dav/ln/dst/" + link)))
        self.assertEqual(b"f", s.read("dav/ln/dst/f.txt"))
        self.assertEqual([], os.listdir(outside))

    def test_a_package_member_beyond_the_readers_limit_answers_an_error(self):
        s = self.server
        package = s.path("dav/big.wgt")
        sparse_zip64(package, "big.bin", 5 << 30)
        self.addCleanup(os.remove, package)  # other tests read the whole tree
        with zipfile.ZipFile(package) as check:  # the fixture is a sound zip64
            self.assertEqual(5 << 30, check.getinfo("big.bin").file_size)
        for method in ("HEAD", "GET"):
            with self.subTest(method=method):
                status, fields, _ = s.request(method, "/dav/big.wgt/big.bin")
                self.assertEqual(500, status)
                self.assertNotEqual(str(0xFFFFFFFF), fields.get("content-length"))


class TemporaryFolderInsideTheStorage(unittest.TestCase):
    def test_refused_at_start_up_with_the_users_files_kept(self):
        with tempfile.NamedTemporaryFile("w", suffix=".xml") as log_config:
            log_config.write(console_log_config("%c %m%n"))
            log_config.flush()
            self.start_refused(log_config.name)

    def start_refused(self, log_config):
        server = StorageHost({WWW + "temporary-directory": "file:///data/www/stage/",
                              "vemto.log.conf-file": log_config},
                             modules=(LOGSERVICE, NETSERVER, HTTPENGINE))
        server.write("stage/1", b"a user's file named like a staging file")
        server.write("dav/f.txt", b"f")
        with server:
            self.assertTrue(wait_for(
                lambda: "Refused as a temporary directory" in server.host.output()),
                            server.host.output())
            self.assertEqual(404, server.status("GET", "/dav/f.txt"))
            self.assertEqual(b"a user's file named like a staging file", server.read("stage/1"))


class ListenerMessages(unittest.TestCase):
    """A listener that cannot be opened says so in one line naming it, its
    address and port; the other listener serves all along."""

    def test_each_failure_is_one_line_naming_the_listener(self):
        held = socket.socket(socket.AF_INET6)
        self.addCleanup(held.close)
        held.bind(("::1", 0))
        held.listen(1)
        in_use = held.getsockname()[1]
        cases = [
            # label, HTTPS port (None: the HTTP port), the line expected
            ("port in use", in_use,
             r"Listener \S*https on \[::1\]:%d not opened: the port is in use$" % in_use),
            ("HTTP and HTTPS on one port", None,
             r"Listener \S*https? on \[::1\]:{port} not opened: "
             r"the port (serves|is kept for) listener \S*https?(, which asks for credentials)?$"),
            ("port 0", 0,
             r"Listener \S*https not opened: \S*https\.port = 0 is no TCP or UDP port$"),
        ]
        for label, https_port, expected in cases:
            with self.subTest(label), \
                    tempfile.NamedTemporaryFile("w", suffix=".xml") as log_config:
                log_config.write(console_log_config("%c %m%n"))
                log_config.flush()
                port = reserve_port()
                server = StorageHost({"vemto.webserver.providers.http.port": port,
                                      "vemto.webserver.providers.https.enabled": True,
                                      "vemto.webserver.providers.https.local-only": True,
                                      "vemto.webserver.providers.https.port":
                                          port if https_port is None else https_port,
                                      "vemto.log.conf-file": log_config.name},
                                     modules=(LOGSERVICE, NETSERVER, HTTPENGINE))
                server.port = port
                server.write("dav/f.txt", b"f")
                with server:
                    pattern = re.compile(expected.replace("{port}", str(port)), re.MULTILINE)
                    self.assertTrue(wait_for(lambda: pattern.search(server.host.output())),
                                    server.host.output())
                    output = server.host.output()
                    self.assertEqual(1, len(pattern.findall(output)), output)
                    self.assertNotIn("failed to bind socket", output)
                    self.assertNotIn("NS_ENSURE_SUCCESS(rv, rv) failed", output)
                    # Which of the two took a shared port is the first opening's
                    # luck; the plain listener serves whenever it is open.
                    if https_port is not None:
                        self.assertEqual(200, server.status("GET", "/dav/f.txt"))


class ReplacingMoveKilled(unittest.TestCase):
    """kill -9 while a MOVE replaces a folder of 2000 files: after the
    restart the destination is the old folder or the new one, whole, and
    nothing is left set aside."""

    FILES = 2000

    def fill(self, server, folder, body):
        for i in range(self.FILES):
            server.write("dav/mv/%s/%04d" % (folder, i), body)

    def state(self, server, folder):
        path = server.path("dav/mv/" + folder)
        if not os.path.isdir(path):
            return None
        names = os.listdir(path)
        bodies = {server.read("dav/mv/%s/%s" % (folder, n)) for n in names}
        return len(names), bodies

    def test_killed_midway(self):
        server = StorageHost()
        outcomes = []
        with server:
            for delay in (0.0, 0.005, 0.01, 0.02, 0.04, 0.08, 0.15, 0.3):
                with self.subTest(delay=delay):
                    self.fill(server, "src", b"new")
                    self.fill(server, "dst", b"old")
                    conn = http.client.HTTPConnection("::1", server.port, timeout=ANSWER_TIMEOUT)
                    conn.request("MOVE", "/dav/mv/src/", headers=dict(
                        AUTH, Destination="/dav/mv/dst/", Overwrite="T"))
                    time.sleep(delay)  # where in the move the kill lands
                    server.restart(kill=True)
                    conn.close()
                    destination = self.state(server, "dst")
                    source = self.state(server, "src")
                    whole_old = (self.FILES, {b"old"})
                    whole_new = (self.FILES, {b"new"})
                    self.assertIn(destination, (whole_old, whole_new))
                    if destination == whole_old:
                        self.assertEqual(whole_new, source)
                    outcomes.append(destination == whole_new)
                    self.assertEqual([], [n for n in os.listdir(server.staging)
                                          if not n.isdigit()])
                    self.assertEqual(200, server.status("GET", "/dav/mv/dst/0000"))
                    for folder in ("src", "dst"):
                        if os.path.isdir(server.path("dav/mv/" + folder)):
                            self.assertEqual(204, server.status("DELETE",
                                                                "/dav/mv/%s/" % folder))
        print("replacing moves killed: %d of %d had arrived" % (sum(outcomes), len(outcomes)))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[5:], verbosity=2)
