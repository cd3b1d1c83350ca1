"""The forwarding proxy end to end: vemto-host with the run tree's logging
service, server core and HTTP engine on [::1], Basic credentials, and targets
on loopback addresses only: python's http.server, small python servers of
this test and a self-signed openssl s_server."""
import base64
import os
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import requests

from vemtohost import ANSWER_TIMEOUT, BASIC_AUTH_PREFS, RunTreeHost, reserve_port, wait_for

HOST, DIST = (os.path.abspath(path) for path in sys.argv[1:3])
MODULES = ("liblogservice.so", "libnetserver.so", "libhttpengine.so")
BIG = 100 * 1024 * 1024
# Far under the proxy's time-out of 10 s, and three of them far over it.
SLOW_GAP = 4

# Addresses of the device's own interface, given to loopback in the
# network namespace this test runs in where it can have one
# (run_in_private_network), and a name that resolves to the first.
PRIVATE_NETWORK = "VEMTO_PRIVATE_NETWORK"
OWN_V4, OWN_V6, OWN_NAME = "192.0.2.2", "fd00::2", "own.device.test"
# An address the device owns through a local route only: on no interface,
# so that only the connected socket tells it is the device's own.
ROUTED_NET, ROUTED_V4 = "198.18.0.0/24", "198.18.0.7"
OWN_PORT = [0]

# The proxy's warnings (and the certificate warning of the logger "debug").
LOG_CONFIG = """<?xml version="1.0" encoding="UTF-8"?>
<log4j:configuration xmlns:log4j="http://jakarta.apache.org/log4j/">
  <appender name="stdout" class="org.apache.log4j.ConsoleAppender">
    <param name="Target" value="System.out"/>
    <layout class="org.apache.log4j.PatternLayout">
      <param name="ConversionPattern" value="%-5p %c %m%n"/>
    </layout>
  </appender>
  <root>
    <priority value="WARN"/>
    <appender-ref ref="stdout"/>
  </root>
</log4j:configuration>
"""


