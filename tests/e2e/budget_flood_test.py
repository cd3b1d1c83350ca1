"""What a client can make the host keep is bounded: floods measured from
the host's own status (resident size and peak).

- Requests without credentials on a Digest listener keep nothing: a
  challenge's nonce checks itself, and the session is made only once
  credentials are right.
- Long Digest sessions keep a window of nonce counts, not every count, and
  refuse a count taken before.
- Shared LOCKs with owners of a megabyte are refused (503) with nothing
  kept, and the host stays up within 2 GiB of address space.
- A PROPFIND body of 80,000 attributes is refused (400) before any parse,
  and a PROPFIND beside it is answered.

The challenges come in the numbers a hostile client would send; one Digest
session takes a tenth of a million requests and 250 LOCKs are sent, a
million and a thousand with VEMTO_FLOOD_FULL=1 (minutes on the sanitized
build). At every size the growth they would have caused before (a session
per challenge, a set entry per count, every owner kept) stands well above
the bounds asserted here.

Arguments: vemto-host, then the server core and the HTTP engine modules."""
import base64
import concurrent.futures
import hashlib
import http.client
import os
import re
import socket
import sys
import time
import unittest

from vemtohost import ANSWER_TIMEOUT, StorageHost, limit_address_space, memory_kib

HOST, NETSERVER, HTTPENGINE = sys.argv[1:4]
REALM = "R"
BASIC = "Basic " + base64.b64encode(b"admin:pw").decode()
# The sanitizer keeps freed blocks in a quarantine (256 MB by default), and
# the host's resident size counts it: the bounds hold where it is small.
SANITIZER_OPTIONS = "quarantine_size_mb=16"
# Connections each request flood runs on, and how many requests of one go
# out before their answers are read.
CONNECTIONS = 8
WINDOW = 64


def md5(text):
    return hashlib.md5(text.encode()).hexdigest()


def digest_host(prefs=None):
    """A storage host behind Digest credentials, its sessions kept long (so
    that anything a flood made would still be there when measured) and its
    connections open for any number of requests."""
    server = StorageHost(HOST, (NETSERVER, HTTPENGINE), files={"f.txt": b"file"}, prefs=dict({
        "vemto.webserver.providers.http.authenticator": "@vemto/httpd/digestauthenticator;1",
        "vemto.webserver.realm": REALM,
        "vemto.webserver.session-timeout": 600,
        "vemto.webserver.providers.http.keepalive.max-requests": 1 << 30,
    }, **(prefs or {})))
    options = ":".join(filter(None, (os.environ.get("ASAN_OPTIONS"), SANITIZER_OPTIONS)))
    server.host.env = dict(os.environ, ASAN_OPTIONS=options)
    return server


class Answers:
    """Answers read off one connection in order: status, head and body."""

    def __init__(self, sock):
        self.sock = sock
        self.buffer = b""

    def _fill(self):
        data = self.sock.recv(1 << 16)
        if not data:
            raise AssertionError("the connection ended with answers still owed")
        self.buffer += data

    def next(self):
        while b"\r\n\r\n" not in self.buffer:
            self._fill()
        head, self.buffer = self.buffer.split(b"\r\n\r\n", 1)
        length = re.search(rb"\r\ncontent-length:\s*(\d+)", head, re.I)
        length = int(length.group(1)) if length else 0
        while len(self.buffer) < length:
            self._fill()
        body, self.buffer = self.buffer[:length], self.buffer[length:]
        return int(head.split(b" ", 2)[1]), head.decode("latin-1"), body


def pipeline(port, requests):
    """Sends the requests on one connection, WINDOW at a time, and returns
    each answer's status and head."""
    sock = socket.create_connection(("::1", port), timeout=ANSWER_TIMEOUT)
    answers, reader = [], Answers(sock)
    try:
        for start in range(0, len(requests), WINDOW):
            batch = requests[start:start + WINDOW]
            sock.sendall(b"".join(batch))
            answers.extend(reader.next()[:2] for _ in batch)
    finally:
        sock.close()
    return answers


def flood(port, make_request, count):
    """`count` requests made by make_request(n), spread over CONNECTIONS
    connections at once; the statuses of their answers."""
    share = count // CONNECTIONS
    with concurrent.futures.ThreadPoolExecutor(CONNECTIONS) as pool:
        parts = pool.map(lambda c: pipeline(port, [make_request(c * share + n)
                                                   for n in range(share)]),
                         range(CONNECTIONS))
        return [status for part in parts for status, _ in part]


