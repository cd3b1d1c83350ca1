"""What a client can make the host keep is bounded: floods measured from
the host's own status (resident size and peak).

- Requests without credentials on a Digest listener keep nothing: a
  challenge's nonce checks itself, and the session is made only once
  credentials are right.
- Long Digest sessions keep a window of nonce counts, not every count, and
  refuse a count taken before.
- Shared LOCKs with owners of a megabyte are refused (503) with nothing
  kept, and the host stays up within 2 GiB of address space.
- LOCK and UNLOCK of new paths 400 folders deep keep nothing; 2,048 deep
  LOCKs from one client take its share of the lock table (503 past it),
  a fraction of the table; an infinity LOCK over a lock 1,000 folders deep
  and a DELETE of its top leave the host up.
- A PROPFIND body of 80,000 attributes is refused (400) before any parse,
  and a PROPFIND beside it is answered.
- PKCS#12 blobs cut short or with a byte changed, given to
  nsIWebserverCert.installExternal, are refused and keep nothing.

The challenges come in the numbers a hostile client would send: 50,000
requests without credentials, one Digest session of a tenth of a million
requests and 64 LOCKs; 200,000, a million and a thousand with
VEMTO_FLOOD_FULL=1 (minutes on the sanitized build). At every size the growth they would have caused before (a session
per challenge, a set entry per count, every owner kept) stands well above
the bounds asserted here.

Arguments: vemto-host, then the server core and the HTTP engine modules."""
import base64
import concurrent.futures
import http.client
import json
import os
import re
import subprocess
import sys
import tempfile
import time
import unittest

from digest_flood import challenge_of, digest_get, digest_host, flood, pipeline
from vemtohost import ANSWER_TIMEOUT, limit_address_space, memory_kib

HOST, NETSERVER, HTTPENGINE = sys.argv[1:4]
BASIC = "Basic " + base64.b64encode(b"admin:pw").decode()
FULL = os.environ.get("VEMTO_FLOOD_FULL") == "1"


def resident_growth(pid, run):
    """What `run` added to the host's resident size, in KiB, once a first
    run of the same kind has taken the host to its working size."""
    before = memory_kib(pid, "VmRSS")
    run()
    return memory_kib(pid, "VmRSS") - before


