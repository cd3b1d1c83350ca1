"""File delivery end to end: vemto-host with the run tree's server core and
HTTP engine serving a fixture folder (the device root's data/www), asked
with python's http.client and curl on [::1]."""
import http.client
import io
import os
import socket
import tarfile
import time
import subprocess
import sys
import tempfile
import unittest
import zipfile
import zlib

from vemtohost import (ANSWER_TIMEOUT, CURL_MAX_TIME, CURL_TIMEOUT, HostProcess, ListeningHost,
                       reserve_port, write_user_prefs)

HOST, NETSERVER, HTTPENGINE = sys.argv[1:4]

THOUSAND = bytes(range(256)) * 3 + bytes(range(232))
SCRIPT = b"function f() { return 'plain script'; }\n" * 20


def make_fixture(www):
    os.makedirs(os.path.join(www, "dir"))
    os.makedirs(os.path.join(www, "list", "sub"))
    for folder in ("idx", "fr", "v"):
        os.makedirs(os.path.join(www, folder))
    files = {
        "f.bin": THOUSAND,
        "x.html.de": b"Hallo",
        "x.html.en": b"Hello",
        "app.js": SCRIPT,
        "app.js.static-deflate": zlib.compress(SCRIPT),
        "app.js.static-gzip": b"not used when deflate is accepted",
        'a"b.pdf': b"%PDF",
        "x\r\ny.pdf": b"%PDF",
        "dir/in.txt": b"in",
        "list/a&b.txt": b"ab",
        "list/s.js": b"s",
        "list/s.js.static-gzip": b"gz",
        "idx/index.html": b"<p>index</p>",
        "fr/index.html.fr": b"<p>accueil</p>",
        "v/p.html.fr": b"fr",
        "v/p.html.fr.static-br": b"fr-br",
    }
    for name, data in files.items():
        with open(os.path.join(www, name), "wb") as f:
            f.write(data)
    with zipfile.ZipFile(os.path.join(www, "pkg.wgt"), "w", zipfile.ZIP_DEFLATED) as package:
        package.writestr("index.html", b"<p>member</p>" * 20)
        package.writestr("doc/a.txt", b"a")


def make_export_fixture(www):
    """/media/ with paths of 99, 100, 155 and 300 bytes relative to it, an
    empty file, files of 512 and 513 bytes and a dangling link; /big/ with
    an incompressible file that keeps an export busy."""
    media = os.path.join(www, "media")
    files = {
        "p" * 99: b"99",
        "q" * 100: b"100",
        "d" * 100 + "/" + "e" * 54: b"155",
        "l" * 150 + "/" + "m" * 149: b"300",
        "empty": b"",
        "photos/a.jpg": b"\xff" * 512,
        "photos/2019/b.jpg": b"b" * 513,
    }
    for name, data in files.items():
        os.makedirs(os.path.dirname(os.path.join(media, name)), exist_ok=True)
        with open(os.path.join(media, name), "wb") as f:
            f.write(data)
    os.symlink("nowhere", os.path.join(media, "dangling"))
    for folder in (".config", 'a"b;c', "big"):
        os.makedirs(os.path.join(www, folder))
    with open(os.path.join(www, ".config", "c.txt"), "wb") as f:
        f.write(b"c")
    with open(os.path.join(www, "big", "noise.bin"), "wb") as f:
        f.write(os.urandom(4 << 20))


