"""The HTTP engine's request loop end to end: vemto-host with the run tree's
server core and HTTP engine and a module of stub method providers, on a
temporary profile and device root, driven by raw sockets and curl on
127.0.0.1's IPv6 twin [::1] (local-only listeners bind there)."""
import os
import random
import re
import socket
import subprocess
import sys
import tempfile
import threading
import unittest

import requests
from requests.auth import HTTPDigestAuth

from vemtohost import (ANSWER_TIMEOUT, CURL_MAX_TIME, CURL_TIMEOUT, HostProcess, ListeningHost,
                       connect, console_log_config, loopback_session, reserve_port, wait_for,
                       write_user_prefs)

HOST, NETSERVER, HTTPENGINE, STUBS, LOGSERVICE = sys.argv[1:6]

BASIC = "@vemto/httpd/basicauthenticator;1"
DIGEST = "@vemto/httpd/digestauthenticator;1"


def read_response(sock):
    """One response (head and Content-Length body) from `sock`; b"" when the
    server closed without one."""
    data = b""
    while b"\r\n\r\n" not in data:
        try:
            chunk = sock.recv(65536)
        except ConnectionResetError:
            return data
        if not chunk:
            return data
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    match = re.search(rb"\r\nContent-Length:(\d+)", head)
    length = int(match.group(1)) if match else 0
    while len(body) < length:
        chunk = sock.recv(65536)
        if not chunk:
            break
        body += chunk
    return head + b"\r\n\r\n" + body


def status_of(response):
    return int(response.split(b" ", 2)[1]) if response.startswith(b"HTTP/1.1 ") else None


def header(response, name):
    match = re.search(rb"\r\n" + name.encode() + rb":\s*([^\r]*)", response.split(b"\r\n\r\n")[0])
    return match.group(1).decode() if match else None


class LoopHost(ListeningHost):
    """The host with the loop's modules on a free port of [::1]."""

    def __init__(self, prefs, tls=False):
        """`tls`: the HTTPS listener on the port instead of the HTTP one."""
        self.tmp = tempfile.TemporaryDirectory()  # pylint: disable=consider-using-with
        self.port = reserve_port()
        self.scheme = "https" if tls else "http"
        components = os.path.join(self.tmp.name, "components")
        profile = os.path.join(self.tmp.name, "profile")
        os.makedirs(components)
        os.makedirs(profile)
        # The storage's folder with /admin/ in it: a lock is taken only in a
        # collection that is there.
        os.makedirs(os.path.join(self.tmp.name, "data", "www", "admin"))
        for path in (NETSERVER, HTTPENGINE):
            os.symlink(path, os.path.join(components, os.path.basename(path)))
        # Modules load in the order of their names and a later category
        # entry replaces an earlier one: the stubs load last, so that their
        # providers answer GET and HEAD instead of the engine's own.
        os.symlink(STUBS, os.path.join(components, "zz-" + os.path.basename(STUBS)))
        listener, other = ("https", "http") if tls else ("http", "https")
        write_user_prefs(profile, dict({
            "vemto.webserver.providers.%s.port" % listener: self.port,
            "vemto.webserver.providers.%s.enabled" % listener: True,
            "vemto.webserver.providers.%s.local-only" % listener: True,
            "vemto.webserver.providers.%s.enabled" % other: False,
            "vemto.webserver.realm": "R",
            "vemto.webserver.username": "admin",
            "vemto.webserver.password": "pw",
            "vemto.webserver.auth-domains": "/admin",
            "vemto.webserver.providers.http.keepalive.max-requests": 3,
        }, **prefs))
        self.host = HostProcess(HOST, profile, self.tmp.name, components)

    def url(self, path):
        return "%s://[::1]:%d%s" % (self.scheme, self.port, path)

    def exchange(self, *requests):
        """Sends each request on one connection and reads its response; the
        list ends early at a response the server closed without."""
        responses = []
        with connect(self.port) as sock:
            for request in requests:
                sock.sendall(request)
                response = read_response(sock)
                responses.append(response)
                if not response:
                    break
        return responses

    def curl(self, *args):
        result = subprocess.run(["curl", "-sv", "-k", "-g", "--max-time", CURL_MAX_TIME] + list(args),
                                capture_output=True, text=True, timeout=CURL_TIMEOUT, check=False)
        return result.stdout, result.stderr