class DigestFloodTest(unittest.TestCase):
    # Before: a session of a few KiB per challenge (far more sanitized),
    # over a hundred MB for this many. Without anything kept the host grows
    # about 5 MB, the churn of the requests in the allocator's caches, and
    # no more with a longer warm-up. The bound stands a few MB above that
    # churn, so that what a challenge could keep is seen even when small:
    # a list of the nonces handed out (about 230 bytes each sanitized) grows
    # the host 15 MB for 50,000, under the bound of the full size's row but
    # well over this one.
    UNAUTHENTICATED = 200_000 if FULL else 50_000
    UNAUTHENTICATED_BOUND_KIB = (16 if FULL else 8) << 10
    # The requests of one session come in one after the other (its counts
    # in order), on one connection: a million take minutes sanitized, so
    # the row runs a tenth of that unless asked for the full size. Before,
    # each count was kept: +47 MB a million, more than either bound here for
    # its size.
    COUNTS = 1_000_000 if FULL else 100_000
    COUNTS_BOUND_KIB = (8 if FULL else 3) << 10

    def test_requests_without_credentials_keep_nothing(self):
        request = b"GET /f.txt HTTP/1.1\r\nHost: h\r\n\r\n"
        with digest_host(HOST, (NETSERVER, HTTPENGINE)) as server:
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
        server = digest_host(HOST, (NETSERVER, HTTPENGINE))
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
    # Before: every owner kept, 2 MB each as UTF-16 (with the sanitizer's
    # share, 170 MB for 64: more than twice the bound; without it the host
    # grows about 25 MB, the sanitizer's quarantine of the parses). Each body
    # is parsed on the main thread before its owner is refused, a fifth of a
    # second sanitized: a thousand only when asked for the full size.
    LOCKS = 1_000 if FULL else 64
    OWNER = 1 << 20
    GROWTH_BOUND_KIB = 64 << 10

    def test_shared_locks_with_large_owners_keep_nothing_and_the_host_stays(self):
        server = digest_host(HOST, (NETSERVER, HTTPENGINE), {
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


def deep_folders(top, levels):
    """`levels` folders "d" one in the other below `top` (made through
    descriptors: the whole path is longer than one call takes); the request
    path of the deepest."""
    fd = os.open(top, os.O_RDONLY | os.O_DIRECTORY)
    try:
        for _ in range(levels):
            os.mkdir("d", dir_fd=fd)
            inner = os.open("d", os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
            os.close(fd)
            fd = inner
    finally:
        os.close(fd)
    return "/d" * levels


class DeepLockTest(unittest.TestCase):
    """Locks of deep paths: the table keeps what its locks need and no
    more, a client's share leaves room for the others, and its walks never
    recurse."""
    # Each lock or change of a path this deep looks its folders up on the
    # disk, so the floods keep to a depth that lets them run in seconds.
    # The infinity LOCK and the DELETE go deeper; not as deep as a native
    # path may be: the storage's removal of a tree recurses per folder.
    LEVELS = 400
    DEEPEST = 1_000
    CYCLES = 3_000 if FULL else 600
    # Before: the nodes of every cycle kept, tens of MiB for the short run.
    CYCLE_BOUND_KIB = 24 << 10
    LOCKS = 2_048
    # Before: every lock's 400 nodes, over 100 MiB.
    LOCKS_BOUND_KIB = 48 << 10

    def host(self, levels=LEVELS):
        server = digest_host(HOST, (NETSERVER, HTTPENGINE), {
            "vemto.webserver.providers.http.authenticator": "@vemto/httpd/basicauthenticator;1",
        })
        deep = deep_folders(server.www, levels)
        # Python's own removal recurses once per folder: too deep for it.
        cleanup = server.tmp.cleanup
        server.tmp.cleanup = lambda: (subprocess.run(["rm", "-rf", os.path.join(server.www, "d")],
                                                     check=True), cleanup())
        return server, deep

    @staticmethod
    def lock(path, depth="0", scope="exclusive"):
        body = ("<D:lockinfo xmlns:D=\"DAV:\"><D:lockscope><D:%s/></D:lockscope>"
                "<D:locktype><D:write/></D:locktype><D:owner>o</D:owner></D:lockinfo>"
                % scope).encode()
        return ("LOCK %s HTTP/1.1\r\nHost: h\r\nAuthorization: %s\r\nDepth: %s\r\n"
                "Timeout: Second-600\r\nContent-Type: text/xml\r\nContent-Length: %d\r\n\r\n"
                % (path, BASIC, depth, len(body))).encode() + body

    @staticmethod
    def token(head):
        return re.search(r"(?i)\r\nLock-Token:\s*<([^>]*)>", head).group(1)

    def cycles(self, port, deep, first, count):
        for n in range(first, first + count):
            path = "%s/new%d" % (deep, n)
            [(status, head)] = pipeline(port, [self.lock(path)])
            self.assertEqual(200, status)
            [(status, _)] = pipeline(port, [(
                "UNLOCK %s HTTP/1.1\r\nHost: h\r\nAuthorization: %s\r\nLock-Token: <%s>\r\n\r\n"
                % (path, BASIC, self.token(head))).encode()])
            self.assertEqual(204, status)

    def test_lock_and_unlock_on_new_deep_paths_keep_nothing(self):
        server, deep = self.host()
        with server:
            pid = server.host.proc.pid
            self.cycles(server.port, deep, 0, 20)
            growth = resident_growth(pid, lambda: self.cycles(server.port, deep, 20, self.CYCLES))
            print("%d LOCK/UNLOCK cycles %d deep: resident +%d KiB"
                  % (self.CYCLES, self.LEVELS, growth))
            self.assertLess(growth, self.CYCLE_BOUND_KIB)

    def test_one_client_with_many_deep_locks_leaves_room_for_another(self):
        server, deep = self.host()
        with server:
            pid = server.host.proc.pid
            # The host at its working size for deep requests first.
            self.cycles(server.port, deep, 0, 20)
            before = memory_kib(pid, "VmRSS")
            statuses = [status for status, _ in pipeline(server.port, [
                self.lock("%s/f%d" % (deep, n), scope="shared") for n in range(self.LOCKS)])]
            growth = memory_kib(pid, "VmRSS") - before
            print("%d deep LOCKs from one client: %d granted, the rest %s; resident +%d KiB"
                  % (self.LOCKS, statuses.count(200), sorted(set(statuses) - {200}), growth))
            self.assertEqual({200, 503}, set(statuses))
            self.assertLess(growth, self.LOCKS_BOUND_KIB)
            # What the client was refused was its share, not the table: the
            # table still takes the locks of other clients (another address;
            # a listener on [::1] alone has no second one here, so the
            # developers' tests of the table and the provider show that).
            self.assertLess(statuses.count(200), self.LOCKS // 8)
            [(status, _)] = pipeline(server.port, [
                ("PROPFIND /f.txt HTTP/1.1\r\nHost: h\r\nDepth: 0\r\nAuthorization: %s\r\n\r\n"
                 % BASIC).encode()])
            self.assertEqual(207, status)

    def test_an_infinity_lock_over_a_deep_lock_and_a_delete_of_its_top(self):
        server, deep = self.host(self.DEEPEST)
        with server:
            [(status, head)] = pipeline(server.port, [self.lock(deep + "/f", scope="shared")])
            self.assertEqual(200, status)
            [(status, top)] = pipeline(server.port, [self.lock("/d/", "infinity", "shared")])
            self.assertEqual(200, status)
            [(status, _)] = pipeline(server.port, [(
                "DELETE /d/ HTTP/1.1\r\nHost: h\r\nAuthorization: %s\r\n"
                "If: (<%s>) (<%s>)\r\n\r\n" % (BASIC, self.token(head), self.token(top))).encode()])
            self.assertEqual(204, status)
            self.assertTrue(server.host.running())
            [(status, _)] = pipeline(server.port, [
                ("PROPFIND /f.txt HTTP/1.1\r\nHost: h\r\nDepth: 0\r\nAuthorization: %s\r\n\r\n"
                 % BASIC).encode()])
            self.assertEqual(207, status)


class XmlBudgetTest(unittest.TestCase):
    ATTRIBUTES = 80_000

    def test_a_body_rich_in_attributes_is_refused_and_a_propfind_beside_it_answered(self):
        server = digest_host(HOST, (NETSERVER, HTTPENGINE), {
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


def pkcs12_blob():
    """A PKCS#12 file made by openssl, password "pw", as its bytes."""
    with tempfile.TemporaryDirectory() as folder:
        key, cert, blob = (os.path.join(folder, name) for name in ("k.pem", "c.pem", "b.p12"))
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj",
                        "/CN=localhost", "-days", "2", "-keyout", key, "-out", cert],
                       check=True, capture_output=True, timeout=60)
        subprocess.run(["openssl", "pkcs12", "-export", "-inkey", key, "-in", cert,
                        "-passout", "pass:pw", "-out", blob],
                       check=True, capture_output=True, timeout=60)
        with open(blob, "rb") as f:
            return f.read()


class CutPkcs12FloodTest(unittest.TestCase):
    # Before: the decoder kept about 2 KiB of every blob cut short or
    # damaged, for good (more sanitized), run after run: 40 MB for twenty
    # thousand, 4 MB for the two thousand run unless asked for the full
    # size.
    INSTALLS = 20_000 if FULL else 2_000
    GROWTH_BOUND_KIB = (16 if FULL else 4) << 10

    def test_cut_and_damaged_installs_keep_nothing(self):
        blob = pkcs12_blob()
        server = digest_host(HOST, (NETSERVER, HTTPENGINE), {
            "vemto.webserver.providers.http.authenticator": "@vemto/httpd/basicauthenticator;1",
        })

        def install(n):
            # Every tenth one damaged (a byte changed anywhere), the others
            # cut anywhere.
            if n % 10:
                data = blob[:1 + n * 7919 % (len(blob) - 1)]
            else:
                at = n * 104729 % len(blob)
                data = blob[:at] + bytes([blob[at] ^ 0x5a]) + blob[at + 1:]
            body = json.dumps({"target": "nsIWebserverCert.installExternal",
                               "args": [list(data), "pw"]}).encode()
            return ("POST /rpc HTTP/1.1\r\nHost: h\r\nAuthorization: %s\r\n"
                    "Content-Type: application/json+rpc\r\nContent-Length: %d\r\n\r\n"
                    % (BASIC, len(body))).encode() + body

        def refused(count):
            # Each one fails (500), or finds another running (409).
            statuses = set(flood(server.port, install, count))
            self.assertIn(500, statuses)
            self.assertLessEqual(statuses, {409, 500})

        with server:
            pid = server.host.proc.pid
            # The host's working size for such calls (the allocator's and
            # the sanitizer's caches) is reached by a first run as large.
            refused(self.INSTALLS)
            growth = resident_growth(pid, lambda: refused(self.INSTALLS))
            print("%d cut or damaged installs: resident +%d KiB, peak %d MB"
                  % (self.INSTALLS, growth, memory_kib(pid, "VmHWM") >> 10))
            self.assertLess(growth, self.GROWTH_BOUND_KIB)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[4:])