class FilesHost(ListeningHost):
    def __init__(self):
        self.tmp = tempfile.TemporaryDirectory()  # pylint: disable=consider-using-with
        self.port = reserve_port()
        components = os.path.join(self.tmp.name, "components")
        profile = os.path.join(self.tmp.name, "profile")
        os.makedirs(components)
        os.makedirs(profile)
        for path in (NETSERVER, HTTPENGINE):
            os.symlink(path, os.path.join(components, os.path.basename(path)))
        self.www = os.path.join(self.tmp.name, "data", "www")
        make_fixture(self.www)
        make_export_fixture(self.www)
        write_user_prefs(profile, {
            "vemto.webserver.providers.http.port": self.port,
            "vemto.webserver.providers.http.enabled": True,
            "vemto.webserver.providers.http.local-only": True,
            "vemto.webserver.providers.https.enabled": False,
            "vemto.webserver.httpd.indexes": "index.html,index.htm",
            "vemto.webserver.httpd.root-redirection": "/list/",
            "vemto.webserver.httpd.export.max-jobs": 1,
        })
        self.host = HostProcess(HOST, profile, self.tmp.name, components)

    def get(self, path, headers=None, method="GET", host=None):
        """(status, headers as a dict of lists, body) of one request."""
        conn = http.client.HTTPConnection("::1", self.port, timeout=ANSWER_TIMEOUT)
        try:
            conn.putrequest(method, path, skip_host=host is not None,
                            skip_accept_encoding=True)
            if host is not None:
                conn.putheader("Host", host)
            for name, value in (headers or {}).items():
                conn.putheader(name, value)
            conn.endheaders()
            response = conn.getresponse()
            fields = {}
            for name, value in response.getheaders():
                fields.setdefault(name.lower(), []).append(value)
            return response.status, fields, response.read()
        finally:
            conn.close()

    def curl(self, *args):
        url = "http://[::1]:%d" % self.port
        result = subprocess.run(["curl", "-si", "-g", "--max-time", CURL_MAX_TIME] +
                                [a.replace("URL", url) for a in args],
                                capture_output=True, timeout=CURL_TIMEOUT, check=False)
        return result.stdout


class HostTestCase(unittest.TestCase):
    """One host for the whole class."""
    @classmethod
    def setUpClass(cls):
        cls.server = FilesHost().__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.server.__exit__(None, None, None)


