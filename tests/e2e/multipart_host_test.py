"""Multipart uploads end to end: vemto-host with the run tree's server core
and HTTP engine over a fixture folder (the device root's data/www), Basic
credentials on /d and /admin, and the test module's recording client
certificates; driven by curl and by raw requests written in small pieces
on [::1]."""
import os
import re
import socket
import subprocess
import sys
import unittest

from vemtohost import (ANSWER_TIMEOUT, BASIC_AUTH_PREFS, CURL_MAX_TIME, CURL_TIMEOUT, RunTreeHost,
                       wait_for)

HOST, NETSERVER, HTTPENGINE, TESTSVC = sys.argv[1:5]
MAX_CERT_SIZE = 2048
CONTENT = bytes(range(256)) * 40 + b"\r\n--not the end\r"


class MultipartHost(RunTreeHost):
    def __init__(self):
        super().__init__(HOST, (NETSERVER, HTTPENGINE, TESTSVC), dict(BASIC_AUTH_PREFS, **{
            "vemto.webserver.auth-domains": "/d,/admin",
            "vemto.webserver.httpd.multipart.max-cert-size": MAX_CERT_SIZE,
        }))
        self.www = os.path.join(self.tmp.name, "data", "www")
        os.makedirs(os.path.join(self.www, "d"))
        os.makedirs(os.path.join(self.www, "admin"))
        os.makedirs(os.path.join(self.tmp.name, "data", "www-tmp"))
        self.record = os.path.join(self.tmp.name, "certs.bin")
        self.host.env = dict(os.environ, VEMTO_CLIENTCERTS_RECORD=self.record)

    def curl(self, *args):
        """(status, body) of one curl run."""
        result = subprocess.run(["curl", "-s", "-g", "--max-time", CURL_MAX_TIME, "-w", "\n%{http_code}"]
                                + list(args), capture_output=True, timeout=CURL_TIMEOUT, check=False)
        body, _, status = result.stdout.rpartition(b"\n")
        return int(status or 0), body

    def stored(self, name):
        with open(os.path.join(self.www, name), "rb") as f:
            return f.read()


def form(boundary, parts, preamble=b""):
    """A multipart body of (headers, content) parts."""
    body = preamble
    for headers, content in parts:
        body += b"--" + boundary + b"\r\n" + headers + b"\r\n\r\n" + content + b"\r\n"
    return body + b"--" + boundary + b"--\r\n"


def request(path, content_type, body, auth=True, extra=b""):
    head = (b"POST " + path + b" HTTP/1.1\r\nHost: h\r\nContent-Type: " + content_type +
            b"\r\nContent-Length: " + str(len(body)).encode() + b"\r\n" + extra)
    if auth:
        head += b"Authorization: Basic dTpw\r\n"
    return head + b"\r\n" + body