class Targets(BaseHTTPRequestHandler):
    """/basic: Basic challenge, then the user name that answered it;
    /to-127.0.0.2: a redirect there; /big: BIG bytes; /slowly: three bytes, one
    every SLOW_GAP seconds."""

    protocol_version = "HTTP/1.1"

    def log_message(self, *args):  # quiet
        pass

    def answer(self, status, body=b"", headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):  # pylint: disable=invalid-name
        if self.path == "/basic":
            auth = self.headers.get("Authorization", "")
            if not auth.startswith("Basic "):
                self.answer(401, b"who?", [("WWW-Authenticate", 'Basic realm="t"')])
                return
            user = base64.b64decode(auth[6:]).decode().split(":", 1)
            self.answer(200, ("%s:%s" % tuple(user)).encode())
        elif self.path == "/to-127.0.0.2":
            self.answer(302, headers=[("Location", "http://127.0.0.2:%d/" % self.server.server_port)])
        elif self.path == "/to-own":
            self.answer(302, headers=[("Location", "http://%s:%d/" % (OWN_V4, OWN_PORT[0]))])
        elif self.path == "/slowly":
            self.send_response(200)
            self.send_header("Content-Length", "3")
            self.end_headers()
            for byte in b"abc":
                time.sleep(SLOW_GAP)  # the target's pace, not a wait
                self.wfile.write(bytes([byte]))
                self.wfile.flush()
        elif self.path == "/big":
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(BIG))
            self.end_headers()
            piece = bytes(range(256)) * 256
            try:
                for _ in range(BIG // len(piece)):
                    self.wfile.write(piece)
            except OSError:
                pass
        else:
            self.answer(404, b"none")


class TricklingTarget:
    """A target that reads a request head and answers with a head trickled
    one header line every `gap` seconds, `lines` of them at most (then the
    connection closes); it counts the connections it has and ends its own
    side of one as soon as the other side closes."""

    def __init__(self, gap, lines):
        self.gap, self.lines = gap, lines
        self.server = socket.create_server(("127.0.0.1", 0), backlog=128)
        self.port = self.server.getsockname()[1]
        self.lock = threading.Lock()
        self.open = self.accepted = 0
        threading.Thread(target=self._accept, daemon=True).start()

    def url(self):
        return "http://127.0.0.1:%d/" % self.port

    def counts(self):
        with self.lock:
            return self.open, self.accepted

    def close(self):
        self.server.close()

    def _accept(self):
        while True:
            try:
                conn, _ = self.server.accept()
            except OSError:
                return
            with self.lock:
                self.open += 1
                self.accepted += 1
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def _serve(self, conn):
        try:
            head = b""
            while b"\r\n\r\n" not in head:
                more = conn.recv(4096)
                if not more:
                    return
                head += more
            conn.sendall(b"HTTP/1.1 200 OK\r\n")
            for line in range(self.lines):
                # The proxy hanging up ends the wait for the next line.
                if select.select([conn], [], [], self.gap)[0] and not conn.recv(4096):
                    return
                conn.sendall(b"X-Line-%d: x\r\n" % line)
        except OSError:
            pass
        finally:
            conn.close()
            with self.lock:
                self.open -= 1


class ProxyHost(RunTreeHost):
    def __init__(self, auth_domains, log_config, prefs=None):
        super().__init__(HOST, [os.path.join(DIST, "components", name) for name in MODULES],
                         dict(BASIC_AUTH_PREFS, **dict({
                             "vemto.log.conf-file": log_config,
                             "vemto.webserver.auth-domains": auth_domains,
                             "vemto.webserver.httpd.proxy.allow": "127.0.0.1",
                             "vemto.webserver.httpd.proxy.timeout": 10,
                         }, **(prefs or {}))))

    def proxy(self, url, method="GET", auth=("u", "p"), extra=None, stream=False):
        headers = {"x-forward-to-url": url, "x-forward-to-method": method}
        headers.update(extra or {})
        return requests.post("http://[::1]:%d/.admin/.proxy" % self.port, headers=headers,
                             auth=auth, timeout=ANSWER_TIMEOUT, stream=stream)


def start_targets_and_host(cls):
    """The targets the proxy forwards to, on 127.0.0.1, and the host whose
    proxy is under test, each stopped when the test class ends."""
    cls.targets = ThreadingHTTPServer(("127.0.0.1", 0), Targets)
    cls.targets.daemon_threads = True
    threading.Thread(target=cls.targets.serve_forever, daemon=True).start()
    cls.addClassCleanup(cls.targets.shutdown)
    cls.host = ProxyHost("/.admin", cls.log_config)
    cls.host.__enter__()
    cls.addClassCleanup(cls.host.__exit__, None, None, None)


class ProxyInTheHost(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        for name in MODULES:
            if not os.path.exists(os.path.join(DIST, "components", name)):
                raise unittest.SkipTest(name + " is not built")
        # Each thing started is stopped even when a later one fails to start.
        cls.tmp = tempfile.TemporaryDirectory()  # pylint: disable=consider-using-with
        cls.addClassCleanup(cls.tmp.cleanup)
        cls.log_config = os.path.join(cls.tmp.name, "log.xml")
        with open(cls.log_config, "w", encoding="utf-8") as f:
            f.write(LOG_CONFIG)
        # python's own file server over an empty folder: every path is a 404.
        # It binds the port this test holds (it asks for SO_REUSEADDR).
        cls.files_port = reserve_port()
        served = os.path.join(cls.tmp.name, "served")
        os.makedirs(served)
        cls.files = subprocess.Popen(  # pylint: disable=consider-using-with
            [sys.executable, "-m", "http.server", "--bind", "127.0.0.1", "--directory", served,
             str(cls.files_port)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        cls.addClassCleanup(cls.files.wait, timeout=20)
        cls.addClassCleanup(cls.files.terminate)
        start_targets_and_host(cls)

        def files_listening():
            try:
                socket.create_connection(("127.0.0.1", cls.files_port), timeout=1).close()
                return True
            except OSError:
                return False
        if not wait_for(files_listening):
            raise AssertionError("http.server does not listen")

    def target(self, path):
        return "http://127.0.0.1:%d%s" % (self.targets.server_port, path)

    def tearDown(self):
        self.assertTrue(self.host.host.running(), self.host.host.output())

    def test_curl_through_the_proxy_gets_the_targets_404_and_body(self):
        out = subprocess.run(
            ["curl", "-s", "-i", "-u", "u:p", "-X", "POST",
             "http://[::1]:%d/.admin/.proxy" % self.host.port,
             "-H", "x-forward-to-url: http://127.0.0.1:%d/x" % self.files_port,
             "-H", "x-forward-to-method: GET"],
            capture_output=True, timeout=60, check=True).stdout.decode("latin-1")
        head, _, body = out.partition("\r\n\r\n")
        self.assertTrue(head.startswith("HTTP/1.1 200 "), head)
        self.assertIn("\r\nX-FORWARDED-STATUS:404\r\n", head)
        self.assertIn("File not found", head)
        self.assertIn("404", body)

    def test_refusals(self):
        dead = reserve_port()  # held here, so nothing listens on it
        rows = [
            ("http://127.0.0.1:%d/" % dead, 500),
            ("file:///etc/passwd", 400),
            ("http://127.0.0.3:%d/x" % self.files_port, 403),
            ("http://169.254.169.254/latest/meta-data/", 403),
            (self.target("/to-127.0.0.2"), 403),
        ]
        for url, status in rows:
            with self.subTest(url=url):
                answer = self.host.proxy(url)
                self.assertEqual(status, answer.status_code, answer.text)
                if status == 500:
                    self.assertEqual("", answer.headers["X-FORWARDED-STATUS"])
                    self.assertEqual("", answer.headers["X-FORWARDED-STATUS-TEXT"])
        # No user, no forwarding: /.admin outside the authentication domains.
        log_config = self.log_config
        with ProxyHost("/admin", log_config) as open_host:
            answer = open_host.proxy("http://127.0.0.1:%d/x" % self.files_port, auth=None)
            self.assertEqual(403, answer.status_code)

    def test_concurrent_clients_keep_their_own_credentials(self):
        mixed = []

        def client(i):
            for _ in range(5):
                answer = self.host.proxy(self.target("/basic"), extra={
                    "x-forward-to-username": "user%d" % i, "x-forward-to-password": "pw%d" % i})
                if answer.text != "user%d:pw%d" % (i, i):
                    mixed.append((i, answer.status_code, answer.text))
        threads = [threading.Thread(target=client, args=(i,)) for i in range(4)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(timeout=120)
        self.assertEqual([], mixed)

    def test_a_slowly_read_large_answer_holds_up_no_other_request(self):
        big = self.host.proxy(self.target("/big"), stream=True)
        self.assertEqual(200, big.status_code)
        chunks = big.iter_content(65536)
        received = len(next(chunks))
        # The big answer is barely read; another request goes through meanwhile.
        other = self.host.proxy("http://127.0.0.1:%d/x" % self.files_port)
        self.assertEqual("404", other.headers["X-FORWARDED-STATUS"])
        for chunk in chunks:
            received += len(chunk)
        self.assertEqual(BIG, received)

    def test_a_self_signed_target_fails_and_is_logged(self):
        if not shutil.which("openssl"):
            self.skipTest("no openssl")
        work = tempfile.TemporaryDirectory()  # pylint: disable=consider-using-with
        self.addCleanup(work.cleanup)
        key, cert = os.path.join(work.name, "k.pem"), os.path.join(work.name, "c.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj",
                        "/CN=127.0.0.1", "-days", "1", "-keyout", key, "-out", cert],
                       capture_output=True, timeout=60, check=True)
        port = reserve_port()  # s_server binds it with SO_REUSEADDR
        server = subprocess.Popen(  # pylint: disable=consider-using-with
            ["openssl", "s_server", "-accept", "127.0.0.1:%d" % port, "-cert", cert, "-key", key,
             "-www", "-quiet"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        self.addCleanup(server.wait, 20)
        self.addCleanup(server.terminate)

        def listening():
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                return True
            except OSError:
                return False
        self.assertTrue(wait_for(listening))
        answer = self.host.proxy("https://127.0.0.1:%d/" % port)
        self.assertEqual(500, answer.status_code)
        self.assertEqual("", answer.headers["X-FORWARDED-STATUS"])
        self.assertTrue(wait_for(lambda: any(
            "certificate problem with server 127.0.0.1" in line
            for line in self.host.host.out.snapshot()), 20), self.host.host.output())

    def test_a_silent_target_times_out_and_a_slow_one_does_not(self):
        # Listening, never accepting: the kernel completes the connection and
        # nothing more ever comes, over plain HTTP or before a TLS handshake.
        silent = socket.create_server(("127.0.0.1", 0))
        self.addCleanup(silent.close)
        port = silent.getsockname()[1]
        # A head that never ends, one line well within the time-out: given
        # up at the head's deadline, twice the time-out.
        trickling = TricklingTarget(SLOW_GAP / 2, 60)
        self.addCleanup(trickling.close)
        rows = {  # target: status, forwarded status, body
            "http://127.0.0.1:%d/" % port: (500, "", None),
            "https://127.0.0.1:%d/" % port: (500, "", None),
            self.target("/slowly"): (200, "200", "abc"),
            trickling.url(): (500, "", None),
        }
        answers = {}

        def forward(url):
            try:
                answers[url] = self.host.proxy(url)
            except requests.RequestException as error:
                answers[url] = error
        threads = [threading.Thread(target=forward, args=(url,)) for url in rows]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(timeout=120)
        for url, (status, forwarded, body) in rows.items():
            with self.subTest(url=url):
                self.assertIsInstance(answers.get(url), requests.Response, answers.get(url))
                self.assertEqual(status, answers[url].status_code, answers[url].text)
                self.assertEqual(forwarded, answers[url].headers["X-FORWARDED-STATUS"])
                if body is not None:
                    self.assertEqual(body, answers[url].text)
        self.assertTrue(wait_for(lambda: sum(
            "forwarding to 127.0.0.1 failed: no progress for 10 seconds" in line
            for line in self.host.host.out.snapshot()) == 2, 20), self.host.host.output())
        self.assertTrue(wait_for(lambda: any(
            "forwarding to 127.0.0.1 failed: no head within 20 seconds" in line
            for line in self.host.host.out.snapshot()), 20), self.host.host.output())
        self.assertTrue(wait_for(lambda: trickling.counts()[0] == 0, 20))


class TricklingTargetsInFlood(unittest.TestCase):
    """Forty calls at once to targets that trickle their heads, on a host of
    eight workers: the calls beyond the proxy's share of the workers are
    refused, another client is still served, a caller that goes ends its
    call and the target connection, and a stop ends the calls in flight."""

    CALLS = 40
    MAX_THREADS = 8
    SHARE = MAX_THREADS // 2

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()  # pylint: disable=consider-using-with
        self.addCleanup(self.tmp.cleanup)
        log_config = os.path.join(self.tmp.name, "log.xml")
        with open(log_config, "w", encoding="utf-8") as f:
            f.write(LOG_CONFIG)
        # Lines far within the time-out, and the head's deadline far after
        # the test's steps: only the callers and the stop end these calls.
        self.target = TricklingTarget(1, 240)
        self.addCleanup(self.target.close)
        self.host = ProxyHost("/.admin", log_config, {
            "vemto.webserver.max-threads": self.MAX_THREADS,
            "vemto.webserver.min-threads": 2,
            "vemto.webserver.httpd.proxy.timeout": 120,
        })
        self.host.__enter__()
        self.addCleanup(self.host.__exit__, None, None, None)

    def call(self):
        """A proxy call on a socket of its own, its answer left unread."""
        sock = socket.create_connection(("::1", self.host.port))
        self.addCleanup(sock.close)
        sock.sendall(("POST /.admin/.proxy HTTP/1.1\r\nHost: h\r\n"
                      "Authorization: Basic %s\r\nx-forward-to-url: %s\r\n"
                      "x-forward-to-method: GET\r\nContent-Length: 0\r\n\r\n" % (
                          base64.b64encode(b"u:p").decode(), self.target.url())).encode())
        return sock

    def in_flight(self, count):
        return wait_for(lambda: self.target.counts()[0] == count, 60)

    def test_calls_past_the_share_are_refused_and_end_with_their_callers_and_the_stop(self):
        calls = [self.call() for _ in range(self.CALLS)]
        refused, waiting = [], list(calls)

        def answers_come():
            for sock in select.select(waiting, [], [], 0)[0]:
                waiting.remove(sock)
                refused.append(sock.recv(4096))
            return len(refused) == self.CALLS - self.SHARE
        self.assertTrue(wait_for(answers_come, 120), refused)
        for answer in refused:
            self.assertTrue(answer.startswith(b"HTTP/1.1 503 "), answer)
        self.assertTrue(self.in_flight(self.SHARE), self.target.counts())
        # Another client is served while the share's calls wait.
        self.assertEqual(404, requests.get(self.host.url("/none"), auth=("u", "p"),
                                           timeout=20).status_code)
        # The callers go: their calls end, and so do the target connections.
        for sock in waiting:
            sock.close()
        self.assertTrue(self.in_flight(0), self.target.counts())
        self.assertEqual(self.SHARE, self.target.counts()[1])
        # Calls in flight again, then the stop: the host ends within its
        # bound, and the target connections with it.
        for _ in range(self.SHARE):
            self.call()
        self.assertTrue(self.in_flight(self.SHARE), self.target.counts())
        self.assertEqual(0, self.host.host.stop(), self.host.host.output())
        self.assertTrue(self.in_flight(0), self.target.counts())


@unittest.skipUnless(os.environ.get(PRIVATE_NETWORK) == "1",
                     "no network namespace of the test's own")
class ProxyToTheDevicesOwnAddresses(unittest.TestCase):
    """The device's own addresses are refused as loopback is: each address,
    one it has through a local route only, a name resolving to one, and a
    redirect to one, though a server listens there."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()  # pylint: disable=consider-using-with
        cls.addClassCleanup(cls.tmp.cleanup)
        cls.log_config = os.path.join(cls.tmp.name, "log.xml")
        with open(cls.log_config, "w", encoding="utf-8") as f:
            f.write(LOG_CONFIG)
        cls.own = ThreadingHTTPServer((OWN_V4, 0), Targets)
        cls.own.daemon_threads = True
        OWN_PORT[0] = cls.own.server_port
        threading.Thread(target=cls.own.serve_forever, daemon=True).start()
        cls.addClassCleanup(cls.own.shutdown)
        cls.routed = ThreadingHTTPServer((ROUTED_V4, 0), Targets)
        cls.routed.daemon_threads = True
        threading.Thread(target=cls.routed.serve_forever, daemon=True).start()
        cls.addClassCleanup(cls.routed.shutdown)
        start_targets_and_host(cls)

    def test_every_own_address_is_refused(self):
        port = OWN_PORT[0]
        # Reachable: a refusal below is the policy's, not a dead port's.
        for reached in ("%s:%d" % (OWN_V4, port), "%s:%d" % (ROUTED_V4, self.routed.server_port)):
            self.assertEqual(404, requests.get("http://%s/x" % reached,
                                               timeout=ANSWER_TIMEOUT).status_code)
        rows = [
            "http://%s:%d/x" % (OWN_V4, port),
            "http://[%s]:%d/x" % (OWN_V6, port),
            "http://%s:%d/x" % (OWN_NAME, port),
            "http://127.0.0.1:%d/to-own" % self.targets.server_port,
            "http://%s:%d/x" % (ROUTED_V4, self.routed.server_port),
        ]
        for url in rows:
            with self.subTest(url=url):
                answer = self.host.proxy(url)
                self.assertEqual(403, answer.status_code, answer.text)


class OwnAddressesInANetworkOfTheTestsOwn(unittest.TestCase):
    """Runs ProxyToTheDevicesOwnAddresses in network and mount namespaces of
    its own (root only), where loopback is up with the own addresses on it,
    a local route gives it a range more, and a hosts file names one, set up before python starts."""

    @unittest.skipIf(os.environ.get(PRIVATE_NETWORK) == "1", "inside already")
    def test_in_a_private_network(self):
        if os.geteuid() != 0 or not shutil.which("unshare") or not shutil.which("ip"):
            self.skipTest("no network namespace of the test's own")
        if subprocess.run(["unshare", "-mn", "true"], check=False,
                          capture_output=True).returncode != 0:
            self.skipTest("no network namespace of the test's own")
        with tempfile.NamedTemporaryFile("w", suffix=".hosts") as hosts:
            hosts.write("127.0.0.1 localhost\n::1 localhost\n%s %s\n" % (OWN_V4, OWN_NAME))
            hosts.flush()
            setup = ("ip link set lo up && ip addr add {v4}/32 dev lo && "
                     "ip addr add {v6}/128 dev lo nodad && ip route add local {routed} dev lo && "
                     "mount --make-rprivate / && "
                     "mount --bind {hosts} /etc/hosts && exec \"$@\"").format(
                         v4=OWN_V4, v6=OWN_V6, routed=ROUTED_NET, hosts=hosts.name)
            run = subprocess.run(["unshare", "-mn", "sh", "-c", setup, "sh", sys.executable] +
                                 sys.argv, env=dict(os.environ, **{PRIVATE_NETWORK: "1"}),
                                 capture_output=True, timeout=240, check=False)
        output = (run.stdout + run.stderr).decode(errors="replace")
        print(output)
        self.assertEqual(0, run.returncode, output)
        self.assertIn("test_every_own_address_is_refused", output)
        self.assertNotIn("skipped", output)


if __name__ == "__main__":
    if os.environ.get(PRIVATE_NETWORK) == "1":
        unittest.main(argv=sys.argv[:1] + ["ProxyToTheDevicesOwnAddresses"], verbosity=2)
    else:
        unittest.main(argv=sys.argv[:1], verbosity=2)
