"""Request framing and the protocol's header rules end to end: vemto-host with
the run tree's server core and HTTP engine over a fixture folder, sent raw
request bytes on [::1]. Each row of the table names the bytes, the status
line expected, headers that must be there (with their value, or any) or
must not, and whether the connection ends after the answers; every row
also checks how many answers came, so a request hidden in another's body
shows as a second answer."""
import concurrent.futures
import os
import socket
import subprocess
import sys
import time
import unittest

from vemtohost import ABSENT, ANY, RunTreeHost, check_headers

HOST, NETSERVER, HTTPENGINE = sys.argv[1:4]

TEXT = b"0123456789abcdef" * 64  # compressible, 1 KiB
SMUGGLED = b"GET /page.txt HTTP/1.1\r\nHost: a\r\n\r\n"


class FramingHost(RunTreeHost):
    def __init__(self):
        super().__init__(HOST, (NETSERVER, HTTPENGINE), {
            "vemto.webserver.httpd.anonymous-writes": True,
        })
        data = os.path.join(self.tmp.name, "data")
        self.www = os.path.join(data, "www")
        for folder in (os.path.join(self.www, "list"), os.path.join(data, "www-tmp")):
            os.makedirs(folder)
        files = {
            "page.txt": TEXT,
            "app.js": TEXT,
            "app.js.static-gzip": b"precompressed",
            "list/a.txt": b"a",
            "del1.txt": b"x",
        }
        for name, body in files.items():
            with open(os.path.join(self.www, name), "wb") as f:
                f.write(body)


# How long the first byte of an answer, or the close of a connection that
# must close, may take: a bound on a hang, far over what a loaded machine adds.
HANG_BOUND = 30.0


def read_until_quiet(sock, quiet):
    """Everything the server sends until it closes (True) or, once it has
    begun to answer, is quiet for `quiet` seconds (False). With `quiet` None
    it reads until the close, and HANG_BOUND without one is False."""
    data = b""
    sock.settimeout(HANG_BOUND)
    while True:
        try:
            chunk = sock.recv(65536)
        except socket.timeout:
            return data, False
        except ConnectionResetError:
            return data, True
        if not chunk:
            return data, True
        data += chunk
        if quiet is not None:
            sock.settimeout(quiet)


def split_responses(data, head_only):
    """The answers in `data`, each as (status line, {lower name: value}),
    their bodies framed by Content-Length or chunks; none for a HEAD or a
    status without content. Framing that does not add up raises."""
    responses = []
    while data:
        head, sep, data = data.partition(b"\r\n\r\n")
        if not sep:
            raise AssertionError("a head without its end: %r" % head)
        lines = head.decode("latin-1").split("\r\n")
        headers = {}
        for line in lines[1:]:
            name, _, value = line.partition(":")
            headers[name.strip().lower()] = value.strip()
        status = int(lines[0].split(" ")[1])
        responses.append((lines[0], headers))
        if head_only or status in (204, 304) or status < 200:
            continue
        if "transfer-encoding" in headers:
            while True:
                size_line, _, data = data.partition(b"\r\n")
                size = int(size_line.split(b";")[0], 16)
                data = data[size + 2:]
                if size == 0:
                    break
        elif "content-length" in headers:
            length = int(headers["content-length"])
            if len(data) < length:
                raise AssertionError("a body shorter than its length")
            data = data[length:]
        else:
            data = b""  # ends with the connection
    return responses


def exchange(port, request, head_only=False, closes=True):
    """Sends `request` and returns (answers, closed). A connection expected
    to close is read until it does; one expected to stay open, until it has
    been quiet for four seconds after the answers began."""
    with socket.create_connection(("::1", port), timeout=HANG_BOUND) as sock:
        sock.sendall(request)
        data, closed = read_until_quiet(sock, None if closes else 4.0)
    return split_responses(data, head_only), closed


def chunked_put(path, chunks, extra=b""):
    return (b"PUT " + path + b" HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n" +
            extra + b"\r\n" + chunks)


class FramingTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.host = FramingHost()
        cls.host.__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.host.__exit__(None, None, None)

    def run_table(self, rows):
        """Runs the rows four at a time (an answer that closes holds its
        connection two seconds; more at once would load the server past the
        point where it keeps connections open) and checks each."""
        def one(row):
            return exchange(self.host.port, row[1], head_only=row[1].startswith(b"HEAD "),
                            closes=row[4])
        with concurrent.futures.ThreadPoolExecutor(4) as pool:
            results = list(pool.map(one, rows))
        for row, (responses, closed) in zip(rows, results):
            name, _, status, headers, must_close = row[:5]
            count = row[5] if len(row) > 5 else 1
            with self.subTest(name):
                self.assertEqual(count, len(responses), responses)
                line, got = responses[0]
                self.assertTrue(line.startswith("HTTP/1.1 %d " % status), line)
                check_headers(self, headers, got)
                self.assertEqual(must_close, closed)

    def get(self, path, extra=b""):
        responses, _ = exchange(self.host.port, b"GET " + path + b" HTTP/1.1\r\nHost: a\r\n" +
                                extra + b"Connection: close\r\n\r\n")
        return responses[0][1]

    def test_framing_and_header_rules(self):
        page = self.get(b"/page.txt")
        tag, modified = page["etag"].encode(), page["last-modified"].encode()
        listing_length = self.get(b"/list/")["content-length"]
        missing_length = self.get(b"/missing")["content-length"]
        close = b"Connection: close\r\n\r\n"  # ends the head
        rows = [
            # Request smuggling: one answer, then the connection ends.
            ("chunked beside a length", b"POST /page.txt HTTP/1.1\r\nHost: a\r\n"
             b"Transfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\n" + SMUGGLED,
             411, {}, True),
            ("chunked PUT beside a length", chunked_put(b"/both.txt", b"2\r\nab\r\n0\r\n\r\n" +
                                                        SMUGGLED, b"Content-Length: 3\r\n"),
             201, {"connection": "close"}, True),
            ("unknown coding", b"POST /page.txt HTTP/1.1\r\nHost: a\r\n"
             b"Transfer-Encoding: xchunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\n" + SMUGGLED,
             400, {}, True),
            ("gzip under chunked", chunked_put(b"/gz.txt", b"0\r\n\r\n" + SMUGGLED,
                                               b"Transfer-Encoding: gzip, chunked\r\n"),
             400, {}, True),
            ("gzip then chunked", b"PUT /gz.txt HTTP/1.1\r\nHost: a\r\n"
             b"Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n" + SMUGGLED, 501, {}, True),
            ("chunked then gzip on two lines", b"PUT /gz.txt HTTP/1.1\r\nHost: a\r\n"
             b"Transfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n\r\n0\r\n\r\n" + SMUGGLED,
             400, {}, True),
            ("coding on HTTP/1.0", b"POST /page.txt HTTP/1.0\r\nTransfer-Encoding: chunked\r\n"
             b"Content-Length: 5\r\n\r\n0\r\n\r\n" + SMUGGLED, 400, {}, True),
            # If-Range: only the same version of the file may be resumed.
            ("If-Range with the current tag", b"GET /page.txt HTTP/1.1\r\nHost: a\r\n"
             b"Range: bytes=0-9\r\nIf-Range: " + tag + b"\r\n" + close, 206,
             {"content-length": "10"}, True),
            ("If-Range with a stale tag", b"GET /page.txt HTTP/1.1\r\nHost: a\r\n"
             b"Range: bytes=0-9\r\nIf-Range: \"stale\"\r\n" + close, 200,
             {"content-range": ABSENT, "content-length": "1024"}, True),
            ("If-Range with a weak tag", b"GET /page.txt HTTP/1.1\r\nHost: a\r\n"
             b"Range: bytes=0-9\r\nIf-Range: W/" + tag + b"\r\n" + close, 200, {}, True),
            ("If-Range with the date", b"GET /page.txt HTTP/1.1\r\nHost: a\r\n"
             b"Range: bytes=0-9\r\nIf-Range: " + modified + b"\r\n" + close, 206, {}, True),
            ("If-Range with an older date", b"GET /page.txt HTTP/1.1\r\nHost: a\r\n"
             b"Range: bytes=0-9\r\nIf-Range: Sat, 01 Jan 2000 00:00:00 GMT\r\n" + close, 200,
             {"content-length": "1024"}, True),
            ("a range unit other than bytes", b"GET /page.txt HTTP/1.1\r\nHost: a\r\n"
             b"Range: items=0-5\r\n" + close, 200, {"content-length": "1024"}, True),
            # Framing headers of answers without content.
            ("304", b"GET /page.txt HTTP/1.1\r\nHost: a\r\nIf-None-Match: " + tag + b"\r\n" +
             close, 304, {"content-length": ABSENT, "transfer-encoding": ABSENT}, True),
            ("204", b"DELETE /del1.txt HTTP/1.1\r\nHost: a\r\n" + close, 204,
             {"content-length": ABSENT, "transfer-encoding": ABSENT}, True),
            ("HEAD of a listing", b"HEAD /list/ HTTP/1.1\r\nHost: a\r\n" + close, 200,
             {"content-length": listing_length}, True),
            ("HEAD of a missing file", b"HEAD /missing HTTP/1.1\r\nHost: a\r\n" + close, 404,
             {"content-length": missing_length}, True),
            # HTTP/1.0 clients.
            ("HTTP/1.0 gets no chunks", b"GET /page.txt HTTP/1.0\r\nAccept-Encoding: gzip\r\n\r\n",
             200, {"transfer-encoding": ABSENT, "connection": "close"}, True),
            ("HTTP/1.0 keep-alive when asked", b"GET /page.txt HTTP/1.0\r\n"
             b"Connection: keep-alive\r\n\r\n", 200, {"connection": "Keep-Alive"}, False),
            ("HTTP/1.1 stays open", b"GET /page.txt HTTP/1.1\r\nHost: a\r\n\r\n", 200,
             {"connection": "Keep-Alive"}, False),
            # Accept-Encoding weights.
            ("gzip refused by q=0", b"GET /page.txt HTTP/1.1\r\nHost: a\r\n"
             b"Accept-Encoding: gzip;q=0, identity\r\n" + close, 200,
             {"content-encoding": ABSENT, "content-length": "1024"}, True),
            ("gzip accepted", b"GET /page.txt HTTP/1.1\r\nHost: a\r\nAccept-Encoding: gzip\r\n" +
             close, 200, {"content-encoding": "gzip"}, True),
            ("sibling refused by q=0", b"GET /app.js HTTP/1.1\r\nHost: a\r\n"
             b"Accept-Encoding: gzip;q=0\r\n" + close, 200, {"content-encoding": ABSENT}, True),
            ("sibling accepted by *", b"GET /app.js HTTP/1.1\r\nHost: a\r\n"
             b"Accept-Encoding: *\r\n" + close, 200,
             {"content-encoding": "gzip", "content-length": "13"}, True),
            # Host.
            ("no Host", b"GET /page.txt HTTP/1.1\r\n\r\n", 400, {}, True),
            ("two Host lines", b"GET /page.txt HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400, {},
             True),
            ("HTTP/1.0 without Host", b"GET /page.txt HTTP/1.0\r\n\r\n", 200, {}, True),
            # 405 names the methods.
            ("405", b"BREW /page.txt HTTP/1.1\r\nHost: a\r\n" + close, 405,
             {"allow": ANY}, True),
            # Chunked bodies.
            ("chunk extension", chunked_put(b"/ext.txt", b"5;a=1;b=\"c\"\r\nhello\r\n0;z\r\n\r\n"),
             201, {}, False),
            ("trailer section", chunked_put(b"/trailer.txt",
                                            b"5\r\nhello\r\n0\r\nX-T: 1\r\nX-U: 2\r\n\r\n"),
             201, {}, False),
            ("broken chunk size", chunked_put(b"/bad.txt", b"zz\r\nhello\r\n0\r\n\r\n"), 400, {},
             True),
            ("chunk longer than its size", chunked_put(b"/bad.txt", b"3\r\nhello\r\n0\r\n\r\n"),
             400, {}, True),
            # Long targets: more than a file system names.
            ("request line of 10 KiB", b"GET /" + b"a" * 10240 + b" HTTP/1.1\r\nHost: a\r\n" +
             close, 414, {}, True),
            ("request line of 60 KiB", b"GET /" + b"a/" * 30720 + b" HTTP/1.1\r\nHost: a\r\n" +
             close, 414, {}, True),
            ("PUT to a long name", chunked_put(b"/" + b"b" * 256, b"1\r\nx\r\n0\r\n\r\n"), 414,
             {}, True),
            ("head over 64 KiB", b"GET /" + b"a" * 66000 + b" HTTP/1.1\r\nHost: a\r\n\r\n", 431,
             {}, True),
            # Header lines.
            ("empty value", b"GET /page.txt HTTP/1.1\r\nHost: a\r\nX-A:\r\n" + close, 200, {},
             True),
            ("tab in a value", b"GET /page.txt HTTP/1.1\r\nHost: a\r\nX-A: b\tc\r\n" + close, 200,
             {}, True),
            ("tab after the colon", b"GET /page.txt HTTP/1.1\r\nHost: a\r\nX-A:\tb\r\n" + close,
             200, {}, True),
            ("blank before the colon", b"GET /page.txt HTTP/1.1\r\nHost: a\r\nX-A : b\r\n\r\n",
             400, {}, True),
            # Request targets and versions.
            ("absolute target", b"GET http://example.test/page.txt HTTP/1.1\r\nHost: a\r\n" +
             close, 200, {"content-length": "1024"}, True),
            ("absolute target with dot segments", b"GET http://a/list/../page.txt HTTP/1.1\r\n"
             b"Host: a\r\n\r\n", 400, {}, True),
            ("literal dot segments", b"GET /list/../page.txt HTTP/1.1\r\nHost: a\r\n\r\n", 400, {},
             True),
            ("HTTP/2.0", b"GET /page.txt HTTP/2.0\r\nHost: a\r\n\r\n", 505, {}, True),
            ("HTTP/9.9", b"GET /page.txt HTTP/9.9\r\nHost: a\r\n\r\n", 505, {}, True),
        ]
        self.run_table(rows)
        www = self.host.www
        with open(os.path.join(www, "ext.txt"), "rb") as f:
            self.assertEqual(b"hello", f.read())
        with open(os.path.join(www, "both.txt"), "rb") as f:
            self.assertEqual(b"ab", f.read())
        for never in ("gz.txt", "bad.txt", "page.txt HTTP"):
            self.assertFalse(os.path.exists(os.path.join(www, never)), never)

    def test_resume_of_a_changed_file_is_not_joined(self):
        path = os.path.join(self.host.www, "resume.bin")
        with open(path, "wb") as f:
            f.write(b"old" * 1000)
        first = exchange(self.host.port, b"GET /resume.bin HTTP/1.1\r\nHost: a\r\n"
                         b"Range: bytes=0-1499\r\nConnection: close\r\n\r\n")[0][0][1]
        part = os.path.join(self.host.tmp.name, "part")
        with open(part, "wb") as f:
            f.write(b"old" * 500)  # what the first, broken download kept
        # The file changes, with another time, before the download resumes.
        with open(path, "wb") as f:
            f.write(b"new" * 1000)
        os.utime(path, (time.time() + 10, time.time() + 10))
        # curl resumes with the validator it was given; an answer of the
        # whole file is one it refuses to join (exit 33) rather than a range
        # of the new file after the old bytes.
        curl = subprocess.run(["curl", "-sS", "-g", "-C", "-", "-o", part, "-H",
                               "If-Range: " + first["etag"], self.host.url("/resume.bin")],
                              timeout=30, check=False)
        self.assertEqual(33, curl.returncode)
        with open(part, "rb") as f:
            self.assertEqual(b"old" * 500, f.read())
        # A client that takes the whole answer gets the new file.
        with socket.create_connection(("::1", self.host.port), timeout=10) as sock:
            sock.sendall(b"GET /resume.bin HTTP/1.1\r\nHost: a\r\nRange: bytes=1500-\r\n"
                         b"If-Range: " + first["last-modified"].encode() +
                         b"\r\nConnection: close\r\n\r\n")
            data, _ = read_until_quiet(sock, None)
        head, _, body = data.partition(b"\r\n\r\n")
        self.assertTrue(head.startswith(b"HTTP/1.1 200 "), head)
        self.assertEqual(b"new" * 1000, body)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