class RequestLoop(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = LoopHost({"vemto.webserver.providers.http.authenticator": BASIC})
        cls.server.__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.server.__exit__(None, None, None)

    def test_get_answers_with_the_head_in_order(self):
        (response,) = self.server.exchange(b"GET /x HTTP/1.1\r\nHost: h\r\n\r\n")
        head = response.split(b"\r\n\r\n")[0].decode().split("\r\n")
        self.assertEqual("HTTP/1.1 200 Ok", head[0])
        names = [line.split(":")[0] for line in head[1:]]
        self.assertEqual(["Server", "Date", "X-Frame-Options", "Accept-Ranges", "Cache-Control",
                          "Content-Length"], names[:6])
        self.assertTrue(response.endswith(b"GET /x"))
        self.assertEqual("public,max-age=0", header(response, "Cache-Control"))

    def test_bare_line_feed_gets_no_byte(self):
        self.assertEqual([b""], self.server.exchange(b"GET /x HTTP/1.1\nHost: h\n\n"))

    def test_unread_body_is_discarded_before_the_next_request(self):
        first, second = self.server.exchange(
            b"PROPFIND /x HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\n0123456789",
            b"GET /y HTTP/1.1\r\nHost: h\r\n\r\n")
        self.assertTrue(first.endswith(b"PROPFIND"), first)
        self.assertTrue(second.endswith(b"GET /y"), second)

    def test_pipelined_requests_are_answered_in_order(self):
        with connect(self.server.port) as sock:
            sock.sendall(b"GET /p1 HTTP/1.1\r\nHost: h\r\n\r\nGET /p2 HTTP/1.1\r\nHost: h\r\n\r\n")
            data = b""
            while not data.endswith(b"GET /p2"):
                chunk = sock.recv(65536)
                if not chunk:
                    break
                data += chunk
        self.assertEqual(2, data.count(b"HTTP/1.1 200 Ok\r\n"), data)
        self.assertLess(data.index(b"GET /p1"), data.index(b"GET /p2"))

    def test_keep_alive_counts_down_and_closes(self):
        _, err = self.server.curl(self.server.url("/a"), self.server.url("/b"),
                                  self.server.url("/c"))
        self.assertEqual(["Keep-Alive:timeout=15,max=2", "Keep-Alive:timeout=15,max=1"],
                         re.findall(r"Keep-Alive:timeout=\d+,max=\d+", err))
        self.assertEqual(["Keep-Alive", "Keep-Alive", "close"],
                         re.findall(r"< Connection:(\S+)", err))

    def test_refused_requests(self):
        host = b"Host: [::1]\r\n"
        cases = [
            (b"GET /x HTTP/1.1\r\n" + host + b"Content-Length: 5\r\n\r\nabcde", 413),
            (b"POST /x HTTP/1.1\r\n" + host + b"Content-Type: application/json+rpc\r\n"
             b"Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 411),
            (b"PUT /x HTTP/1.1\r\n" + host + b"Content-Encoding: gzip\r\n"
             b"Content-Length: 1\r\n\r\nx", 415),
            (b"FOO /x HTTP/1.1\r\n" + host + b"\r\n", 405),
            (b"get /x HTTP/1.1\r\n" + host + b"\r\n", 405),
            (b"PUT /x HTTP/1.1\r\n" + host + b"Referer: http://evil:80/\r\n"
             b"Content-Length: 1\r\n\r\nx", 403),
            (b"PUT /x HTTP/1.1\r\n" + host + b"Origin: http://evil\r\n"
             b"Content-Length: 1\r\n\r\nx", 403),
        ]
        # Only an http or https page of this host is the server's own: an
        # extension's, a file's, another spelling or several origins are not.
        for origin in (b"Origin: chrome-extension://abcdefghijklmnop\r\n",
                       b"Origin: file://\r\n", b"Origin: HTTP://EVIL.TEST\r\n",
                       b"Origin: http://[::1]\r\nOrigin: http://evil\r\n"):
            cases.append((b"DELETE /x HTTP/1.1\r\n" + host + origin + b"\r\n", 403))
        # A browser's opaque origin (a sandboxed frame, no Referer) is no
        # page of this server: every method that may change something is
        # refused from it.
        for method in (b"PUT", b"POST", b"DELETE", b"MKCOL", b"COPY", b"MOVE", b"LOCK",
                       b"UNLOCK", b"PROPPATCH", b"PROPFIND", b"OPTIONS"):
            cases.append((method + b" /x HTTP/1.1\r\n" + host + b"Origin: null\r\n"
                          b"Destination: /y\r\nLock-Token: <opaquelocktoken:x>\r\n"
                          b"Content-Length: 1\r\n\r\nx", 403))
        for request, status in cases:
            with self.subTest(request=request[:40]):
                (response,) = self.server.exchange(request)
                self.assertEqual(status, status_of(response), response)

    def test_error_responses_close(self):
        chunk = b"%x\r\n%s\r\n" % (4096, b"x" * 4096)
        cases = [
            (b"PROPFIND /x HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n" +
             chunk * 300 + b"0\r\n\r\n", 413),
            (b"PUT /x HTTP/1.1\r\nHost: h\r\nContent-Length: 12abc\r\n\r\n", 400),
            (b"GET /x HTTP/1.1\r\nHost: h\r\nX-Big: " + b"a" * (70 * 1024) + b"\r\n\r\n", 431),
            (b"GET /a%00.png HTTP/1.1\r\nHost: h\r\n\r\n", 400),
        ]
        for request, status in cases:
            with self.subTest(request=request[:40]):
                responses = self.server.exchange(request, b"GET /y HTTP/1.1\r\nHost: h\r\n\r\n")
                self.assertEqual(status, status_of(responses[0]), responses[0][:200])
                self.assertEqual("close", header(responses[0], "Connection"))
                self.assertEqual(b"", responses[-1])

    def test_small_chunked_propfind_is_read_within_the_limit(self):
        (response,) = self.server.exchange(
            b"PROPFIND /x HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"
            b"5\r\nhello\r\n0\r\n\r\n")
        self.assertEqual(200, status_of(response), response)

    def test_expect_continue(self):
        _, err = self.server.curl("-X", "PUT", "-H", "Expect: 100-continue", "--data", "abc",
                                  self.server.url("/x"))
        self.assertIn("< HTTP/1.1 100 Continue", err)
        self.assertIn("< HTTP/1.1 200 Ok", err)
        _, err = self.server.curl("-X", "PUT", "-H", "Expect: 100-continue", "--data", "abc",
                                  self.server.url("/admin/x"))
        self.assertNotIn("100 Continue", err)
        self.assertIn("< HTTP/1.1 401", err)
        self.assertIn("< Connection:close", err)

    def status(self, *args):
        out, _ = self.server.curl("-o", "/dev/null", "-w", "%{http_code}", *args)
        return int(out)

    def test_if_header_is_checked_before_the_method(self):
        url = self.server.url("/f")
        self.assertEqual(412, self.status("-H", "If: (<opaquelocktoken:nope>)", url))
        self.assertEqual(400, self.status("-H", "If: garbage", url))
        self.assertEqual(412, self.status(url + "?if=%28%3Copaquelocktoken%3Anope%3E%29"))
        self.assertEqual(200, self.status("-H", "If: (Not <DAV:no-lock>)", url))
        self.assertEqual(200, self.status(url + "?gif=%28%3Copaquelocktoken%3Anope%3E%29"))
        rng = random.Random(27)
        for _ in range(5):
            text = bytes(rng.randint(0x21, 0x7E) for _ in range(8192))
            (response,) = self.server.exchange(
                b"GET /f HTTP/1.1\r\nHost: h\r\nIf: " + text + b"\r\n\r\n")
            self.assertEqual(400, status_of(response), response[:200])
        self.assertEqual(200, self.status(url))

    def test_lock_refresh_and_unlock(self):
        url = self.server.url("/admin/locked")
        auth = ("-u", "admin:pw")
        body = ('<?xml version="1.0"?><D:lockinfo xmlns:D="DAV:">'
                "<D:lockscope><D:exclusive/></D:lockscope><D:locktype><D:write/></D:locktype>"
                "<D:owner><D:href>me</D:href></D:owner></D:lockinfo>")
        out, err = self.server.curl(*auth, "-X", "LOCK", "-H", "Timeout: Second-60",
                                    "--data-binary", body, url)
        self.assertIn("< HTTP/1.1 200", err)
        token = re.search(r"< Lock-Token:\s*<([^>]+)>", err).group(1)
        self.assertIn("<D:locktoken><D:href>%s</D:href>" % token, out)
        self.assertEqual(423, self.status(*auth, "-X", "LOCK", "--data-binary", body, url))
        # Without a user nothing may be locked.
        self.assertEqual(403, self.status("-X", "LOCK", "--data-binary", body,
                                          self.server.url("/open")))
        self.assertEqual(200, self.status(*auth, "-X", "LOCK", "-H", "If: (<%s>)" % token, url))
        self.assertEqual(400, self.status(*auth, "-X", "UNLOCK", url))
        self.assertEqual(204, self.status(*auth, "-X", "UNLOCK", "-H",
                                          "Lock-Token: <%s>" % token, url))
        self.assertEqual(200, self.status(*auth, "-X", "LOCK", "--data-binary", body, url))

    def test_hostile_lock_bodies_are_400(self):
        url = self.server.url("/admin/hostile")
        entities = "".join('<!ENTITY e%d "%s">' % (i + 1, ("&e%d;" % i) * 10) for i in range(9))
        bodies = [
            '<?xml version="1.0"?><!DOCTYPE D:lockinfo [<!ENTITY x SYSTEM "file:///etc/passwd">]>'
            '<D:lockinfo xmlns:D="DAV:"><D:lockscope><D:exclusive/></D:lockscope>'
            "<D:owner>&x;</D:owner></D:lockinfo>",
            '<?xml version="1.0"?><!DOCTYPE D:lockinfo [<!ENTITY e0 "lol">' + entities + "]>"
            '<D:lockinfo xmlns:D="DAV:"><D:lockscope><D:exclusive/></D:lockscope>'
            "<D:owner>&e9;</D:owner></D:lockinfo>",
            '<D:lockinfo xmlns:D="DAV:"><D:lockscope><D:exclusive/></D:lock',
        ]
        for body in bodies:
            out, err = self.server.curl("-u", "admin:pw", "-X", "LOCK", "--data-binary", body, url)
            self.assertIn("< HTTP/1.1 400", err)
            self.assertNotIn("root:", out)
        self.assertEqual(200, self.status(self.server.url("/f")))

    def test_basic_authentication(self):
        out, err = self.server.curl("-u", "admin:pw", self.server.url("/admin/s"))
        self.assertEqual("GET /admin/s", out)
        self.assertIn("< Cache-Control:private,max-age=0", err)
        _, err = self.server.curl("-u", "admin:wrong", self.server.url("/admin/s"))
        self.assertIn("< HTTP/1.1 401", err)
        self.assertIn('< WWW-Authenticate:Basic realm="R"', err)
        for path in ("/x/%2e%2e/admin/s",):
            _, err = self.server.curl("--path-as-is", self.server.url(path))
            self.assertIn("< HTTP/1.1 400", err)

    def test_session_cookie_and_logout(self):
        _, err = self.server.curl("-u", "admin:pw", self.server.url("/admin/login"))
        match = re.search(r"< Set-Cookie:session=([^;]+);Path=/admin;HttpOnly", err)
        self.assertTrue(match, err)
        self.assertIn("< X-SESSION-TIMEOUT:Second-", err)
        cookie = "session=" + match.group(1)
        # The cookie names the session (its time-out is announced); a cookie
        # whose name merely ends in "session" names none.
        _, err = self.server.curl("-u", "admin:pw", "-b", cookie, self.server.url("/admin/s"))
        self.assertIn("< X-SESSION-TIMEOUT:Second-", err)
        _, err = self.server.curl("-u", "admin:pw", "-b", "my" + cookie,
                                  self.server.url("/admin/s"))
        self.assertIn("< HTTP/1.1 200", err)
        self.assertNotIn("X-SESSION-TIMEOUT", err)
        _, err = self.server.curl("-b", cookie, self.server.url("/admin/logout"))
        self.assertIn("< HTTP/1.1 401", err)
        self.assertIn("< Set-Cookie:session=none;Path=/admin;HttpOnly;Max-Age=0", err)
        _, err = self.server.curl("-u", "admin:pw", "-b", cookie, self.server.url("/admin/s"))
        self.assertNotIn("X-SESSION-TIMEOUT", err)

    def test_one_time_token_admits_once(self):
        secret = b"0123456789abcdef0123456789abcdef".hex()
        token, _ = self.server.curl("-u", "admin:pw", self.server.url("/admin/mint"))
        self.assertTrue(token)
        _, err = self.server.curl(self.server.url("/admin/once?xunique_token=%s&opaque=%s"
                                                  % (token, secret)))
        self.assertIn("< HTTP/1.1 401", err)
        once = self.server.url("/admin/once?unique_token=%s&opaque=%s" % (token, secret))
        out, err = self.server.curl(once)
        self.assertEqual("GET /admin/once", out, err)
        _, err = self.server.curl(once)
        self.assertIn("< HTTP/1.1 401", err)


class KeepAliveTerms(unittest.TestCase):
    def test_without_a_request_limit_the_first_response_closes(self):
        with LoopHost({"vemto.webserver.providers.http.keepalive.max-requests": -1}) as server:
            _, err = server.curl(server.url("/a"), server.url("/b"))
        self.assertEqual(["close", "close"], re.findall(r"< Connection:(\S+)", err))
        self.assertNotIn("Re-using", err)

    def test_keep_alive_does_not_depend_on_the_load(self):
        # Connections that wait for their next request hold no worker: with
        # more of them waiting than there are workers, the next answer still
        # keeps its connection for the whole wait.
        request = b"GET /x HTTP/1.1\r\nHost: h\r\n\r\n"
        with LoopHost({"vemto.webserver.max-threads": 5,
                       "vemto.webserver.providers.http.keepalive.max-requests": 100}) as server:
            idle = []
            try:
                for _ in range(8):
                    sock = connect(server.port)
                    idle.append(sock)
                    sock.sendall(request)
                    read_response(sock)
                (response,) = server.exchange(request)
                self.assertEqual("Keep-Alive", header(response, "Connection"))
                self.assertEqual("timeout=15,max=99", header(response, "Keep-Alive"))
            finally:
                for sock in idle:
                    sock.close()


def digest_fields(challenge):
    return dict(re.findall(r'(\w+)="?([^",]*)"?', challenge.split(" ", 1)[1]))


class DigestAuthentication(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = LoopHost({"vemto.webserver.providers.http.authenticator": DIGEST})
        cls.server.__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.server.__exit__(None, None, None)

    def test_curl_digest(self):
        out, err = self.server.curl("--digest", "-u", "admin:pw", self.server.url("/admin/s"))
        self.assertEqual("GET /admin/s", out, err)
        self.assertIn('< Authentication-Info:nextnonce="', err)
        _, err = self.server.curl("--digest", "-u", "admin:bad", self.server.url("/admin/s"))
        self.assertIn("< HTTP/1.1 401", err)

    def test_a_session_of_requests_then_replay_and_swapped_opaque(self):
        session = loopback_session(HTTPDigestAuth("admin", "pw"))
        for i in range(20):
            response = session.get(self.server.url("/admin/r%d" % i), timeout=ANSWER_TIMEOUT)
            self.assertEqual(200, response.status_code)
        # The last authorization, sent again as it was.
        sent = response.request.headers["Authorization"]
        replay = requests.get(self.server.url("/admin/r19"), timeout=ANSWER_TIMEOUT,
                              headers={"Authorization": sent})
        self.assertEqual(401, replay.status_code)
        self.assertEqual("true", digest_fields(replay.headers["WWW-Authenticate"])["stale"])

        fresh = requests.get(self.server.url("/admin/x"), timeout=ANSWER_TIMEOUT)
        opaque = digest_fields(fresh.headers["WWW-Authenticate"])["opaque"]
        swapped = re.sub(r'opaque="[^"]*"', 'opaque="%s"' % opaque, sent)
        response = requests.get(self.server.url("/admin/r19"), timeout=ANSWER_TIMEOUT,
                                headers={"Authorization": swapped})
        self.assertEqual(401, response.status_code)

    def test_cookie_session_without_digest_is_challenged(self):
        _, err = self.server.curl("--digest", "-u", "admin:pw", self.server.url("/admin/login"))
        match = re.search(r"< Set-Cookie:session=([^;]+);", err)
        self.assertTrue(match, err)
        response = requests.get(self.server.url("/admin/s"), timeout=ANSWER_TIMEOUT,
                                cookies={"session": match.group(1)})
        self.assertEqual(401, response.status_code)
        self.assertTrue(response.headers["WWW-Authenticate"].startswith('Digest realm="R"'))

    def test_eight_threads_on_one_session(self):
        auth = HTTPDigestAuth("admin", "pw")
        first = requests.get(self.server.url("/admin/s"), auth=auth, timeout=ANSWER_TIMEOUT)
        self.assertEqual(200, first.status_code)
        statuses = []
        lock = threading.Lock()

        def client():
            session = loopback_session(auth)
            for _ in range(5):
                status = session.get(self.server.url("/admin/s"),
                                     timeout=ANSWER_TIMEOUT).status_code
                with lock:
                    statuses.append(status)
        threads = [threading.Thread(target=client) for _ in range(8)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        self.assertEqual(40, len(statuses))
        self.assertTrue(set(statuses) <= {200, 401}, statuses)


class Tls(unittest.TestCase):
    def test_protocol_domain_and_cookie(self):
        with LoopHost({"vemto.webserver.providers.https.authenticator": DIGEST},
                      tls=True) as server:
            # The server's TLS library offers the protocol list through ALPN
            # (next-protocol negotiation proper is gone from it).
            result = subprocess.run(
                ["openssl", "s_client", "-connect", "[::1]:%d" % server.port, "-alpn",
                 "http/1.1"], input="", capture_output=True, text=True, timeout=30, check=False)
            self.assertIn("ALPN protocol: http/1.1", result.stdout)
            _, err = server.curl(server.url("/admin/x"))
            self.assertIn('domain="https://[::1]:%d/admin/"' % server.port, err)
            _, err = server.curl("--digest", "-u", "admin:pw", server.url("/admin/login"))
            self.assertRegex(err, r"< Set-Cookie:session=[^;]+;Path=/admin;Secure;HttpOnly")


class SlowClients(unittest.TestCase):
    def test_a_trickled_head_is_cut_off(self):
        with LoopHost({"vemto.webserver.socket-timeout": 2}) as server:
            with connect(server.port) as sock:
                sock.settimeout(0.5)
                closed = False
                # One byte every half second, for at most 40 bytes: the head
                # deadline ends the connection long before the last one.
                for byte in b"GET /x HTTP/1.1\r\nHost: h\r\nX-Slow: " + b"a" * 40:
                    try:
                        sock.sendall(bytes([byte]))
                        if sock.recv(1) == b"":
                            closed = True
                    except socket.timeout:
                        pass
                    except OSError:
                        closed = True
                    if closed:
                        break
                self.assertTrue(closed)
            # The listener serves the next client.
            (response,) = server.exchange(b"GET /y HTTP/1.1\r\nHost: h\r\n\r\n")
            self.assertEqual(200, status_of(response))


class ListenerSettingsAtStart(unittest.TestCase):
    """A setting no connection could work with is logged once at start,
    with its value, and the listener stays closed."""

    ROWS = (
        ({"vemto.webserver.httpd.max-request-size": -1},
         "vemto.webserver.httpd.max-request-size = -1 is below 0: "
         "the listener vemto.webserver.providers.http is not opened"),
        ({"vemto.webserver.providers.http.authenticator": "@vemto/no-such-authenticator;1"},
         'vemto.webserver.providers.http.authenticator = "@vemto/no-such-authenticator;1" '
         "names no authenticator: the listener vemto.webserver.providers.http is not opened"),
    )

    def test_a_bad_setting_is_told_and_the_listener_stays_closed(self):
        with tempfile.NamedTemporaryFile("w", suffix=".xml") as config:
            config.write(console_log_config("%m%n"))
            config.flush()
            for prefs, line in self.ROWS:
                with self.subTest(prefs=prefs):
                    self.start_refused(dict(prefs, **{"vemto.log.conf-file": config.name}), line)

    def start_refused(self, prefs, line):
        server = LoopHost(prefs)
        self.addCleanup(server.tmp.cleanup)
        os.symlink(LOGSERVICE, os.path.join(server.tmp.name, "components",
                                            os.path.basename(LOGSERVICE)))
        with server.host as host:
            self.assertTrue(wait_for(lambda: line in host.output()), host.output())
            self.assertIsNone(connect(server.port))
            self.assertEqual(1, host.output().count(line), host.output())
            self.assertEqual(0, host.stop(), host.output())


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
