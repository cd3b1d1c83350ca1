"""The host tests' HTTP clients reach the hosts whatever the environment
names: every requests session of these tests is vemtohost's
loopback_session, and that session reaches a TLS listener with a
certificate of its own while the environment names a CA bundle without it
and a proxy that does not answer. vemtohost's curl tells a Digest login
whose second request finds the listener gone (0) from one refused (401)."""
import http.server
import os
import re
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import unittest
from unittest import mock

from vemtohost import ANSWER_TIMEOUT, curl, loopback_session

FOLDER = os.path.dirname(os.path.abspath(__file__))

# Each way of making a requests session: the class under any module name,
# imported alone, or the module's function.
MAKES_A_SESSION = re.compile(r"\bSession\s*\(|\brequests\.session\s*\(")


def sessions_made(text):
    """The lines of `text` (numbered from 1) that make a requests session."""
    return [number for number, line in enumerate(text.splitlines(), 1)
            if MAKES_A_SESSION.search(line.split("#", 1)[0])]


def sessions_made_elsewhere(folder):
    """'file:line' of each session made in the Python files of `folder`
    outside vemtohost.py (and this file's table of forms)."""
    found = []
    for name in sorted(os.listdir(folder)):
        if not name.endswith(".py") or name in ("vemtohost.py", os.path.basename(__file__)):
            continue
        with open(os.path.join(folder, name), encoding="utf-8") as f:
            found += ["%s:%d" % (name, number) for number in sessions_made(f.read())]
    return found


class EverySessionIsTheLoopbackOne(unittest.TestCase):
    def test_no_test_makes_a_session_of_its_own(self):
        self.assertEqual([], sessions_made_elsewhere(FOLDER),
                         "make these with vemtohost.loopback_session()")

    def test_each_form_is_found(self):
        for line, found in (
                ("with requests.Session() as session:", True),
                ("s = requests.sessions.Session()", True),
                ("s = Session ()", True),
                ("s = req.Session()", True),
                ("s = requests.session()", True),
                ("with loopback_session() as session:", False),
                ("session.get(url)", False),
                ("x = 1  # requests.Session() is not used here", False),
        ):
            with self.subTest(line=line):
                self.assertEqual([2] if found else [], sessions_made("import requests\n" + line))


class QuietHandler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):  # pylint: disable=invalid-name
        self.send_response(200)
        self.send_header("Content-Length", "2")
        self.end_headers()
        self.wfile.write(b"ok")

    def log_message(self, *args):
        pass


class IPv6Server(http.server.ThreadingHTTPServer):
    address_family = socket.AF_INET6


def self_signed(folder, name):
    """(certificate, key) paths of a fresh self-signed certificate."""
    cert, key = os.path.join(folder, name + ".pem"), os.path.join(folder, name + ".key")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj",
                    "/CN=localhost", "-days", "2", "-keyout", key, "-out", cert],
                   check=True, capture_output=True, timeout=60)
    return cert, key


class TheEnvironmentChangesNothing(unittest.TestCase):
    def test_a_host_certificate_is_reached_past_a_bundle_and_a_proxy(self):
        with tempfile.TemporaryDirectory() as folder:
            cert, key = self_signed(folder, "host")
            # A bundle that holds another certificate only.
            other_ca, _ = self_signed(folder, "other")
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(cert, key)
            server = IPv6Server(("::1", 0), QuietHandler)
            server.socket = context.wrap_socket(server.socket, server_side=True)
            thread = threading.Thread(target=server.serve_forever, daemon=True)
            thread.start()
            # A port nothing listens on, for the proxy: held, bound and not
            # listening, until the test ends, so that nothing else takes it.
            closed = socket.socket(socket.AF_INET6)
            self.addCleanup(closed.close)
            closed.bind(("::1", 0))
            dead_proxy = "http://[::1]:%d" % closed.getsockname()[1]
            no_proxy = {"NO_PROXY": "", "no_proxy": ""}
            environments = {
                "a CA bundle without the host's certificate": {
                    "REQUESTS_CA_BUNDLE": other_ca, "CURL_CA_BUNDLE": other_ca},
                "a proxy that does not answer": dict(no_proxy, **{
                    name: dead_proxy for name in ("HTTPS_PROXY", "https_proxy", "HTTP_PROXY",
                                                  "http_proxy", "ALL_PROXY", "all_proxy")}),
            }
            try:
                for what, environment in environments.items():
                    with self.subTest(what), mock.patch.dict(os.environ, environment), \
                            loopback_session() as session:
                        answer = session.get("https://[::1]:%d/" % server.server_address[1],
                                             timeout=ANSWER_TIMEOUT)
                        self.assertEqual((200, "ok"), (answer.status_code, answer.text))
            finally:
                server.shutdown()
                server.server_close()


DIGEST_CHALLENGE = (b"HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\nConnection: close\r\n"
                    b'WWW-Authenticate: Digest realm="r", nonce="n", qop="auth"\r\n\r\n')


def challenge_each(listener, connections, close_first):
    """Answers `connections` requests on `listener` with a Digest challenge,
    one connection each; with `close_first`, stops listening before the
    first answer, as a listener closed by a reload does."""
    for _ in range(connections):
        connection, _ = listener.accept()
        with connection:
            if close_first:
                listener.close()
            head = b""
            while b"\r\n\r\n" not in head:
                head += connection.recv(4096)
            connection.sendall(DIGEST_CHALLENGE)


class CurlTellsACutExchange(unittest.TestCase):
    def test_a_login_cut_after_its_challenge_is_no_answer(self):
        for what, connections, close_first, status in (
                ("the listener gone after the challenge", 1, True, 0),
                ("the credentials refused", 2, False, 401)):
            with self.subTest(what):
                listener = socket.socket(socket.AF_INET6)
                self.addCleanup(listener.close)
                listener.bind(("::1", 0))
                listener.listen()
                port = listener.getsockname()[1]
                thread = threading.Thread(target=challenge_each,
                                          args=(listener, connections, close_first), daemon=True)
                thread.start()
                answer = curl("http://[::1]:%d/admin/rpc" % port, "--digest", "-u", "admin:pw")
                thread.join(timeout=ANSWER_TIMEOUT)
                self.assertEqual(status, answer[0])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
