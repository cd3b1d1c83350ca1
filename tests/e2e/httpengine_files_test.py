"""File delivery end to end: vemto-host with the run tree's server core and
HTTP engine serving a fixture folder (the device root's data/www), asked
with python's http.client and curl on [::1]."""
import http.client
import os
import subprocess
import sys
import tempfile
import unittest
import zlib

from vemtohost import HostProcess, ListeningHost, free_port, write_user_prefs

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


class FilesHost(ListeningHost):
    def __init__(self):
        self.tmp = tempfile.TemporaryDirectory()  # pylint: disable=consider-using-with
        self.port = free_port()
        components = os.path.join(self.tmp.name, "components")
        profile = os.path.join(self.tmp.name, "profile")
        os.makedirs(components)
        os.makedirs(profile)
        for path in (NETSERVER, HTTPENGINE):
            os.symlink(path, os.path.join(components, os.path.basename(path)))
        make_fixture(os.path.join(self.tmp.name, "data", "www"))
        write_user_prefs(profile, {
            "vemto.webserver.providers.http.port": self.port,
            "vemto.webserver.providers.http.enabled": True,
            "vemto.webserver.providers.http.local-only": True,
            "vemto.webserver.providers.https.enabled": False,
            "vemto.webserver.httpd.indexes": "index.html,index.htm",
            "vemto.webserver.httpd.root-redirection": "/list/",
        })
        self.host = HostProcess(HOST, profile, self.tmp.name, components)

    def get(self, path, headers=None, method="GET", host=None):
        """(status, headers as a dict of lists, body) of one request."""
        conn = http.client.HTTPConnection("::1", self.port, timeout=20)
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
        result = subprocess.run(["curl", "-si", "-g", "--max-time", "20"] +
                                [a.replace("URL", url) for a in args],
                                capture_output=True, timeout=30, check=False)
        return result.stdout


class FileDelivery(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = FilesHost().__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.server.__exit__(None, None, None)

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

    def test_options(self):
        out = self.server.curl("-X", "OPTIONS", "URL/")
        head = out.split(b"\r\n\r\n")[0].decode()
        self.assertIn("200", head.split("\r\n")[0])
        allow = [line for line in head.split("\r\n") if line.lower().startswith("allow:")]
        self.assertEqual(1, len(allow), head)
        self.assertEqual({"GET", "HEAD", "OPTIONS", "POST", "LOCK", "UNLOCK"},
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


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