def challenge_of(head):
    nonce = re.search(r'nonce="([^"]+)"', head).group(1)
    opaque = re.search(r'opaque="([^"]+)"', head).group(1)
    return nonce, opaque


def digest_get(nonce, opaque, count, path="/f.txt"):
    """A GET with Digest credentials for nonce count `count`."""
    nc = "%08x" % count
    ha1 = md5("%s:%s:%s" % (StorageHost.USER, REALM, StorageHost.PASSWORD))
    response = md5("%s:%s:%s:c0ffee:auth:%s" % (ha1, nonce, nc, md5("GET:" + path)))
    return ("GET %s HTTP/1.1\r\nHost: h\r\nAuthorization: Digest username=\"%s\", realm=\"%s\", "
            "nonce=\"%s\", uri=\"%s\", algorithm=MD5, response=\"%s\", opaque=\"%s\", qop=auth, "
            "nc=%s, cnonce=\"c0ffee\"\r\n\r\n" % (path, StorageHost.USER, REALM, nonce, path,
                                                  response, opaque, nc)).encode()


def resident_growth(pid, run):
    """What `run` added to the host's resident size, in KiB, once a first
    run of the same kind has taken the host to its working size."""
    before = memory_kib(pid, "VmRSS")
    run()
    return memory_kib(pid, "VmRSS") - before


FULL = os.environ.get("VEMTO_FLOOD_FULL") == "1"


class DigestFloodTest(unittest.TestCase):
    # Before: a session of a few KiB per challenge (far more sanitized),
    # hundreds of MB for this many.
    UNAUTHENTICATED = 200_000
    UNAUTHENTICATED_BOUND_KIB = 16 << 10
    # The requests of one session come in one after the other (its counts
    # in order), on one connection: a million take minutes sanitized, so
    # the row runs a tenth of that unless asked for the full size. Before,
    # each count was kept: +47 MB a million, more than either bound here for
    # its size.
    COUNTS = 1_000_000 if FULL else 100_000
    COUNTS_BOUND_KIB = (8 if FULL else 3) << 10

    def test_requests_without_credentials_keep_nothing(self):
        request = b"GET /f.txt HTTP/1.1\r\nHost: h\r\n\r\n"
        with digest_host() as server:
            pid = server.host.proc.pid
            self.assertEqual({401}, set(flood(server.port, lambda n: request, 4_000)))
            growth = resident_growth(pid, lambda: self.assertEqual(
                {401}, set(flood(server.port, lambda n: request, self.UNAUTHENTICATED))))
            print("%d challenges: resident +%d KiB, peak %d MB"
                  % (self.UNAUTHENTICATED, growth, memory_kib(pid, "VmHWM") >> 10))
            self.assertLess(growth, self.UNAUTHENTICATED_BOUND_KIB)

    def test_a_long_session_keeps_a_window_of_counts(self):
        # An empty file: what is measured is the session's Digest state, not
        # the reading of a file.
        server = digest_host()
        open(os.path.join(server.www, "e.txt"), "wb").close()
        with server:
            pid = server.host.proc.pid
            [(status, head)] = pipeline(server.port, [b"GET /e.txt HTTP/1.1\r\nHost: h\r\n\r\n"])
            self.assertEqual(401, status)
            nonce, opaque = challenge_of(head)
            warm = self.COUNTS // 10

            def run(first, count):
                # A connection for each share, so that the requests of a
                # million are never all held here at once.
                for start in range(first, first + count, 10_000):
                    self.assertEqual({200}, {status for status, _ in pipeline(server.port, [
                        digest_get(nonce, opaque, n, "/e.txt")
                        for n in range(start, min(start + 10_000, first + count))])})

            run(1, warm)
            growth = resident_growth(pid, lambda: run(1 + warm, self.COUNTS - warm))
            print("one session of %d counts: resident +%d KiB, peak %d MB"
                  % (self.COUNTS, growth, memory_kib(pid, "VmHWM") >> 10))
            self.assertLess(growth, self.COUNTS_BOUND_KIB)
            # The counts were taken: each is refused again, the last as well.
            again = pipeline(server.port, [digest_get(nonce, opaque, n, "/e.txt")
                                           for n in (1, self.COUNTS)])
            self.assertEqual([401, 401], [status for status, _ in again])
            self.assertTrue(all("stale=true" in head for _, head in again))


