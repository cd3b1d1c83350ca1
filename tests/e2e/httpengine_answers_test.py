"""Answers that tell the truth, end to end: vemto-host with the run tree's
server core, HTTP engine, AMF codec and the test service "nsITestSvc" over a
fixture folder, asked over raw sockets on [::1] and with curl, with Basic
credentials. Each table row names the request, the status expected, headers
that must be there (or must not), and what the web folder holds after it;
each table ends by asking the server again on the same connection.

- A PUT with Content-Range changes nothing (400); Range still writes a piece.
- A request target with a fragment is refused (400) and removes nothing.
- A file the host cannot open, or a package member that cannot be inflated,
  is answered with an error before any head (403, 503 with Retry-After,
  500), never a 200 whose body breaks off; a package the host cannot open
  for want of descriptors is a 503 with Retry-After too, not a refusal.
- A folder the host cannot read (as an unprivileged user) is no empty
  listing or multistatus: 403, for listings, PROPFIND, exports and copies,
  and a file below a folder it may not search is 403 for every method. With
  the descriptors spent, a listing or multistatus is 503 with Retry-After.
- A PUT with a Content-Range, or a Range, field changes nothing when the
  field is empty too (400).
- Listings and PROPFIND answers of names with control characters stay
  well-formed XML (xmllint).
- A string argument holding a NUL is refused (400), nothing called; so is a
  call target holding a NUL or another control character, over JSON-RPC and
  AMF alike.
- Connections that clients end half-way (a TLS handshake, an answer reset)
  are counted in one log line a minute, not told one line each; what the
  last minute counted is told at shutdown.
- A body that is shorter or longer than what it declares (its length, a
  range, an archive, a form, a document), cut by a close, or stalled, is
  4xx (408 for stalled) and changes nothing, for every method the server
  serves, in both framings: a method that does not use its body acts only
  once that body has come whole.
- A package member whose bytes fail the CRC its archive records is never a
  whole 2xx, with or without gzip or a range, and is never copied or moved
  out of its package.
- A package member read while the package is replaced is one whole version,
  never a 5xx, and its validators name that version; one read while its
  package is written over in place is whole or cut, never of two versions; a package whose modification time lies a day ahead is parsed
  once, not for every GET; packages at the member bound parsed at once keep
  the host under the bound of one (300 MB).
- The host at the limit of its user's threads answers every request 2xx or
  503 with Retry-After, and stays up."""
import base64
import collections
import concurrent.futures
import gzip
import http.client
import json
import os
import re
import resource
import shutil
import socket
import ssl
import struct
import subprocess
import sys
import threading
import time
import unittest
import zipfile

import bound_package
from bound_package import PEAK_BOUND_KIB, member_bound, member_bytes, member_name
from vemtohost import (ANSWER_TIMEOUT, ABSENT, ANY, CURL_MAX_TIME, CURL_TIMEOUT, StorageHost,
                       bytes_read, check_headers, limit_address_space, make_zip, memory_kib,
                       release_port, reserve_port, run_tests, wait_for, wait_for_listener)

HOST, NETSERVER, HTTPENGINE, AMF, TESTSVC, LOGSERVICE = sys.argv[1:7]
AUTH = "Basic " + base64.b64encode(b"admin:pw").decode()
# Every control character a file name may hold (not NUL, which none may).
CONTROLS = [chr(c) for c in range(1, 32)] + ["\x7f"]
MEMBER = b"<p>" + b"inflatable " * 200 + b"</p>"


def make_package(path):
    """A package whose "broken.html" cannot be inflated from its first byte
    on (a block of the reserved type), beside a sound "index.html"."""
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as package:
        package.writestr("index.html", MEMBER)
        package.writestr("broken.html", MEMBER)
    with zipfile.ZipFile(path) as package:
        info = package.getinfo("broken.html")
    with open(path, "r+b") as f:
        f.seek(info.header_offset + 26)
        name_length, extra_length = struct.unpack("<HH", f.read(4))
        f.seek(info.header_offset + 30 + name_length + extra_length)
        f.write(b"\xff")
    with open(path, "rb") as f:
        return f.read()