class FileDelivery(HostTestCase):

    def status(self, path, **kwargs):
        return self.server.get(path, **kwargs)[0]

    def test_ranges(self):
        cases = [
            ("bytes=0-", 206, THOUSAND),
            ("bytes=-100", 206, THOUSAND[900:]),
            ("bytes=5-2", 400, None),
            ("bytes=0-1,3-4", 501, None),
            ("bytes=1000-", 416, None),
            ("Bytes=0-9", 206, THOUSAND[:10]),
            ("bytes=-", 200, THOUSAND),
            ("bytes=-0", 416, None),
            ("bytes=0-" + "9" * 30, 400, None),
        ]
        for value, status, body in cases:
            with self.subTest(range=value):
                got, fields, data = self.server.get("/f.bin", {"Range": value})
                self.assertEqual(status, got)
                if body is not None:
                    self.assertEqual(body, data)
                if status == 416:
                    self.assertEqual(["bytes */1000"], fields.get("content-range"))
        _, fields, _ = self.server.get("/f.bin", {"Range": "bytes=-100"})
        self.assertEqual(["bytes 900-999/1000"], fields["content-range"])
        self.assertEqual(["Range"], fields["vary"])

    def test_large_bodies_arrive_whole(self):
        # Large files leave straight from the file: from their start, and
        # from a range's start inside one window to its end in another.
        with open(os.path.join(self.server.www, "big", "noise.bin"), "rb") as f:
            noise = f.read()
        cases = [
            ({}, 200, noise),
            ({"Range": "bytes=100000-300000"}, 206, noise[100000:300001]),
            ({"Range": "bytes=-70000"}, 206, noise[-70000:]),
        ]
        for headers, status, body in cases:
            with self.subTest(headers=headers):
                got, fields, data = self.server.get("/big/noise.bin", headers)
                self.assertEqual(status, got)
                self.assertEqual([str(len(body))], fields["content-length"])
                self.assertEqual(body, data)

    def test_conditional_headers(self):
        _, fields, _ = self.server.get("/f.bin")
        tag = fields["etag"][0]
        for header, value, status in [
                ("If-None-Match", tag, 304),
                ("If-None-Match", "W/" + tag, 304),
                ("If-None-Match", "*", 304),
                ("If-None-Match", '"other", ' + tag, 304),
                ("If-Match", '"x"', 412),
                ("If-Match", "*", 200),
                ("If-Match", tag, 200)]:
            with self.subTest(header=header, value=value):
                got, fields, body = self.server.get("/f.bin", {header: value})
                self.assertEqual(status, got)
                if status != 412:  # 412 carries the engine's error page
                    self.assertEqual(THOUSAND if status == 200 else b"", body)
        # The conditional outcome stands whatever the range says.
        self.assertEqual(304, self.status("/f.bin", headers={"If-None-Match": tag,
                                                             "Range": "bytes=5-2"}))

    def test_if_header_entity_tags(self):
        """WebDAV's If header compares a resource's entity tag as the storage
        gives it; a lock token no lock has fails."""
        _, fields, _ = self.server.get("/f.bin")
        tag = fields["etag"][0]
        for value, status in [
                ("([%s])" % tag, 200),
                ("(Not [%s])" % tag, 412),
                ('(["other"])', 412),
                ("(<opaquelocktoken:nope>) ([%s])" % tag, 200),
                ("(<opaquelocktoken:nope>)", 412)]:
            with self.subTest(value=value):
                self.assertEqual(status, self.status("/f.bin", headers={"If": value}))

    def test_language_variants(self):
        _, fields, body = self.server.get("/x.html", {"Accept-Language": "de-AT,fr;q=0.9"})
        self.assertEqual(b"Hallo", body)
        self.assertEqual(["Accept-Language"], fields["vary"])
        for value in ("fr/../../etc/passwd", "../../../etc/passwd", "*"):
            with self.subTest(value=value):
                status, _, body = self.server.get("/x.html", {"Accept-Language": value})
                self.assertEqual((200, b"Hello"), (status, body))
        self.assertEqual(404, self.status("/none.html", headers={"Accept-Language": "de"}))

    def test_precompressed_sibling(self):
        _, fields, body = self.server.get("/app.js", {"Accept-Encoding": "gzip, deflate"})
        self.assertEqual(["deflate"], fields["content-encoding"])
        self.assertEqual(["Accept-Encoding"], fields["vary"])
        self.assertIn("javascript", fields["content-type"][0])
        self.assertEqual(SCRIPT, zlib.decompress(body))
        _, fields, body = self.server.get("/app.js")
        self.assertNotIn("content-encoding", fields)
        self.assertEqual(SCRIPT, body)

    def test_download_names(self):
        for path, quoted, encoded in [
                ("/a%22b.pdf?download", 'filename="a\\"b.pdf"', "filename*=UTF-8''a%22b.pdf"),
                ("/x%0d%0ay.pdf?download", 'filename="x__y.pdf"',
                 "filename*=UTF-8''x%0D%0Ay.pdf")]:
            with self.subTest(path=path):
                status, fields, _ = self.server.get(path)
                self.assertEqual(200, status)
                self.assertEqual(["attachment; %s; %s" % (quoted, encoded)],
                                 fields["content-disposition"])
        _, fields, _ = self.server.get("/a%22b.pdf?download=1")
        self.assertNotIn("content-disposition", fields)

    def test_directory_redirect_location(self):
        for host, location in [("bad/host", "/dir/"),
                               ("example.org:81", "http://example.org:81/dir/")]:
            with self.subTest(host=host):
                status, fields, _ = self.server.get("/dir", host=host)
                self.assertEqual(301, status)
                self.assertEqual([location], fields["location"])

    def test_listing_bytes(self):
        status, fields, body = self.server.get("/list/")
        self.assertEqual(200, status)
        self.assertEqual(["text/xml; charset=UTF-8"], fields["content-type"])
        head, _, rows = body.partition(b"\r\n<ul ")
        self.assertEqual(b'<?xml version="1.0" encoding="UTF-8"?>', head)
        self.assertTrue(rows.startswith(b'xmlns="http://www.w3.org/1999/xhtml" name="/list/" '
                                        b'query=""'), rows)
        self.assertTrue(body.endswith(b"\t</li>\r\n</ul>"), body[-40:])
        self.assertIn(b'\t\t<a href="a&amp;b.txt">a&amp;b.txt</a>\r\n', body)
        self.assertIn(b'\t<li content-type="httpd/unix-directory">\r\n'
                      b'\t\t<a href="sub/">sub/</a>\r\n\t</li>\r\n', body)
        self.assertNotIn(b"static-gzip", body)
        self.assertEqual(3, body.count(b"<li"))
        status, fields, body = self.server.get("/list/", method="HEAD")
        self.assertEqual((200, b""), (status, body))

    def test_directory_requests(self):
        status, fields, body = self.server.get("/idx/")
        self.assertEqual((200, b"<p>index</p>"), (status, body))
        self.assertIn("text/html", fields["content-type"][0])
        status, fields, body = self.server.get("/idx/?sort=name&list_directory=1")
        self.assertEqual(["text/xml; charset=UTF-8"], fields["content-type"])
        self.assertIn(b'<a href="index.html">', body)
        status, fields, body = self.server.get("/fr/", {"Accept-Language": "fr"})
        self.assertEqual((200, b"<p>accueil</p>"), (status, body))
        self.assertEqual(["Accept-Language"], fields["vary"])
        status, fields, _ = self.server.get("/", host="example.org")
        self.assertEqual((303, ["http://example.org/list/"]), (status, fields["location"]))
        self.assertEqual(404, self.status("/nothing/"))
        self.assertEqual(400, self.status("/f.bin/"))

    def test_sibling_of_a_variant_and_head(self):
        status, fields, body = self.server.get("/v/p.html", {"Accept-Language": "fr",
                                                             "Accept-Encoding": "br"})
        self.assertEqual((200, b"fr-br"), (status, body))
        self.assertEqual(["br"], fields["content-encoding"])
        self.assertEqual(["Accept-Language, Accept-Encoding"], fields["vary"])
        status, fields, body = self.server.get("/f.bin", {"Range": "bytes=-10"}, method="HEAD")
        self.assertEqual((206, b""), (status, body))
        self.assertEqual(["10"], fields["content-length"])

    def test_an_answer_before_a_bad_request_arrives_whole(self):
        # A large answer, then a request the server ends the connection for:
        # the answer is never cut by a reset, whatever kind of bad request
        # follows it.
        size = os.path.getsize(os.path.join(self.server.www, "big", "noise.bin"))
        bad = {
            "no request": b"\x01\x02 garbage\r\n\r\n",
            "blank before colon": b"GET /f.bin HTTP/1.1\r\nHost : h\r\n\r\n",
            "version": b"GET /f.bin HTTP/2.0\r\nHost: h\r\n\r\n",
            "no host": b"GET /f.bin HTTP/1.1\r\n\r\n",
            "length": b"PUT /x HTTP/1.1\r\nHost: h\r\nContent-Length: 12abc\r\n\r\n",
            "path": b"GET /a%00.png HTTP/1.1\r\nHost: h\r\n\r\n",
            "head too large": b"GET /f.bin HTTP/1.1\r\nHost: h\r\nX-Big: " + b"a" * (70 * 1024) +
                              b"\r\n\r\n",
        }
        for kind, request in bad.items():
            for _ in range(20):
                with self.subTest(kind=kind):
                    sock = socket.create_connection(("::1", self.server.port),
                                                    timeout=ANSWER_TIMEOUT)
                    try:
                        sock.sendall(b"GET /big/noise.bin HTTP/1.1\r\nHost: h\r\n\r\n" + request)
                        received = b""
                        while b"\r\n\r\n" not in received:
                            chunk = sock.recv(65536)
                            self.assertTrue(chunk, received)
                            received += chunk
                        head, _, body = received.partition(b"\r\n\r\n")
                        self.assertIn(b"\r\nContent-Length:%d\r\n" % size, head)
                        got = len(body)
                        try:
                            while got < size:
                                chunk = sock.recv(1 << 20)
                                if not chunk:
                                    break
                                got += len(chunk)
                        except ConnectionResetError:
                            pass
                        # The next answer (or none) may follow the body.
                        self.assertLessEqual(size, got)
                    finally:
                        sock.close()

    def test_head_answers_the_head_of_get(self):
        # Every kind of target: a file, a folder's index, a listing, an
        # export, a package as a file, as a folder and one of its members.
        targets = ["/f.bin", "/app.js", "/idx/", "/list/", "/media/?export", "/pkg.wgt",
                   "/pkg.wgt/", "/pkg.wgt/index.html", "/pkg.wgt/doc/a.txt"]
        for target in targets:
            with self.subTest(target=target):
                status, fields, _ = self.server.get(target, {"Accept-Encoding": "gzip"})
                head_status, head_fields, body = self.server.get(target, {"Accept-Encoding":
                                                                          "gzip"}, method="HEAD")
                fields.pop("date", None)
                head_fields.pop("date", None)
                self.assertEqual((status, fields), (head_status, head_fields))
                self.assertEqual(b"", body)

    def test_options(self):
        out = self.server.curl("-X", "OPTIONS", "URL/")
        head = out.split(b"\r\n\r\n")[0].decode()
        self.assertIn("200", head.split("\r\n")[0])
        allow = [line for line in head.split("\r\n") if line.lower().startswith("allow:")]
        self.assertEqual(1, len(allow), head)
        self.assertEqual({"GET", "HEAD", "OPTIONS", "POST", "PUT", "LOCK", "UNLOCK", "DELETE",
                          "MKCOL", "COPY", "MOVE", "PROPFIND", "PROPPATCH"},
                         set(allow[0].split(":", 1)[1].strip().split(",")))
        self.assertIn("dav:1,2", head.lower().replace(" ", ""))

    def test_oversized_headers_leave_the_server_up(self):
        # The engine may refuse the head; when it takes it, only a bounded
        # number of its tags is tried and the first one wins.
        status, _, body = self.server.get("/x.html", {"Accept-Language": "de," * 20480})
        self.assertIn(status, (200, 400, 413, 431))
        if status == 200:
            self.assertEqual(b"Hallo", body)
        self.assertEqual(200, self.status("/f.bin"))