class LockFloodTest(unittest.TestCase):
    # Before: every owner kept, 2 MB each as UTF-16. Each body is parsed
    # on the main thread before its owner is refused, a tenth of a second
    # sanitized: a thousand only when asked for the full size.
    LOCKS = 1_000 if FULL else 250
    OWNER = 1 << 20
    GROWTH_BOUND_KIB = 64 << 10

    def test_shared_locks_with_large_owners_keep_nothing_and_the_host_stays(self):
        server = digest_host({
            "vemto.webserver.providers.http.authenticator": "@vemto/httpd/basicauthenticator;1",
            "vemto.webserver.httpd.max-request-size": 4 << 20,
        })
        body = ("<D:lockinfo xmlns:D=\"DAV:\"><D:lockscope><D:shared/></D:lockscope>"
                "<D:locktype><D:write/></D:locktype><D:owner>%s</D:owner></D:lockinfo>"
                % ("o" * self.OWNER)).encode()
        auth = BASIC
        request = ("LOCK /f.txt HTTP/1.1\r\nHost: h\r\nAuthorization: %s\r\n"
                   "Content-Type: text/xml\r\nContent-Length: %d\r\n\r\n"
                   % (auth, len(body))).encode() + body
        with server:
            pid = server.host.proc.pid
            address_space = limit_address_space(pid, 2)
            before = memory_kib(pid, "VmRSS")
            statuses = flood(server.port, lambda n: request, self.LOCKS)
            growth = memory_kib(pid, "VmRSS") - before
            peak = memory_kib(pid, "VmHWM")
            print("%d shared LOCKs with 1 MB owners (address space %s): %s, resident +%d KiB, "
                  "peak %d MB" % (self.LOCKS, address_space, sorted(set(statuses)), growth,
                                  peak >> 10))
            self.assertEqual({503}, set(statuses))
            self.assertLess(growth, self.GROWTH_BOUND_KIB)
            self.assertTrue(server.host.running())
            [(status, _)] = pipeline(server.port, [
                ("PROPFIND /f.txt HTTP/1.1\r\nHost: h\r\nDepth: 0\r\nAuthorization: %s\r\n\r\n"
                 % auth).encode()])
            self.assertEqual(207, status)
            # Nothing was kept: a lock that fits is the first on the file.
            small = body.replace(b"o" * self.OWNER, b"me")
            [(status, head)] = pipeline(server.port, [request.replace(
                body, small).replace(b"%d\r\n\r\n" % len(body), b"%d\r\n\r\n" % len(small))])
            self.assertEqual(200, status)


class XmlBudgetTest(unittest.TestCase):
    ATTRIBUTES = 80_000

    def test_a_body_rich_in_attributes_is_refused_and_a_propfind_beside_it_answered(self):
        server = digest_host({
            "vemto.webserver.providers.http.authenticator": "@vemto/httpd/basicauthenticator;1",
            "vemto.webserver.httpd.max-request-size": 4 << 20,
        })
        auth = BASIC
        rich = ("<D:propfind xmlns:D=\"DAV:\"%s><D:allprop/></D:propfind>"
                % "".join(" a%d=\"v\"" % n for n in range(self.ATTRIBUTES))).encode()
        plain = b"<D:propfind xmlns:D=\"DAV:\"><D:allprop/></D:propfind>"

        def propfind(body):
            conn = http.client.HTTPConnection("::1", server.port, timeout=ANSWER_TIMEOUT)
            try:
                start = time.monotonic()
                conn.request("PROPFIND", "/f.txt", body=body, headers={
                    "Authorization": auth, "Depth": "0", "Content-Type": "text/xml"})
                answer = conn.getresponse()
                answer.read()
                return answer.status, time.monotonic() - start
            finally:
                conn.close()

        with server:
            with concurrent.futures.ThreadPoolExecutor(2) as pool:
                refused = pool.submit(propfind, rich)
                beside = pool.submit(propfind, plain)
                (rich_status, rich_time), (plain_status, plain_time) = (refused.result(),
                                                                        beside.result())
            print("%d attributes: %d in %.2f s; a PROPFIND beside it: %d in %.2f s"
                  % (self.ATTRIBUTES, rich_status, rich_time, plain_status, plain_time))
            self.assertEqual(400, rich_status)
            self.assertEqual(207, plain_status)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[4:])