def make_corrupt_package(path):
    """A package whose members' bytes are not those their CRCs record: a
    stored member with one bit flipped and a deflated member whose CRC is
    wrong, each small (inflated in one piece) and large; "sound.txt" is
    whole. Returns {member: its size}."""
    big = b"".join(b"line %07d of a large member\n" % n for n in range(40000))
    members = {"stored.txt": (b"stored " * 100, zipfile.ZIP_STORED),
               "deflated.txt": (b"deflated " * 100, zipfile.ZIP_DEFLATED),
               "big-stored.bin": (big, zipfile.ZIP_STORED),
               "big-deflated.bin": (big, zipfile.ZIP_DEFLATED),
               "sound.txt": (b"sound", zipfile.ZIP_STORED)}
    with zipfile.ZipFile(path, "w") as package:
        for name, (data, method) in members.items():
            package.writestr(name, data, compress_type=method)
    with zipfile.ZipFile(path) as package:
        infos = {info.filename: info for info in package.infolist()}
    with open(path, "r+b") as f:
        for name in ("stored.txt", "big-stored.bin"):
            info = infos[name]
            f.seek(info.header_offset + 26)
            name_length, extra_length = struct.unpack("<HH", f.read(4))
            f.seek(info.header_offset + 30 + name_length + extra_length + info.file_size // 2)
            byte = f.read(1)[0]
            f.seek(-1, os.SEEK_CUR)
            f.write(bytes([byte ^ 0x10]))
        f.seek(0)
        whole = f.read()
        directory = whole.index(b"PK\x01\x02")
        for name in ("deflated.txt", "big-deflated.bin"):
            info = infos[name]
            wrong = struct.pack("<I", info.CRC ^ 0xFFFF)
            # In the local header and in the directory's entry, whose name
            # follows its 46 bytes.
            f.seek(info.header_offset + 14)
            f.write(wrong)
            f.seek(whole.index(name.encode(), directory) - 46 + 16)
            f.write(wrong)
    return {name: len(data) for name, (data, _) in members.items()}


class Connection:
    """One kept-alive connection to the host: raw request bytes in, one
    parsed answer (status, headers by lower-case name, body) out."""

    def __init__(self, port):
        self.sock = socket.create_connection(("::1", port), timeout=ANSWER_TIMEOUT)

    def close(self):
        self.sock.close()

    def ask(self, method, target, headers=None, body=b""):
        lines = ["%s %s HTTP/1.1" % (method, target), "Host: h", "Authorization: " + AUTH]
        lines += ["%s: %s" % item for item in (headers or {}).items()]
        if body or method in ("PUT", "POST"):
            lines.append("Content-Length: %d" % len(body))
        self.sock.sendall(("\r\n".join(lines) + "\r\n\r\n").encode("latin-1") + body)
        response = http.client.HTTPResponse(self.sock, method=method)
        response.begin()
        fields = {name.lower(): value for name, value in response.getheaders()}
        return response.status, fields, response.read()


class RowsTest(unittest.TestCase):
    """A test of answer tables against `self.server` (a StorageHost whose
    web folder holds "f.txt")."""

    def disk(self, path):
        """The bytes of a file of the web folder, None when it is missing;
        "dir" for a folder."""
        full = os.path.join(self.server.www, path)
        if os.path.isdir(full):
            return "dir"
        try:
            with open(full, "rb") as f:
                return f.read()
        except FileNotFoundError:
            return None

    def curl(self, *args):
        """(status, body) of curl with the host's credentials."""
        result = subprocess.run(
            ["curl", "-s", "-g", "--max-time", CURL_MAX_TIME, "-u", "admin:pw", "-w", "\n%{http_code}"]
            + [a.replace("URL", self.server.url("")) for a in args],
            capture_output=True, timeout=CURL_TIMEOUT, check=False)
        body, _, status = result.stdout.rpartition(b"\n")
        return int(status), body

    def check_rows(self, rows, conn=None):
        """rows: (name, method, target, headers, body, status, headers
        expected, (path, content) on disk after). Every row on one
        connection where the answers keep it open; a final GET shows that
        the server still answers."""
        conn = conn or Connection(self.server.port)
        try:
            for name, method, target, headers, body, status, want, (path, content) in rows:
                with self.subTest(name):
                    got, fields, _ = conn.ask(method, target, headers, body)
                    self.assertEqual(status, got)
                    check_headers(self, want, fields)
                    self.assertEqual(content, self.disk(path))
                    if fields.get("connection") == "close":
                        conn.close()
                        conn = Connection(self.server.port)
            self.assertEqual(200, conn.ask("GET", "/f.txt")[0])
        finally:
            conn.close()


class AnswersTest(RowsTest):
    @classmethod
    def setUpClass(cls):
        cls.server = StorageHost(HOST, (NETSERVER, HTTPENGINE, AMF, TESTSVC), files={
            "cr.txt": b"hello world",
            "f.txt": b"file",
            "fragtest/inside.txt": b"inside",
            "r/plain.txt": b"plain",
            "two/one.txt": b"1",
            "two/two.txt": b"2",
        })
        cls.www = cls.server.www
        for control in CONTROLS:
            with open(os.path.join(cls.www, "r", "n%sx.txt" % control), "wb") as f:
                f.write(b"c")
        cls.package = make_package(os.path.join(cls.www, "pkg.wgt"))
        cls.crc_sizes = make_corrupt_package(os.path.join(cls.www, "crc.wgt"))
        cls.server.__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.server.__exit__(None, None, None)


    def test_put_with_content_range_changes_nothing(self):
        self.check_rows([
            ("content-range on a file", "PUT", "/cr.txt", {"Content-Range": "bytes 6-10/11"},
             b"WORLD", 400, {}, ("cr.txt", b"hello world")),
            ("content-range on a new name", "PUT", "/cr-new.txt",
             {"Content-Range": "bytes 0-4/5"}, b"WORLD", 400, {}, ("cr-new.txt", None)),
            ("content-range with a range", "PUT", "/cr.txt",
             {"Content-Range": "bytes 0-4/11", "Range": "bytes=0-4"}, b"HELLO", 400, {},
             ("cr.txt", b"hello world")),
            # Present without a value, each still says the body is a piece.
            ("empty content-range", "PUT", "/cr.txt", {"Content-Range": ""}, b"WORLD", 400, {},
             ("cr.txt", b"hello world")),
            ("empty content-range on a new name", "PUT", "/cr-new.txt", {"Content-Range": ""},
             b"WORLD", 400, {}, ("cr-new.txt", None)),
            ("empty range", "PUT", "/cr.txt", {"Range": ""}, b"WORLD", 400, {},
             ("cr.txt", b"hello world")),
        ])
        # curl's upload of a piece, and the documented byte-range PUT.
        self.assertEqual(400, self.curl("-X", "PUT", "-H", "Content-Range: bytes 6-10/11",
                                        "--data-binary", "WORLD", "URL/cr.txt")[0])
        self.assertEqual(b"hello world", self.disk("cr.txt"))
        self.assertEqual(204, self.curl("-X", "PUT", "-H", "Range: bytes=6-10",
                                        "--data-binary", "WORLD", "URL/cr.txt")[0])
        self.assertEqual(b"hello WORLD", self.disk("cr.txt"))

    def test_a_target_with_a_fragment_is_refused(self):
        closed = {"connection": "close"}
        self.check_rows([
            ("delete with a fragment", "DELETE", "/fragtest/#ment", {}, b"", 400, closed,
             ("fragtest/inside.txt", b"inside")),
            ("get with a fragment", "GET", "/f.txt#x", {}, b"", 400, closed, ("f.txt", b"file")),
            ("fragment after a query", "GET", "/f.txt?q#x", {}, b"", 400, closed,
             ("f.txt", b"file")),
            ("put with a fragment", "PUT", "/frag.txt#x", {}, b"new", 400, closed,
             ("frag.txt", None)),
            # An encoded "#" is part of a name.
            ("delete of an encoded name", "DELETE", "/fragtest/%23ment", {}, b"", 404, {},
             ("fragtest", "dir")),
        ])

    def test_names_with_control_characters_list_as_well_formed_xml(self):
        self.assertEqual(201, self.curl("-X", "PUT", "--data-binary", "b", "URL/r/a%01b.txt")[0])
        self.assertEqual(b"b", self.disk("r/a\x01b.txt"))
        listing = self.curl("URL/r/?list_directory")
        propfind = self.curl("-X", "PROPFIND", "-H", "Depth: 1", "URL/r/")
        for name, (status, body), want in (("listing", listing, 200),
                                           ("propfind", propfind, 207)):
            with self.subTest(name):
                self.assertEqual(want, status)
                lint = subprocess.run(["xmllint", "--noout", "-"], input=body,
                                      capture_output=True, timeout=30, check=False)
                self.assertEqual(0, lint.returncode, lint.stderr)
                self.assertIn(b"a%01b.txt", body)
                self.assertIn(b"n%1Fx.txt", body)
        # The listing's names as an XML reader sees them.
        self.assertIn(b">a%01b.txt</a>", listing[1])
        self.assertIn(b">n&#9;x.txt</a>", listing[1])

    def test_a_package_member_that_cannot_be_inflated_gets_no_200(self):
        self.check_rows([
            ("broken member", "GET", "/pkg.wgt/broken.html", {}, b"", 500,
             {"content-type": "text/xml; charset=UTF-8", "etag": ABSENT},
             ("pkg.wgt", self.package)),
            ("head of the broken member", "HEAD", "/pkg.wgt/broken.html", {}, b"", 500, {},
             ("pkg.wgt", self.package)),
            ("range of the broken member", "GET", "/pkg.wgt/broken.html", {"Range": "bytes=0-9"},
             b"", 500, {"content-range": ABSENT}, ("pkg.wgt", self.package)),
            ("sound member", "GET", "/pkg.wgt/index.html", {}, b"", 200, {"etag": ANY},
             ("pkg.wgt", self.package)),
        ])

    def fetch(self, target, headers, size):
        """(status, whether the body came whole) of a GET on a connection
        of its own; whole: the member's `size` bytes (inflated when gzip),
        or the range asked for."""
        conn = http.client.HTTPConnection("::1", self.server.port, timeout=ANSWER_TIMEOUT)
        try:
            conn.request("GET", target, headers=dict(headers, Authorization=AUTH))
            answer = conn.getresponse()
            try:
                body = answer.read()
            except http.client.IncompleteRead:
                return answer.status, False
            if answer.getheader("content-encoding") == "gzip":
                try:
                    body = gzip.decompress(body)
                except (OSError, EOFError):
                    return answer.status, False
            wanted = min(10, size) if "Range" in headers else size
            return answer.status, len(body) == wanted
        except (http.client.RemoteDisconnected, ConnectionResetError):
            return None, False
        finally:
            conn.close()

    def test_a_member_failing_its_crc_is_never_served_or_copied_whole(self):
        # A member small enough to be inflated at once is checked before the
        # head (no 2xx at all); a large one is cut before its last byte.
        # Neither is copied or moved out of the package.
        gets = (("plain", {}), ("gzip", {"Accept-Encoding": "gzip"}),
                ("range to its end", {"Range": "bytes=-10"}),
                ("range at its start", {"Range": "bytes=0-9"}))
        package = self.disk("crc.wgt")
        for member, size in self.crc_sizes.items():
            large = member.startswith("big")
            for name, headers in gets:
                status, whole = self.fetch("/crc.wgt/" + member, headers, size)
                with self.subTest(member, get=name):
                    if member == "sound.txt":
                        self.assertTrue(whole and status in (200, 206), status)
                    elif not large:
                        self.assertFalse(status and 200 <= status < 300, status)
                    elif name != "range at its start":
                        self.assertFalse(status and 200 <= status < 300 and whole, status)
            for method in ("COPY", "MOVE"):
                with self.subTest(member, method=method):
                    status, _ = self.curl("-X", method, "-H", "Destination: /out-" + member,
                                          "URL/crc.wgt/" + member)
                    out = self.disk("out-" + member)
                    if member == "sound.txt" and method == "COPY":
                        self.assertEqual((201, b"sound"), (status, out))
                    elif member != "sound.txt":
                        self.assertFalse(200 <= status < 300, status)
                        self.assertIsNone(out)
        self.assertEqual(package, self.disk("crc.wgt"))

    def rpc(self, target, args):
        status, body = self.curl("-H", "Content-Type: application/json+rpc", "--data-binary",
                                 json.dumps({"target": target, "args": args}), "URL/rpc")
        return status, body

    def calls(self):
        status, body = self.rpc("nsITestSvc.calls", [])
        self.assertEqual(200, status, body)
        return json.loads(body)

    def test_a_string_argument_with_a_nul_calls_nothing(self):
        texts = ["s", "ws", "u8", "cs", "as"]
        cut = "01001-22136\u0000../x"
        rows = [
            ("string", "nsITestSvc.takeTexts", [cut] + texts[1:], 400),
            ("wstring", "nsITestSvc.takeTexts", texts[:1] + [cut] + texts[2:], 400),
            ("array of strings", "nsITestSvc.takeStrings", [["ok", cut]], 400),
            ("array of wstrings", "nsITestSvc.takeWStrings", [[cut]], 400),
            # A counted string type carries its NUL whole.
            ("AUTF8String", "nsITestSvc.takeTexts", texts[:2] + [cut] + texts[3:], 204),
        ]
        for name, target, args, status in rows:
            with self.subTest(name):
                before = self.calls()
                self.assertEqual(status, self.rpc(target, args)[0])
                self.assertEqual(before + (status == 204), self.calls())

    def amf_call_is_refused(self, target, values):
        """Asserts that one AMF0 call of `target` with the string arguments
        `values` is answered 400 in its body's own answer and calls nothing."""
        def utf(value):
            data = value.encode()
            return struct.pack(">H", len(data)) + data
        args = b"\x0a" + struct.pack(">I", len(values)) + b"".join(b"\x02" + utf(v)
                                                                   for v in values)
        packet = (struct.pack(">HHH", 0, 0, 1) + utf(target) + utf("/1") +
                  struct.pack(">I", len(args)) + args)
        before = self.calls()
        result = subprocess.run(
            ["curl", "-s", "-g", "--max-time", CURL_MAX_TIME, "-u", "admin:pw", "-H",
             "Content-Type: application/x-amf", "--data-binary", "@-", "-w", "\n%{http_code}",
             self.server.url("/amf")], input=packet, capture_output=True, timeout=CURL_TIMEOUT,
            check=False)
        body, _, status = result.stdout.rpartition(b"\n")
        # The body's own answer says 400, as for any argument of the wrong kind.
        self.assertEqual(b"200", status)
        self.assertIn(b"/1/onStatus", body)
        self.assertIn(b"\x00\x08httpCode\x00" + struct.pack(">d", 400), body)
        self.assertEqual(before, self.calls())

    def test_an_amf_string_argument_with_a_nul_calls_nothing(self):
        self.amf_call_is_refused("nsITestSvc.takeTexts",
                                 ("01001-22136\x00../x", "ws", "u8", "cs", "as"))

    # A name is looked up as a C string: a NUL would call what stands before
    # it. No name holds a NUL or another control character.
    BAD_TARGETS = ("nsITestSvc.takeTexts\x00zz", "nsITestSvc\x00x.takeTexts",
                   "nsITestSvc.takeTexts\x7f")

    def test_a_target_holding_a_byte_no_name_holds_calls_nothing(self):
        texts = ["s", "ws", "u8", "cs", "as"]
        for target in self.BAD_TARGETS:
            with self.subTest(transport="JSON-RPC", target=target):
                before = self.calls()
                self.assertEqual(400, self.rpc(target, texts)[0])
                self.assertEqual(before, self.calls())
            with self.subTest(transport="AMF", target=target):
                self.amf_call_is_refused(target, texts)


def amf_call(target, values):
    """One AMF0 remoting packet calling `target` with string arguments."""
    def utf(value):
        data = value.encode()
        return struct.pack(">H", len(data)) + data
    args = b"\x0a" + struct.pack(">I", len(values)) + b"".join(b"\x02" + utf(v) for v in values)
    return (struct.pack(">HHH", 0, 0, 1) + utf(target) + utf("/1") +
            struct.pack(">I", len(args)) + args)


class SpentDescriptorsTest(RowsTest):
    """Descriptors spent: a host whose every descriptor number is in use
    answers what needs one 503 with Retry-After, and answers it again once
    descriptors come back.

    The sanitizer checks an object's dynamic type by reading its vtable
    through a pipe the first time it meets that pair of types: with no
    descriptor to spare that read fails and a sound object reads as one
    with an invalid vptr. So the host of its own first answers the same
    kinds of request with descriptors to spare (other files, package and
    folder than those asked while they are spent, and an error answer),
    whatever tests ran before."""

    @classmethod
    def setUpClass(cls):
        cls.server = StorageHost(HOST, (NETSERVER, HTTPENGINE), files={
            "f.txt": b"file",
            "fragtest/inside.txt": b"inside",
            "one/one.txt": b"1",
            "two/one.txt": b"1",
            "two/two.txt": b"2",
        })
        # Opened first while descriptors are spent.
        cls.spent_package = make_package(os.path.join(cls.server.www, "spent.wgt"))
        make_package(os.path.join(cls.server.www, "warm.wgt"))
        cls.server.__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.server.__exit__(None, None, None)

    def test_spent_descriptors_are_answered_503_with_retry_after(self):
        conn = Connection(self.server.port)
        pid = self.server.host.proc.pid
        limits = resource.prlimit(pid, resource.RLIMIT_NOFILE)
        try:
            for method, target, headers, status in (
                    ("GET", "/f.txt", {}, 200), ("GET", "/warm.wgt/index.html", {}, 200),
                    ("GET", "/one/?list_directory", {}, 200),
                    ("PROPFIND", "/one/", {"Depth": "1"}, 207), ("GET", "/one/?export", {}, 200),
                    ("GET", "/missing.txt", {}, 404)):
                self.assertEqual(status, conn.ask(method, target, headers)[0], target)
            # The lowest descriptor number free: below it every number is in
            # use, so a limit there leaves the host none to open.
            in_use = {int(fd) for fd in os.listdir("/proc/%d/fd" % pid)}
            lowest_free = next(n for n in range(len(in_use) + 1) if n not in in_use)
            resource.prlimit(pid, resource.RLIMIT_NOFILE, (lowest_free, limits[1]))
            for name, target, (path, content) in (
                    ("file", "/fragtest/inside.txt", ("fragtest/inside.txt", b"inside")),
                    ("package member", "/spent.wgt/index.html",
                     ("spent.wgt", self.spent_package))):
                with self.subTest(name):
                    status, fields, _ = conn.ask("GET", target)
                    self.assertEqual(503, status)
                    check_headers(self, {"retry-after": ANY, "etag": ABSENT}, fields)
                    self.assertNotEqual("close", fields.get("connection"))
                    self.assertEqual(content, self.disk(path))
            # A folder read without descriptors would list nothing: no
            # listing and no multistatus of the folder alone.
            shortage = {"retry-after": ANY, "content-disposition": ABSENT}
            for name, method, target, headers in (
                    ("listing", "GET", "/two/?list_directory", {}),
                    ("propfind", "PROPFIND", "/two/", {"Depth": "1"}),
                    ("export", "GET", "/two/?export", {})):
                with self.subTest(name):
                    status, fields, _ = conn.ask(method, target, headers)
                    self.assertEqual(503, status)
                    check_headers(self, shortage, fields)
                    self.assertEqual(b"2", self.disk("two/two.txt"))
        finally:
            resource.prlimit(pid, resource.RLIMIT_NOFILE, limits)
        # Descriptors back: the same file, member and folder, on the same
        # connection.
        self.check_rows([
            ("after the shortage", "GET", "/fragtest/inside.txt", {}, b"", 200, {"etag": ANY},
             ("fragtest/inside.txt", b"inside")),
            ("package member after the shortage", "GET", "/spent.wgt/index.html", {}, b"", 200,
             {"etag": ANY}, ("spent.wgt", self.spent_package)),
        ], conn)
        status, body = self.curl("-X", "PROPFIND", "-H", "Depth: 1", "URL/two/")
        self.assertEqual(207, status)
        self.assertEqual(3, body.count(b"<D:response>"), body)


class BodyCase:
    """A method with a body, with what its body declares: the request
    (method, target, headers), the body as declared and, where the method's
    own format declares its end (a range, an archive, a form, a document),
    one shorter and one longer; `state()` reads what the request may change,
    `accepted` is that state once the declared body was taken. `refusal`:
    by framing, the status of a method that takes no body of that kind at
    all, told from the head alone whatever comes of the body; `declined`:
    the status of one that refuses a body once it came whole."""

    def __init__(self, name, method, target, headers, declared, shorter=None, longer=None,
                 prepare=None, refusal=None, declined=None):
        self.name, self.method, self.target, self.headers = name, method, target, headers
        self.declared, self.shorter, self.longer = declared, shorter, longer
        self.refusal = refusal or {}
        self.declined = declined
        # Brings about what the request acts on, before each row; the
        # headers it answers join the request's.
        self.prepare = prepare or dict


FRAMINGS = ("content-length", "chunked")
VARIANTS = ("declared", "shorter", "longer", "cut")
# Half the body sent, then silence with the connection open.
STALLED = "stalled"


def request_bytes(case, framing, variant, extra):
    """The request of `case` in `framing` with its body `variant`: its
    bytes, whether the client stops sending after them (half-closing or
    closing), and the body as the framing declares it."""
    head = ["%s %s HTTP/1.1" % (case.method, case.target), "Host: h",
            "Authorization: " + AUTH]
    head += ["%s: %s" % item for item in dict(case.headers, **extra).items()]
    body = case.declared
    own = {"shorter": case.shorter, "longer": case.longer}.get(variant)
    if own is not None:
        body = own
    # Where the method declares nothing of its own, the framing says more
    # (shorter) or less (longer) than the bytes that come.
    promised, sent = len(body), body
    if variant in ("cut", STALLED) or (variant == "shorter" and own is None):
        sent = body[:len(body) // 2]
    elif variant == "longer" and own is None:
        promised = len(body) // 2
    if framing == "content-length":
        head.append("Content-Length: %d" % promised)
        data = sent
    else:
        head.append("Transfer-Encoding: chunked")
        data = b"%x\r\n" % promised + sent
        if len(sent) >= promised:
            data += b"\r\n0\r\n\r\n"
    ended = variant == "cut" or (variant == "shorter" and own is None)
    return ("\r\n".join(head) + "\r\n\r\n").encode("latin-1") + data, ended, body[:promised]


def read_answer(sock, method):
    """(status, headers) of the next answer, or (None, {}) when the server
    closes without one."""
    try:
        response = http.client.HTTPResponse(sock, method=method)
        response.begin()
        fields = {name.lower(): value for name, value in response.getheaders()}
        response.read()
        return response.status, fields
    except (http.client.RemoteDisconnected, http.client.BadStatusLine, ConnectionResetError):
        return None, {}


class DeclaredBodyLengthTest(RowsTest):
    """A body that is not the length it declares, generated over every
    method the server's Allow names (whether it uses a body or not) and
    both framings: as declared, shorter, longer, cut by the client's close,
    and stalled. Each answers 4xx and changes nothing (408 with a status
    line for a stalled one), or 2xx having taken exactly the declared body;
    where the method's own format declares the end (a range, an archive, a
    form, a document), shorter and longer are 400. The server answers the
    next request."""

    PROPS = '<D:propfind xmlns:D="DAV:"><D:prop><D:getetag/></D:prop></D:propfind>'
    LOCK = ('<?xml version="1.0"?><D:lockinfo xmlns:D="DAV:"><D:lockscope><D:exclusive/>'
            '</D:lockscope><D:locktype><D:write/></D:locktype><D:owner>me</D:owner>'
            '</D:lockinfo>')

    @classmethod
    def setUpClass(cls):
        cls.server = StorageHost(HOST, (NETSERVER, HTTPENGINE, AMF, TESTSVC), files={
            "f.txt": b"file", "dl/range.txt": b"hello world", "dl/plain.txt": b"old",
            "dl/form.txt": b"old", "dl/props.txt": b"p", "dl/lock.txt": b"l",
            "dl/unpack/keep.txt": b"k", "dl/tx.txt": b"old", "dl/held.txt": b"h",
            "dl/refresh.txt": b"r", "dl/del.txt": b"del", "dl/deldir/in.txt": b"in", "dl/src.txt": b"src",
            "dl/mv.txt": b"mv"})
        os.utime(os.path.join(cls.server.www, "dl", "props.txt"), (1600000000, 1600000000))
        cls.server.__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.server.__exit__(None, None, None)

    def curl(self, *args):
        result = subprocess.run(
            ["curl", "-s", "-g", "--max-time", CURL_MAX_TIME, "-u", "admin:pw", "-i"] +
            [a.replace("URL", self.server.url("")) for a in args],
            capture_output=True, timeout=CURL_TIMEOUT, check=False)
        return result.stdout

    def calls(self):
        answer = self.curl("-H", "Content-Type: application/json+rpc", "--data-binary",
                           json.dumps({"target": "nsITestSvc.calls", "args": []}), "URL/rpc")
        return int(answer.rpartition(b"\r\n\r\n")[2])

    def unpacked(self):
        folder = os.path.join(self.server.www, "dl", "unpack")
        return {name: self.disk("dl/unpack/" + name) for name in sorted(os.listdir(folder))}

    def modified(self):
        return int(os.stat(os.path.join(self.server.www, "dl", "props.txt")).st_mtime)

    def locked(self, path="dl/lock.txt"):
        answer = self.curl("-X", "PROPFIND", "-H", "Depth: 0", "--data-binary",
                           '<D:propfind xmlns:D="DAV:"><D:prop><D:lockdiscovery/></D:prop>'
                           "</D:propfind>", "URL/" + path)
        return sorted(set(re.findall(rb"opaquelocktoken:[^<>]+", answer)))

    def cases(self):
        """(case, state, state once the declared body was taken, reset)."""
        texts = ["s", "ws", "u8", "cs", "as"]
        rpc = json.dumps({"target": "nsITestSvc.takeTexts", "args": texts}).encode()
        script = json.dumps({"target": "scriptSvc.nested",
                             "args": ["nsITestSvc.takeTexts"] + texts}).encode()
        packet = amf_call("nsITestSvc.takeTexts", texts)
        archive = make_zip({"u.txt": b"unpacked"})
        form = (b"--B\r\nContent-Disposition: form-data; name=\"f\"; filename=\"x\"\r\n\r\n"
                b"0123456789\r\n--B--\r\n")
        patch = ('<D:propertyupdate xmlns:D="DAV:"><D:set><D:prop><D:getlastmodified>'
                 "Wed, 02 Jan 2019 03:04:05 GMT</D:getlastmodified></D:prop></D:set>"
                 "</D:propertyupdate>").encode()
        propfind = self.PROPS.encode()
        lock = self.LOCK.encode()
        commit = ('<D:transactioninfo xmlns:D="DAV:"><D:transactionstatus><D:commit/>'
                  "</D:transactionstatus></D:transactioninfo>").encode()
        rpc_headers = {"Content-Type": "application/json+rpc"}

        def calls_after(n):
            return lambda: self.calls_before + n

        def reset_file(path, content):
            def reset():
                with open(os.path.join(self.server.www, path), "wb") as f:
                    f.write(content)
            return reset

        def reset_unpacked():
            folder = os.path.join(self.server.www, "dl", "unpack")
            for name in os.listdir(folder):
                if name != "keep.txt":
                    os.remove(os.path.join(folder, name))

        def reset_props():
            os.utime(os.path.join(self.server.www, "dl", "props.txt"), (1600000000, 1600000000))

        def stage_in_transaction():
            # A transaction lock holding a PUT, which the UNLOCK commits.
            answer = self.curl("-X", "LOCK", "-H", "Timeout: Second-60", "--data-binary",
                               self.LOCK.replace("<D:write/>", "<D:transaction/>"),
                               "URL/dl/tx.txt")
            token = re.search(rb"Lock-Token: *<([^>]+)>", answer, re.IGNORECASE)
            self.assertTrue(token, answer)
            self.tx_token = token.group(1).decode()
            self.curl("-X", "PUT", "-H", "If: (<%s>)" % self.tx_token, "--data-binary",
                      "staged", "URL/dl/tx.txt")
            return {"Lock-Token": "<%s>" % self.tx_token}

        def reset_transaction():
            # Ended without a commit where the row left it.
            self.curl("-X", "UNLOCK", "-H", "Lock-Token: <%s>" % self.tx_token,
                      "URL/dl/tx.txt")
            reset_file("dl/tx.txt", b"old")()

        def reset_lock(path="dl/lock.txt"):
            for token in self.locked(path):
                self.curl("-X", "UNLOCK", "-H", "Lock-Token: <%s>" % token.decode(),
                          "URL/" + path)

        def lock_held(path="dl/held.txt"):
            answer = self.curl("-X", "LOCK", "-H", "Timeout: Second-60", "--data-binary",
                               self.LOCK, "URL/" + path)
            token = re.search(rb"Lock-Token: *<([^>]+)>", answer, re.IGNORECASE).group(1)
            return {"Lock-Token": "<%s>" % token.decode()}

        def lock_to_refresh():
            # A refresh of a long lock to one second: the row's body, cut,
            # stalled, unparsable or asking for a lock the held one refuses,
            # must leave the lock as long as it was.
            held = lock_held("dl/refresh.txt")["Lock-Token"]
            return {"If": "(%s)" % held}

        def refresh_state():
            answer = self.curl("-X", "PROPFIND", "-H", "Depth: 0", "--data-binary",
                               '<D:propfind xmlns:D="DAV:"><D:prop><D:lockdiscovery/>'
                               "</D:prop></D:propfind>", "URL/dl/refresh.txt")
            seconds = [int(s) for s in re.findall(rb"Second-(\d+)", answer)]
            return self.locked("dl/refresh.txt"), [s > 30 for s in seconds]

        def remove(*paths):
            def reset():
                for path in paths:
                    full = os.path.join(self.server.www, path)
                    if os.path.isdir(full):
                        shutil.rmtree(full)
                    elif os.path.exists(full):
                        os.remove(full)
            return reset

        def reset_move():
            remove("dl/moved.txt")()
            reset_file("dl/mv.txt", b"mv")()

        # What a method that takes no body is sent: it is read whole, and
        # dropped, before the method acts.
        junk = b"0123456789"
        refused = {"content-length": 413, "chunked": 411}

        return [
            (BodyCase("put", "PUT", "/dl/plain.txt", {}, b"0123456789"),
             lambda: self.disk("dl/plain.txt"), lambda: self.taken,
             reset_file("dl/plain.txt", b"old")),
            (BodyCase("put by range", "PUT", "/dl/range.txt", {"Range": "bytes=6-10"}, b"WORLD",
                      b"WO", b"WORLD01234"),
             lambda: self.disk("dl/range.txt"), lambda: b"hello WORLD",
             reset_file("dl/range.txt", b"hello world")),
            (BodyCase("put unpacking", "PUT", "/dl/unpack/up.zip", {"X-Unarchive": "1"},
                      archive, archive[:-10], archive + b"trailing"),
             self.unpacked, lambda: {"keep.txt": b"k", "u.txt": b"unpacked"}, reset_unpacked),
            (BodyCase("json-rpc", "POST", "/rpc", rpc_headers, rpc, rpc[:-5], rpc + b"xx",
                      refusal={"chunked": 411}),
             self.calls, calls_after(1), lambda: None),
            (BodyCase("amf", "POST", "/amf", {"Content-Type": "application/x-amf"}, packet,
                      packet[:-3], packet + b"\x00", refusal={"chunked": 411}),
             self.calls, calls_after(1), lambda: None),
            (BodyCase("multipart", "POST", "/dl/form.txt",
                      {"Content-Type": "multipart/form-data; boundary=B"}, form,
                      form[:-len(b"--B--\r\n")], form + b"epilogue"),
             lambda: self.disk("dl/form.txt"), lambda: b"0123456789",
             reset_file("dl/form.txt", b"old")),
            (BodyCase("script", "POST", "/rpc", rpc_headers, script, script[:-5],
                      script + b"xx", refusal={"chunked": 411}),
             self.calls, calls_after(1), lambda: None),
            (BodyCase("propfind", "PROPFIND", "/dl/props.txt", {"Depth": "0"}, propfind,
                      propfind[:-5], propfind + b"<x/>"),
             lambda: None, lambda: None, lambda: None),
            (BodyCase("proppatch", "PROPPATCH", "/dl/props.txt", {}, patch, patch[:-5],
                      patch + b"<x/>"),
             self.modified, lambda: 1546398245, reset_props),
            (BodyCase("unlock committing", "UNLOCK", "/dl/tx.txt", {}, commit, commit[:-5],
                      commit + b"<x/>", prepare=stage_in_transaction),
             lambda: self.disk("dl/tx.txt"), lambda: b"staged", reset_transaction),
            (BodyCase("lock", "LOCK", "/dl/lock.txt", {"Timeout": "Second-60"}, lock,
                      lock[:-5], lock + b"<x/>"),
             lambda: bool(self.locked()), lambda: True, reset_lock),
            (BodyCase("lock refresh", "LOCK", "/dl/refresh.txt", {"Timeout": "Second-1"}, lock,
                      lock[:-5], lock + b"<x/>", prepare=lock_to_refresh, declined=423),
             refresh_state, lambda: None, lambda: reset_lock("dl/refresh.txt")),
            (BodyCase("unlock", "UNLOCK", "/dl/held.txt", {}, junk, prepare=lock_held),
             lambda: bool(self.locked("dl/held.txt")), lambda: False,
             lambda: reset_lock("dl/held.txt")),
            (BodyCase("delete", "DELETE", "/dl/del.txt", {}, junk),
             lambda: self.disk("dl/del.txt"), lambda: None, reset_file("dl/del.txt", b"del")),
            (BodyCase("delete folder", "DELETE", "/dl/deldir/", {}, junk),
             lambda: self.disk("dl/deldir/in.txt"), lambda: None,
             lambda: (os.makedirs(os.path.join(self.server.www, "dl", "deldir"),
                                  exist_ok=True), reset_file("dl/deldir/in.txt", b"in")())),
            (BodyCase("copy", "COPY", "/dl/src.txt", {"Destination": "/dl/copy.txt"}, junk),
             lambda: self.disk("dl/copy.txt"), lambda: b"src", remove("dl/copy.txt")),
            (BodyCase("move", "MOVE", "/dl/mv.txt", {"Destination": "/dl/moved.txt"}, junk),
             lambda: (self.disk("dl/mv.txt"), self.disk("dl/moved.txt")),
             lambda: (None, b"mv"), reset_move),
            (BodyCase("mkcol", "MKCOL", "/dl/newdir", {}, junk, declined=415),
             lambda: self.disk("dl/newdir"), lambda: "dir", remove("dl/newdir")),
            (BodyCase("options", "OPTIONS", "/f.txt", {}, junk),
             lambda: None, lambda: None, lambda: None),
            (BodyCase("get", "GET", "/f.txt", {}, junk, refusal=refused),
             lambda: None, lambda: None, lambda: None),
            (BodyCase("head", "HEAD", "/f.txt", {}, junk, refusal=refused),
             lambda: None, lambda: None, lambda: None),
        ]

    def test_every_method_served_is_in_the_table(self):
        # A method provider added later shows in Allow: it needs its rows
        # here, whether or not it uses a body.
        answer = self.curl("-X", "BREW", "URL/f.txt")
        allow = re.search(rb"\r\nAllow: *([^\r]*)", answer, re.IGNORECASE)
        self.assertIsNotNone(allow, answer)
        served = {m.strip().decode() for m in allow.group(1).split(b",") if m.strip()}
        tabled = {case.method for case, _, _, _ in self.cases()}
        print("methods served: %s" % " ".join(sorted(served)))
        self.assertEqual(set(), served - tabled)

    def test_a_stalled_body_is_answered_408_and_changes_nothing(self):
        # Every method, both framings: half the body, then silence. Each row
        # waits out the body's grace, so a few wait at once (fewer than one
        # client's share of the workers, which bodies to come may hold),
        # each of another case.
        rows = [(case, state, reset, framing) for framing in FRAMINGS
                for case, state, _, reset in self.cases()]
        for start in range(0, len(rows), 4):
            waiting = []
            try:
                for case, state, reset, framing in rows[start:start + 4]:
                    self.calls_before = self.calls()
                    extra = case.prepare()
                    before = state()
                    data = request_bytes(case, framing, STALLED, extra)[0]
                    sock = socket.create_connection(("::1", self.server.port),
                                                    timeout=ANSWER_TIMEOUT)
                    waiting.append((case, state, reset, framing, before, sock))
                    sock.sendall(data)
                with concurrent.futures.ThreadPoolExecutor(len(waiting)) as pool:
                    answers = list(pool.map(lambda row: read_answer(row[5], row[0].method),
                                            waiting))
                for (case, state, _, framing, before, _), (status, _) in zip(waiting, answers):
                    with self.subTest(case.name, framing=framing):
                        # A method that takes no such body says so from the
                        # head alone; any other waits for the body.
                        self.assertEqual(case.refusal.get(framing, 408), status)
                        self.assertEqual(before, state())
            finally:
                for case, _, reset, _, _, sock in waiting:
                    sock.close()
                    reset()

    def test_a_body_is_taken_only_as_long_as_it_declares(self):
        for case, state, accepted, reset in self.cases():
            for framing in FRAMINGS:
                for variant in VARIANTS:
                    with self.subTest(case.name, framing=framing, body=variant):
                        self.calls_before = self.calls()
                        extra = case.prepare()
                        before = state()
                        data, ended, self.taken = request_bytes(case, framing, variant, extra)
                        sock = socket.create_connection(("::1", self.server.port),
                                                        timeout=ANSWER_TIMEOUT)
                        try:
                            if variant == "cut":
                                sock.sendall(data)
                                sock.close()
                                status, fields = None, {}
                            else:
                                sock.sendall(data)
                                if ended:
                                    sock.shutdown(socket.SHUT_WR)
                                status, fields = read_answer(sock, case.method)
                            if status is None or 400 <= status < 500:
                                # The server may still be busy with the
                                # request it gave up: what it leaves is
                                # what was there.
                                self.assertTrue(wait_for(lambda: state() == before, 5),
                                                (status, state(), before))
                            else:
                                self.assertTrue(200 <= status < 300, status)
                                self.assertEqual(accepted(), state())
                            if variant == "declared":
                                # A call is taken only with its length.
                                self.assertTrue(status and 200 <= status < 300 or
                                                status == case.refusal.get(framing) or
                                                status == case.declined or
                                                (status == 411 and framing == "chunked"),
                                                status)
                            elif variant == "shorter" or (
                                    variant != "cut" and (case.shorter is not None or
                                                          framing == "chunked")):
                                # The method's own format, or the chunks,
                                # say where the body ends; a body that never
                                # came whole is never acted on.
                                self.assertIsNotNone(status)
                                self.assertTrue(400 <= status < 500, status)
                            # Still answering: on the same connection where
                            # the body was whole as framed, else anew.
                            reuse = (not ended and fields.get("connection") != "close" and
                                     status is not None and not (variant == "longer" and
                                                                 case.shorter is None))
                            if not reuse:
                                sock.close()
                                sock = socket.create_connection(("::1", self.server.port),
                                                                timeout=ANSWER_TIMEOUT)
                            sock.sendall(("GET /f.txt HTTP/1.1\r\nHost: h\r\nAuthorization: "
                                          "%s\r\n\r\n" % AUTH).encode())
                            self.assertEqual(200, read_answer(sock, "GET")[0])
                        finally:
                            sock.close()
                            reset()


def get_member(port, target, timeout=ANSWER_TIMEOUT):
    """(status, body) of one GET on a connection of its own."""
    conn = http.client.HTTPConnection("::1", port, timeout=timeout)
    try:
        conn.request("GET", target, headers={"Authorization": AUTH})
        answer = conn.getresponse()
        return answer.status, answer.read()
    finally:
        conn.close()


class PackageVersionsTest(unittest.TestCase):
    """One request reads one version of a package: members read while the
    package is replaced are each whole, of one version, never a 5xx, and
    their validators name that version; a package written over in place
    while a member is read gives that member whole or cut, never a body of
    two versions; and a package whose modification time lies a day ahead
    is parsed once for the GETs that follow, not again for each."""

    SIZES = (100, 3000, 40000, 200000)
    READERS = 8
    ANSWERS = 4000
    BIG = 8 << 20

    @classmethod
    def setUpClass(cls):
        cls.server = StorageHost(HOST, (NETSERVER, HTTPENGINE), files={"f.txt": b"file"})
        cls.versions = os.path.join(cls.server.tmp.name, "versions")
        os.makedirs(cls.versions)
        # Four versions of one member, each byte telling its version.
        cls.bodies = []
        for number, size in enumerate(cls.SIZES):
            body = (b"%d" % number) * size
            cls.bodies.append(body)
            with open(os.path.join(cls.versions, "v%d.wgt" % number), "wb") as f:
                f.write(make_zip({"index.html": body}))
        shutil.copyfile(os.path.join(cls.versions, "v0.wgt"),
                        os.path.join(cls.server.www, "swap.wgt"))
        # Two versions of one large stored member, laid out alike: bytes of
        # one read after the other's would make a body of both.
        for digit in (1, 2):
            with zipfile.ZipFile(os.path.join(cls.versions, "big%d.wgt" % digit), "w",
                                 zipfile.ZIP_STORED) as package:
                package.writestr("big.bin", (b"%d" % digit) * cls.BIG)
        count = member_bound()
        cls.ahead_member = member_name(count - 1).decode()
        bound_package.make_package(os.path.join(cls.server.www, "ahead.wgt"), count,
                                   (count - 1,))
        cls.server.__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.server.__exit__(None, None, None)

    def version_of_tag(self, tag):
        """The version a member's ETag names: its first field is the size of
        the member that the answer read (a weak tag's too)."""
        if not tag:
            return None
        size = int(tag.removeprefix("W/").strip('"').split("-")[0], 16)
        return self.SIZES.index(size) if size in self.SIZES else None

    def test_members_read_while_the_package_is_replaced_are_whole(self):
        # Every 200 is one whole version, and its ETag names that version;
        # an If-Range of an earlier ETag is 206 only with that version's
        # bytes (a resumed download never joins two versions).
        stop = threading.Event()
        answers = []

        def read(resuming):
            conn = http.client.HTTPConnection("::1", self.server.port, timeout=ANSWER_TIMEOUT)
            tag = None
            try:
                while not stop.is_set():
                    headers = {"Authorization": AUTH}
                    if resuming and tag:
                        headers.update({"Range": "bytes=0-0", "If-Range": tag})
                    conn.request("GET", "/swap.wgt/index.html", headers=headers)
                    answer = conn.getresponse()
                    body = answer.read()
                    named = self.version_of_tag(answer.getheader("etag", ""))
                    if answer.status == 206:
                        told = self.version_of_tag(tag)
                        answers.append((206, told is not None and body == b"%d" % told))
                    else:
                        whole = body in self.bodies
                        answers.append((answer.status, whole and
                                        named == self.bodies.index(body)))
                        tag = answer.getheader("etag")
                    if answer.getheader("connection") == "close":
                        conn.close()
            finally:
                conn.close()

        readers = [threading.Thread(target=read, args=(n % 2 == 1,))
                   for n in range(self.READERS)]
        for reader in readers:
            reader.start()
        try:
            # Renamed over every 50 ms, as a storage write replaces a file,
            # until the readers have had many answers (a loaded machine
            # gives fewer a second).
            swap = os.path.join(self.server.www, "swap.wgt")
            deadline = time.monotonic() + 60
            turn = 0
            while len(answers) < self.ANSWERS and time.monotonic() < deadline:
                turn += 1
                staged = swap + ".new"
                shutil.copyfile(os.path.join(self.versions, "v%d.wgt" % (turn % 4)), staged)
                os.rename(staged, swap)
                time.sleep(0.05)
        finally:
            stop.set()
            for reader in readers:
                reader.join(60)
        statuses = collections.Counter(status for status, _ in answers)
        print("%d answers while the package was replaced: %s" % (len(answers), dict(statuses)))
        self.assertEqual(set(), set(statuses) - {200, 206}, statuses)
        self.assertEqual([], [status for status, sound in answers if not sound])

    def test_a_package_rewritten_in_place_is_never_a_clean_whole_of_two(self):
        # The package's own file is written over (as cp does) while a large
        # member is on its way: the answer is one version whole, or cut.
        path = os.path.join(self.server.www, "inplace.wgt")
        first, second = (os.path.join(self.versions, name) for name in ("big1.wgt", "big2.wgt"))
        for turn in range(3):
            with self.subTest(turn=turn):
                shutil.copyfile(first, path)
                # A small receive buffer, set before the connection is made,
                # keeps most of the member on the host's side.
                sock = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
                sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 65536)
                sock.settimeout(ANSWER_TIMEOUT)
                try:
                    sock.connect(("::1", self.server.port))
                    sock.sendall(("GET /inplace.wgt/big.bin HTTP/1.1\r\nHost: h\r\n"
                                  "Authorization: %s\r\n\r\n" % AUTH).encode())
                    got = sock.recv(65536)
                    # The host has sent a part and waits for the client to
                    # read on: the file changes under it.
                    shutil.copyfile(second, path)
                    while True:
                        more = sock.recv(1 << 20)
                        if not more:
                            break
                        got += more
                        if len(got) > self.BIG * 2:
                            break
                except ConnectionResetError:
                    pass
                finally:
                    sock.close()
                head, _, body = got.partition(b"\r\n\r\n")
                print("member read while its package was written over: %s, %d of %d bytes"
                      % (head.split(b"\r\n")[0].decode(), len(body), self.BIG))
                if head.startswith(b"HTTP/1.1 200") and len(body) >= self.BIG:
                    self.assertIn(body[:self.BIG], (b"1" * self.BIG, b"2" * self.BIG))

    def test_a_modification_time_ahead_of_the_clock_is_parsed_once(self):
        package = os.path.join(self.server.www, "ahead.wgt")
        day = 24 * 3600
        os.utime(package, (time.time() + day, time.time() + day))
        # Settled once its change time lies a second and more behind.
        changed = os.stat(package).st_ctime
        self.assertTrue(wait_for(lambda: time.time() > changed + 2, 10))
        target = "/ahead.wgt/" + self.ahead_member
        pid = self.server.host.proc.pid
        read = []
        for _ in range(2):
            before = bytes_read(pid)
            self.assertEqual((200, member_bytes(member_bound() - 1)),
                             get_member(self.server.port, target))
            read.append(bytes_read(pid) - before)
        print("member GETs of a package a day ahead read: first %d bytes, second %d" % tuple(read))
        # A parse of a package at the bound reads its whole directory; the
        # second GET shares the first one's. A parse again would read it all
        # again.
        self.assertLess(read[1], read[0] / 4)


class ValidatorsAcrossVersionsTest(unittest.TestCase):
    """Two versions of one size, the second made right after the first
    (within the file system's clock tick) by a PUT, by a write in place, by
    a package put in place of another, and by a PROPPATCH that sets the
    modification time back: the first's validator never passes for the
    second. If-Match is 412 (a PUT on it loses no other write), If-None-Match
    never 304 and If-Range never 206."""

    ROUNDS = 100
    PATCH = ('<D:propertyupdate xmlns:D="DAV:"><D:set><D:prop><D:getlastmodified>%s'
             "</D:getlastmodified></D:prop></D:set></D:propertyupdate>")

    @classmethod
    def setUpClass(cls):
        cls.server = StorageHost(HOST, (NETSERVER, HTTPENGINE), files={
            "put.txt": b"volume=10", "inplace.txt": b"volume=10", "patch.txt": b"volume=10",
            "pkg.wgt": make_zip({"m.txt": b"volume=10"})})
        cls.server.__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.server.__exit__(None, None, None)

    def setUp(self):
        self.conn = http.client.HTTPConnection("::1", self.server.port, timeout=ANSWER_TIMEOUT)

    def tearDown(self):
        self.conn.close()

    def ask(self, method, path, headers=None, body=None):
        """(status, headers, body) on the test's connection."""
        self.conn.request(method, path, body=body,
                          headers=dict({"Authorization": AUTH}, **(headers or {})))
        answer = self.conn.getresponse()
        data = answer.read()
        if answer.getheader("connection") == "close":
            self.conn.close()
        return answer.status, answer, data

    def first_version(self, path):
        status, answer, _ = self.ask("GET", path)
        self.assertEqual(200, status)
        return answer.getheader("etag"), answer.getheader("last-modified")

    def assert_no_validator_passes(self, path, tag, second):
        status, _, body = self.ask("GET", path, {"If-Match": tag})
        self.assertEqual(412, status, tag)
        status, _, body = self.ask("GET", path, {"If-None-Match": tag})
        self.assertEqual((200, second), (status, body), tag)
        status, _, body = self.ask("GET", path, {"Range": "bytes=0-3", "If-Range": tag})
        self.assertEqual((200, second), (status, body), tag)

    def test_put(self):
        for number in range(self.ROUNDS):
            with self.subTest(round=number):
                self.assertEqual(204, self.ask("PUT", "/put.txt", body=b"volume=10")[0])
                tag, _ = self.first_version("/put.txt")
                self.assertEqual(204, self.ask("PUT", "/put.txt", body=b"volume=20")[0])
                # A writer holding the first version's tag loses no write.
                self.assertEqual(412, self.ask("PUT", "/put.txt", {"If-Match": tag},
                                               b"volume=15")[0])
                self.assert_no_validator_passes("/put.txt", tag, b"volume=20")

    def test_write_in_place(self):
        path = os.path.join(self.server.www, "inplace.txt")
        for number in range(self.ROUNDS):
            with self.subTest(round=number):
                with open(path, "r+b") as f:
                    f.write(b"volume=10")
                tag, _ = self.first_version("/inplace.txt")
                with open(path, "r+b") as f:
                    f.write(b"volume=20")
                self.assert_no_validator_passes("/inplace.txt", tag, b"volume=20")

    def test_package_replaced(self):
        path = os.path.join(self.server.www, "pkg.wgt")
        versions = [make_zip({"m.txt": b"volume=%d0" % n}) for n in (1, 2)]
        self.assertEqual(len(versions[0]), len(versions[1]))
        for number in range(self.ROUNDS):
            with self.subTest(round=number):
                for version in versions:
                    with open(path + ".new", "wb") as f:
                        f.write(version)
                    os.replace(path + ".new", path)
                    if version is versions[0]:
                        tag, _ = self.first_version("/pkg.wgt/m.txt")
                self.assert_no_validator_passes("/pkg.wgt/m.txt", tag, b"volume=20")

    def test_proppatch_sets_the_date_back(self):
        for number in range(self.ROUNDS):
            with self.subTest(round=number):
                self.assertEqual(204, self.ask("PUT", "/patch.txt", body=b"volume=10")[0])
                tag, modified = self.first_version("/patch.txt")
                self.assertEqual(204, self.ask("PUT", "/patch.txt", body=b"volume=20")[0])
                status, _, body = self.ask("PROPPATCH", "/patch.txt",
                                           body=(self.PATCH % modified).encode())
                self.assertEqual(207, status, body)
                self.assertEqual(modified, self.first_version("/patch.txt")[1])
                self.assert_no_validator_passes("/patch.txt", tag, b"volume=20")


class PackagesParsedAtOnceTest(unittest.TestCase):
    """Packages at the member bound parsed at once hold the host within
    the bound of one: 4 of them asked for at once, each answered, the
    host's peak under 300 MB; six PROPFINDs of one are each answered (past
    the listing's cap, an error) and the host stays."""

    # Each parse at the bound holds about 130 MB (sanitized) as it reads:
    # four parses let run at once, or four archives kept past the cache's
    # bound, take the host past 500 MB, well over the bound of one.
    PACKAGES = 4
    # The sanitizer keeps freed blocks in a quarantine (256 MB by default),
    # and the host's resident size counts it: each parse frees tens of MB
    # of directory it read, so the bound is on what the parses and the
    # archives hold only where the quarantine is kept small.
    SANITIZER_OPTIONS = "quarantine_size_mb=16"

    def test_packages_parsed_at_once_stay_within_the_bound_of_one(self):
        count = member_bound()
        server = StorageHost(HOST, (NETSERVER, HTTPENGINE), files={"f.txt": b"file"})
        options = ":".join(filter(None, (os.environ.get("ASAN_OPTIONS"), self.SANITIZER_OPTIONS)))
        server.host.env = dict(os.environ, ASAN_OPTIONS=options)
        first = os.path.join(server.www, "p0.wgt")
        bound_package.make_package(first, count, (count - 1,))
        # Copies: other files, each parsed on its own.
        for number in range(1, self.PACKAGES):
            shutil.copyfile(first, os.path.join(server.www, "p%d.wgt" % number))
        changed = max(os.stat(os.path.join(server.www, "p%d.wgt" % n)).st_ctime
                      for n in range(self.PACKAGES))
        with server:
            self.assertTrue(wait_for(lambda: time.time() > changed + 2, 10))
            target = "/p%d.wgt/" + member_name(count - 1).decode()
            with concurrent.futures.ThreadPoolExecutor(self.PACKAGES) as pool:
                # Each parse takes seconds, and they take turns.
                answers = list(pool.map(lambda n: get_member(server.port, target % n, 500),
                                        range(self.PACKAGES)))
            peak = memory_kib(server.host.proc.pid, "VmHWM")
            print("%d packages at the bound at once: host peak %d MB"
                  % (self.PACKAGES, peak // 1024))
            self.assertEqual([(200, member_bytes(count - 1))] * self.PACKAGES, answers)
            self.assertLess(peak, PEAK_BOUND_KIB)


    # What six PROPFINDs at once of a package at the bound may take at the
    # host's peak, sanitized or not: the package's directory they read, not
    # a multistatus of every member, of which one would take hundreds of MB
    # held whole.
    PROPFIND_PEAK_KIB = 3 << 20

    def test_propfinds_of_a_package_at_the_bound_are_answered_and_the_host_stays(self):
        # A multistatus of every member, written as the members are read:
        # each answer whole. Six at once, the host's peak held under
        # PROPFIND_PEAK_KIB (the host is ended as soon as it passes it, so
        # that no fault takes the machine's memory), and within 4 GiB of
        # address space where the sanitizer, which reserves far more, is not
        # loaded.
        count = member_bound()
        server = StorageHost(HOST, (NETSERVER, HTTPENGINE), files={"f.txt": b"file"})
        options = ":".join(filter(None, (os.environ.get("ASAN_OPTIONS"), self.SANITIZER_OPTIONS)))
        server.host.env = dict(os.environ, ASAN_OPTIONS=options)
        bound_package.make_package(os.path.join(server.www, "p.wgt"), count, (count - 1,))
        with server:
            pid = server.host.proc.pid
            address_space = limit_address_space(pid, 4)

            def propfind(_):
                conn = http.client.HTTPConnection("::1", server.port, timeout=500)
                try:
                    conn.request("PROPFIND", "/p.wgt/", headers={"Authorization": AUTH,
                                                                  "Depth": "1"})
                    answer = conn.getresponse()
                    return answer.status, count_in_body(answer, b"<D:response>")
                except OSError as error:
                    return repr(error)
                finally:
                    conn.close()

            with concurrent.futures.ThreadPoolExecutor(6) as pool:
                asked = [pool.submit(propfind, n) for n in range(6)]
                peak = 0
                while True:
                    _, pending = concurrent.futures.wait(asked, timeout=0.1)
                    peak = memory_kib(pid, "VmHWM")
                    if peak > self.PROPFIND_PEAK_KIB:
                        server.host.proc.kill()
                    if not pending or peak > self.PROPFIND_PEAK_KIB:
                        break
                statuses = [answer.result() for answer in asked]
            print("six PROPFINDs of a package at the bound (address space %s): %s, host peak "
                  "%d MB" % (address_space, statuses, peak // 1024))
            self.assertLess(peak, self.PROPFIND_PEAK_KIB)
            # The package's own response and one per member.
            self.assertEqual([(207, count + 1)] * 6, statuses)
            self.assertEqual((200, b"file"), get_member(server.port, "/f.txt"))
            self.assertTrue(server.host.running())


def count_in_body(answer, text):
    """How often `text` is in an answer's body, read a piece at a time:
    six bodies of hundreds of thousands of entries are not held whole."""
    found, tail = 0, b""
    while True:
        piece = answer.read(1 << 20)
        if not piece:
            return found
        joined = tail + piece
        found += joined.count(text)
        # What may begin a match that the next piece ends, never a whole one.
        tail = joined[-(len(text) - 1):]


def run_as_nobody(server):
    """Has a StorageHost not yet entered run as nobody, owning its folder,
    when the test runs as root; as the test's own user otherwise."""
    if os.geteuid() != 0:
        return
    nobody = 65534
    for folder, dirs, files in os.walk(server.tmp.name):
        for name in [folder] + [os.path.join(folder, n) for n in dirs + files]:
            os.lchown(name, nobody, nobody)
    os.chmod(server.tmp.name, 0o755)
    server.host.command = ["setpriv", "--reuid=%d" % nobody, "--regid=%d" % nobody,
                           "--clear-groups", "--"] + server.host.command


class UnprivilegedHost(StorageHost):
    """The host as an unprivileged user (nobody, when the test runs as
    root), over a folder with a file of mode 000 beside readable ones, and
    folders it cannot read: "locked" (mode 000), "wx" (0311: its names can
    be looked up, not listed) and "tree", readable, with a locked "shut"."""

    LOCKED = {"locked": 0, "wx": 0o311, "tree/shut": 0}

    def __init__(self):
        super().__init__(HOST, (NETSERVER, HTTPENGINE), files={
            "f.txt": b"file", "ok.txt": b"ok", "secret.txt": b"secret", "locked/a.txt": b"a",
            "wx/b.txt": b"b", "tree/c.txt": b"c", "tree/shut/d.txt": b"d"})
        os.chmod(os.path.join(self.www, "secret.txt"), 0)
        run_as_nobody(self)
        for folder, mode in self.LOCKED.items():
            os.chmod(os.path.join(self.www, folder), mode)

    def __exit__(self, *exc):
        # Open again, so that the folder can be removed without root too.
        for folder in self.LOCKED:
            os.chmod(os.path.join(self.www, folder), 0o755)
        return super().__exit__(*exc)


@unittest.skipUnless(os.geteuid() != 0 or shutil.which("setpriv"), "no setpriv to drop root")
class RefusedFileTest(RowsTest):
    @classmethod
    def setUpClass(cls):
        cls.server = UnprivilegedHost()
        cls.server.__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.server.__exit__(None, None, None)

    def test_a_file_the_host_cannot_open_is_403_before_any_head(self):
        conn = Connection(self.server.port)
        try:
            for method, headers in (("GET", {}), ("HEAD", {}), ("GET", {"Range": "bytes=1-2"})):
                with self.subTest(method=method, headers=headers):
                    status, fields, body = conn.ask(method, "/secret.txt", headers)
                    self.assertEqual(403, status)
                    self.assertNotIn("content-range", fields)
                    self.assertNotIn(b"secret", body)
            # Still answering, on the same connection.
            self.assertEqual((200, b"ok"), conn.ask("GET", "/ok.txt")[::2])
        finally:
            conn.close()

    def test_a_folder_the_host_cannot_read_is_refused_not_empty(self):
        kept = {"connection": "Keep-Alive", "content-disposition": ABSENT}
        self.check_rows([
            ("listing of a folder it cannot read", "GET", "/locked/?list_directory", {}, b"",
             403, kept, ("locked/a.txt", b"a")),
            ("propfind of it", "PROPFIND", "/locked/", {"Depth": "1"}, b"", 403, kept,
             ("locked/a.txt", b"a")),
            ("export of it", "GET", "/locked/?export", {}, b"", 403, kept,
             ("locked/a.txt", b"a")),
            ("listing of a folder it can only search", "GET", "/wx/?list_directory", {}, b"",
             403, kept, ("wx/b.txt", b"b")),
            ("propfind of that folder", "PROPFIND", "/wx/", {"Depth": "1"}, b"", 403, kept,
             ("wx/b.txt", b"b")),
            ("the folder alone", "PROPFIND", "/wx/", {"Depth": "0"}, b"", 207, {},
             ("wx/b.txt", b"b")),
            ("a file it can look up there", "GET", "/wx/b.txt", {}, b"", 200, {"etag": ANY},
             ("wx/b.txt", b"b")),
            ("propfind reaching a folder it cannot read", "PROPFIND", "/tree/", {"Depth": "2"},
             b"", 403, kept, ("tree/shut/d.txt", b"d")),
            ("copy of a tree holding one", "COPY", "/tree/",
             {"Destination": "http://h/copy/"}, b"", 403, kept, ("copy", None)),
        ])

    def test_a_path_through_a_folder_it_cannot_search_is_403(self):
        # Refused on the way to the name, for every method: never a 500.
        kept = {"connection": "Keep-Alive"}
        self.check_rows([
            ("get", "GET", "/locked/a.txt", {}, b"", 403, kept, ("locked/a.txt", b"a")),
            ("head", "HEAD", "/locked/a.txt", {}, b"", 403, kept, ("locked/a.txt", b"a")),
            ("propfind", "PROPFIND", "/locked/a.txt", {"Depth": "0"}, b"", 403, kept,
             ("locked/a.txt", b"a")),
            ("put", "PUT", "/locked/new.txt", {}, b"new", 403, kept, ("locked/new.txt", None)),
            ("delete", "DELETE", "/locked/a.txt", {}, b"", 403, kept, ("locked/a.txt", b"a")),
            ("mkcol", "MKCOL", "/locked/sub/", {}, b"", 403, kept, ("locked/sub", None)),
            ("copy out", "COPY", "/locked/a.txt", {"Destination": "http://h/out.txt"}, b"",
             403, kept, ("out.txt", None)),
            ("move in", "MOVE", "/ok.txt", {"Destination": "http://h/locked/ok.txt"}, b"", 403,
             kept, ("ok.txt", b"ok")),
        ])

    def test_an_export_meeting_a_folder_it_cannot_read_breaks_off(self):
        # The head is out before the walk meets the folder: the archive
        # ends without its last chunk, which no client takes for whole.
        result = subprocess.run(
            ["curl", "-s", "-g", "--max-time", CURL_MAX_TIME, "-u", "admin:pw", "-o", os.devnull,
             "-w", "%{http_code}", self.server.url("/tree/?export")],
            capture_output=True, timeout=CURL_TIMEOUT, check=False)
        self.assertEqual(b"200", result.stdout)
        self.assertNotEqual(0, result.returncode)
        self.assertEqual(b"c", self.disk("tree/c.txt"))
        self.check_rows([])


def set_soft_nproc(pid, soft):
    """Sets the soft RLIMIT_NPROC of the host `pid` as its own user: root in
    a container may lack the capability to change another user's limits."""
    command = ["prlimit", "--pid", str(pid), "--nproc=%s:" % soft]
    if os.geteuid() == 0:
        command = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"] + command
    subprocess.run(command, check=True, timeout=30)


@unittest.skipUnless(os.geteuid() != 0 or shutil.which("setpriv"), "no setpriv to drop root")
class ThreadLimitTest(unittest.TestCase):
    """The host as an unprivileged user at RLIMIT_NPROC of its own thread
    count, where no thread can start (a worker, the package cache's cleaner,
    a timer, the shared pool's workers): every request is answered, 2xx or
    503 with Retry-After, and the host stays up; once the limit is lifted,
    every one is 2xx."""

    def ask(self, server, tls_port, name):
        """(status, headers by lower-case name) of one request by curl."""
        url = server.url
        requests = {
            "get": [url("/f.txt")],
            "put": ["-X", "PUT", "--data-binary", "new", url("/new.txt")],
            "package member": [url("/pkg.wgt/index.html")],
            "propfind": ["-X", "PROPFIND", "-H", "Depth: 1", url("/two/")],
            "export": [url("/two/?export")],
            "json-rpc": ["-H", "Content-Type: application/json+rpc", "--data-binary",
                         json.dumps({"target": "nsITestSvc.calls", "args": []}), url("/rpc")],
            "tls get": ["-k", "https://[::1]:%d/f.txt" % tls_port],
        }
        result = subprocess.run(
            ["curl", "-s", "-g", "--max-time", CURL_MAX_TIME, "-u", "admin:pw", "-o", os.devnull,
             "-D", "-"] + requests[name], capture_output=True, timeout=CURL_TIMEOUT, check=False)
        head = result.stdout.decode("latin-1").split("\r\n")
        self.assertTrue(head[0].startswith("HTTP/"),
                        "%s: %r\n%s" % (name, result, server.host.output()[-4000:]))
        fields = {}
        for line in head[1:]:
            field, _, value = line.partition(":")
            fields[field.strip().lower()] = value.strip()
        return int(head[0].split()[1]), fields

    def test_without_threads_every_request_is_answered_and_the_host_stays(self):
        tls_port = reserve_port()
        server = StorageHost(HOST, (NETSERVER, HTTPENGINE, AMF, TESTSVC), files={
            "f.txt": b"file", "two/one.txt": b"1", "two/two.txt": b"2"}, prefs={
                "vemto.webserver.providers.https.port": tls_port,
                "vemto.webserver.providers.https.local-only": True,
                "vemto.webserver.providers.https.enabled": True})
        package = os.path.join(server.www, "pkg.wgt")
        make_package(package)
        run_as_nobody(server)
        names = ["get", "put", "package member", "propfind", "export", "json-rpc", "tls get"]
        try:
            with server:
                wait_for_listener(tls_port, server.host)
                # The TLS listener has served a request before the limit, as
                # a running device's has.
                self.assertEqual(200, self.ask(server, tls_port, "tls get")[0])
                # Settled (its times well behind the clock): the cache keeps
                # it, and would start its cleaning thread.
                self.assertTrue(wait_for(
                    lambda: time.time() > os.stat(package).st_ctime + 3, seconds=30))
                pid = server.host.proc.pid
                with open("/proc/%d/limits" % pid, encoding="ascii") as f:
                    soft = next(line.split()[2] for line in f if line.startswith("Max processes"))
                threads = len(os.listdir("/proc/%d/task" % pid))
                set_soft_nproc(pid, threads)
                try:
                    for name in names:
                        with self.subTest(name, limited=True):
                            status, fields = self.ask(server, tls_port, name)
                            print("%s at the thread limit: %d" % (name, status))
                            self.assertTrue(200 <= status < 300 or status == 503, status)
                            if status == 503:
                                self.assertIn("retry-after", fields)
                            self.assertTrue(server.host.running(), server.host.output())
                finally:
                    set_soft_nproc(pid, soft)
                # A listener that could not be opened again at the limit is
                # tried again every ten seconds, by design.
                wait_for_listener(tls_port, server.host)
                for name in names:
                    with self.subTest(name, limited=False):
                        status, _ = self.ask(server, tls_port, name)
                        self.assertTrue(200 <= status < 300, status)
                self.assertTrue(server.host.running(), server.host.output())
        finally:
            release_port(tls_port)


class AbortedConnectionsTest(unittest.TestCase):
    """Connections their clients end half-way, which anyone can open at will:
    TLS handshakes left after part of a ClientHello, and answers reset while
    they go out. The transport's failures are told as a count, in one line
    a minute, never a line each (what the last minute counted is told at
    shutdown); the server still answers over TLS."""

    PARTIAL_HELLO = b"\x16\x03\x01\x00\xc8\x01\x00\x00\xc4\x03\x03" + b"\x00" * 16
    EACH = 30

    def test_connections_ended_half_way_are_counted_not_told_each(self):
        tls_port = reserve_port()
        server = StorageHost(HOST, (NETSERVER, HTTPENGINE, LOGSERVICE), files={
            "f.txt": b"file", "big.bin": b"b" * (4 << 20)}, prefs={
                "vemto.webserver.providers.https.port": tls_port,
                "vemto.webserver.providers.https.local-only": True,
                "vemto.webserver.providers.https.enabled": True})
        with server:
            wait_for_listener(tls_port, server.host)
            for _ in range(self.EACH):
                with socket.create_connection(("::1", tls_port), timeout=ANSWER_TIMEOUT) as sock:
                    sock.sendall(self.PARTIAL_HELLO)
                    sock.shutdown(socket.SHUT_WR)
                    # The server has given the handshake up once it closes.
                    try:
                        while sock.recv(4096):
                            pass
                    except ConnectionResetError:
                        pass
                with socket.create_connection(("::1", server.port), timeout=ANSWER_TIMEOUT) as sock:
                    sock.sendall(("GET /big.bin HTTP/1.1\r\nHost: h\r\nAuthorization: %s\r\n\r\n"
                                  % AUTH).encode())
                    self.assertTrue(sock.recv(4096).startswith(b"HTTP/1.1 200 "))
                    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            # Still answering, over TLS.
            tls = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
            tls.check_hostname = False
            tls.verify_mode = ssl.CERT_NONE
            with tls.wrap_socket(socket.create_connection(("::1", tls_port),
                                                          timeout=ANSWER_TIMEOUT)) as sock:
                sock.sendall(("GET /f.txt HTTP/1.1\r\nHost: h\r\nAuthorization: %s\r\n"
                              "Connection: close\r\n\r\n" % AUTH).encode())
                answer = b""
                while chunk := sock.recv(4096):
                    answer += chunk
            self.assertTrue(answer.startswith(b"HTTP/1.1 200 "), answer)
        # The whole output, read to its end once the host stopped.
        told = [line for line in server.host.out.snapshot()
                if " WARN " in line and " webserver.transport " in line]
        print("%d aborted handshakes and %d reset answers: %d transport lines"
              % (self.EACH, self.EACH, len(told)))
        # The first failure at once; the others, within its minute, when the
        # minute ends or at shutdown, whichever comes first.
        self.assertLessEqual(len(told), 2, "\n".join(told))


if __name__ == "__main__":
    run_tests()