def read_response(sock):
    """Status and body of one response (Content-Length framed)."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(4096)
        if not chunk:
            raise AssertionError("connection closed: %r" % data)
        data += chunk
    head, _, rest = data.partition(b"\r\n\r\n")
    match = re.search(rb"(?i)\r\ncontent-length:\s*(\d+)", head)
    length = int(match.group(1)) if match else 0
    while len(rest) < length:
        chunk = sock.recv(4096)
        if not chunk:
            raise AssertionError("connection closed in the body")
        rest += chunk
    return int(head.split(b" ", 2)[1]), rest[:length]


class MultipartTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = MultipartHost().__enter__()
        cls.source = os.path.join(cls.server.tmp.name, "a.bin")
        with open(cls.source, "wb") as f:
            f.write(CONTENT)

    @classmethod
    def tearDownClass(cls):
        cls.server.__exit__(None, None, None)

    def upload(self, path, *fields, auth=("-u", "u:p")):
        args = list(auth)
        for field in fields:
            args += ["-F", field]
        return self.server.curl(*args, "-F", "file=@" + self.source, self.server.url(path))

    def test_curl_upload_stores_the_bytes_and_overwrite_false_keeps_them(self):
        self.assertEqual(200, self.upload("/d/a.bin")[0])
        self.assertEqual(CONTENT, self.server.stored("d/a.bin"))
        status, body = self.server.curl("-u", "u:p", self.server.url("/d/a.bin"))
        self.assertEqual((200, CONTENT), (status, body))
        with open(os.path.join(self.server.www, "d", "kept.bin"), "wb") as f:
            f.write(b"kept")
        self.assertEqual(412, self.upload("/d/kept.bin", "overwrite=F")[0])
        self.assertEqual(412, self.upload("/d/kept.bin", "overwrite=false")[0])
        self.assertEqual(b"kept", self.server.stored("d/kept.bin"))
        # Onto a new file the field is ignored; "true" replaces.
        self.assertEqual(200, self.upload("/d/new.bin", "overwrite=F")[0])
        self.assertEqual(200, self.upload("/d/kept.bin", "overwrite=true")[0])
        self.assertEqual(CONTENT, self.server.stored("d/kept.bin"))

    def test_refusals_before_any_part_is_read(self):
        with open(os.path.join(self.server.www, "d", "plain"), "wb") as f:
            f.write(b"a file, not a folder")
        rows = [("/d/", ("-u", "u:p"), 400),
                ("/d/missing/a.bin", ("-u", "u:p"), 409),
                ("/d/plain/a.bin", ("-u", "u:p"), 409),
                ("/d", ("-u", "u:p"), 409),
                ("/open.bin", (), 403)]
        for path, auth, status in rows:
            with self.subTest(path=path):
                self.assertEqual(status, self.upload(path, auth=auth)[0])
        self.assertFalse(os.path.exists(os.path.join(self.server.www, "open.bin")))

    def exchange_in_pieces(self, raw, sizes=range(1, 8)):
        """Writes `raw` in pieces of the given sizes in turn, then a GET on
        the same connection; both statuses."""
        sock = socket.create_connection(("::1", self.server.port), timeout=ANSWER_TIMEOUT)
        try:
            sizes = list(sizes)
            offset, turn = 0, 0
            while offset < len(raw):
                size = sizes[turn % len(sizes)]
                sock.sendall(raw[offset:offset + size])
                offset += size
                turn += 1
            status, _ = read_response(sock)
            sock.sendall(b"GET /d/ HTTP/1.1\r\nHost: h\r\nAuthorization: Basic dTpw\r\n\r\n")
            follow, _ = read_response(sock)
            return status, follow
        finally:
            sock.close()

    def test_forms_written_in_small_pieces_store_exact_bytes(self):
        boundary = b"----b0undary"
        fields = (b'Content-Disposition: form-data; name="note"', b"--b0undar\r\n--")
        nameless = (b"Content-Type: text/plain", b"skipped")
        empty = (b'Content-Disposition: form-data; name="f0"; filename=""', b"skipped")
        rows = [
            ("plain", b"multipart/form-data; boundary=" + boundary, [
                fields, nameless, empty,
                (b'Content-Disposition: form-data; name="file"; filename="x.bin"', CONTENT)]),
            ("quoted boundary", b'multipart/form-data; boundary="' + boundary + b'"', [
                (b'Content-Disposition: form-data; name="file"; filename="x.bin"', CONTENT)]),
            ("filename first", b"multipart/form-data; boundary=" + boundary, [
                (b'Content-Disposition: form-data; filename="n=a"; name="file"', CONTENT)]),
            ("two files", b"multipart/form-data; boundary=" + boundary, [
                (b'Content-Disposition: form-data; name="a"; filename="a"', b"\r"),
                (b'Content-Disposition: form-data; name="b"; filename="b"', b"second")]),
        ]
        for number, (what, content_type, parts) in enumerate(rows):
            with self.subTest(what):
                name = b"/d/piece%d.bin" % number
                raw = request(name, content_type, form(boundary, parts, preamble=b"pre\r\n"))
                self.assertEqual((200, 200), self.exchange_in_pieces(raw))
                self.assertEqual(parts[-1][1] if what != "two files" else b"\r",
                                 self.server.stored(name.decode()[1:]))

    def test_bad_forms_are_400_and_the_connection_serves_on(self):
        boundary = b"xyz"
        plain = (b'Content-Disposition: form-data; name="a"', b"1")
        rows = [
            ("no file part", b"multipart/form-data; boundary=xyz", form(boundary, [plain])),
            ("no boundary", b"multipart/form-data", form(boundary, [plain])),
            ("long boundary", b"multipart/form-data; boundary=" + b"b" * 71, b""),
            ("unterminated quote", b"multipart/form-data; boundary=xyz", form(boundary, [
                (b'Content-Disposition: form-data; name="a; filename="b"', b"1")])),
            ("no delimiter", b"multipart/form-data; boundary=xyz", b"just text"),
        ]
        for what, content_type, body in rows:
            with self.subTest(what):
                raw = request(b"/d/bad.bin", content_type, body)
                self.assertEqual((400, 200), self.exchange_in_pieces(raw, [4096]))
        self.assertFalse(os.path.exists(os.path.join(self.server.www, "d", "bad.bin")))

    def test_certificates_reach_the_platform_service_within_the_cap(self):
        cert = os.path.join(self.server.tmp.name, "c.p12")
        with open(cert, "wb") as f:
            f.write(b"\x30\x82" + bytes(range(200)))
        url = self.server.url("/admin/.services/nsINetworkClientCerts.add")
        status, _ = self.server.curl("-u", "u:p", "-F", "file=@" + cert, url)
        self.assertEqual(200, status)
        with open(self.server.record, "rb") as f:
            self.assertEqual(b"\x30\x82" + bytes(range(200)), f.read())
        status, _ = self.server.curl("-u", "u:p", "-F", "file=@" + self.source, url)
        self.assertEqual(413, status)
        other = self.server.url("/admin/.services/nsINetworkClientCerts.remove")
        self.assertEqual(404, self.server.curl("-u", "u:p", "-F", "file=@" + cert, other)[0])
        empty = os.path.join(self.server.tmp.name, "empty.p12")
        open(empty, "wb").close()
        self.assertEqual(400, self.server.curl("-u", "u:p", "-F", "file=@" + empty, url)[0])

    def test_a_lock_is_honoured_with_its_token_only(self):
        url = self.server.url("/d/locked.bin")
        body = ('<?xml version="1.0"?><D:lockinfo xmlns:D="DAV:">'
                "<D:lockscope><D:exclusive/></D:lockscope><D:locktype><D:write/></D:locktype>"
                "<D:owner><D:href>me</D:href></D:owner></D:lockinfo>")
        result = subprocess.run(["curl", "-sv", "-g", "--max-time", CURL_MAX_TIME, "-u", "u:p", "-X",
                                 "LOCK", "-H", "Timeout: Second-60", "--data-binary", body, url],
                                capture_output=True, text=True, timeout=CURL_TIMEOUT, check=False)
        match = re.search(r"< Lock-Token:\s*<([^>]+)>", result.stderr)
        self.assertTrue(match, result.stderr)
        token = match.group(1)
        self.assertEqual(423, self.upload("/d/locked.bin")[0])
        self.assertEqual(200, self.upload("/d/locked.bin", auth=(
            "-u", "u:p", "-H", "If: (<%s>)" % token))[0])
        self.assertEqual(CONTENT, self.server.stored("d/locked.bin"))

    def test_server_stays_up(self):
        self.assertTrue(wait_for(self.server.host.running, 0.1))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