class DirectoryExport(HostTestCase):
    def run_tool(self, *args, cwd=None):
        result = subprocess.run(list(args), capture_output=True, timeout=60, check=False,
                                cwd=cwd)
        return result.returncode, result.stdout.decode(errors="replace")

    def test_archive_matches_the_tree(self):
        with tempfile.TemporaryDirectory() as work:
            archive = os.path.join(work, "m.tgz")
            url = "http://[::1]:%d/media/?export" % self.server.port
            self.assertEqual(0, self.run_tool("curl", "-sfg", "--max-time", CURL_MAX_TIME, url,
                                              "-o", archive)[0])
            self.assertEqual(0, self.run_tool("gzip", "-t", archive)[0])
            code, listing = self.run_tool("tar", "-tzf", archive)
            self.assertEqual(0, code)
            names = listing.splitlines()
            with tarfile.open(archive) as tar:
                self.assertEqual([n.rstrip("/") for n in names], tar.getnames())
            self.assertNotIn("dangling", names)
            # Breadth first, each directory's header then its files: the
            # depth of the directory an entry belongs to never falls.
            depths = [n.count("/") for n in names]
            self.assertEqual(sorted(depths), depths)
            self.assertLess(names.index("photos/a.jpg"), names.index("photos/2019/"))
            out = os.path.join(work, "out")
            os.makedirs(out)
            self.assertEqual(0, self.run_tool("tar", "-xzf", archive, cwd=out)[0])
            source = os.path.join(self.server.www, "media")
            self.assertEqual((1, "Only in %s: dangling\n" % source),
                             self.run_tool("diff", "-r", "--no-dereference", source, out))

    def test_download_names_and_head(self):
        cases = [
            ("/media/photos/?export", "photos.tar.gz"),
            ("/?export", "export.tar.gz"),
            ("/.config/?export", "config.tar.gz"),
        ]
        for path, name in cases:
            with self.subTest(path=path):
                status, fields, body = self.server.get(path)
                self.assertEqual(200, status)
                self.assertIn('filename="%s"' % name, fields["content-disposition"][0])
                self.assertTrue(tarfile.open(fileobj=io.BytesIO(body)).getnames())
        status, fields, body = self.server.get("/a%22b%3Bc/?export")
        self.assertEqual(200, status)
        self.assertEqual(["attachment; filename=\"a\\\"b;c.tar.gz\"; "
                          "filename*=UTF-8''a%22b%3Bc.tar.gz"], fields["content-disposition"])
        status, _, body = self.server.get("/media/?export", method="HEAD")
        self.assertEqual((200, b""), (status, body))

    def test_a_stalled_client_frees_its_job(self):
        slow = socket.create_connection(("::1", self.server.port), timeout=ANSWER_TIMEOUT)
        try:
            slow.sendall(b"GET /big/?export HTTP/1.1\r\nHost: x\r\n\r\n")
            got = 0
            while got < 100 * 1024:
                chunk = slow.recv(65536)
                self.assertTrue(chunk)
                got += len(chunk)
            self.assertEqual(503, self.server.get("/media/?export")[0])
        finally:
            slow.close()
        deadline = time.monotonic() + 20
        while self.server.get("/media/?export")[0] != 200:
            self.assertLess(time.monotonic(), deadline)
            time.sleep(0.05)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
