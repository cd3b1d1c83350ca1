"""The remote preference service ("nsIPref") cannot take the device from its
administrator: vemto-host with the run tree's server core and HTTP engine,
a plain and a TLS listener on [::1], called over JSON-RPC by curl with
Digest credentials.

- A change after which the request carrying it would not be let in and
  served (no listener enabled, with a port, an authenticator, a realm and
  authentication domains that cover where remote calls are taken now; a
  request size below the request's; sessions too short for a Digest login;
  no workers; no start; a header line broken), in the running server or at
  the next start, is refused (400), as is a value of the wrong type: prefs.js
  stays byte-identical, across a restart too, the administrator still
  reaches the services and an anonymous GET in the authentication domain is
  still asked for credentials (401).
- A set of a locked preference, and a port moved to one another program
  holds, answer 409 and change nothing.
- A listener enabled with a port that another program holds never opened:
  it keeps nobody in, and the change that would leave only it is refused.
- A realm holding '"' or '\\' is refused when set remotely (Digest clients
  send it unescaped); written on the device, it goes out escaped and the
  administrator still logs in under it.
- A change that leaves such a listener is taken: a port moved, one listener
  closed, one listener's authentication turned off while the other keeps
  it; after a restart the administrator is let in where the change said.
- A call target holding a NUL calls nothing (400)."""
import json
import os
import subprocess
import sys
import unittest

import requests
import urllib3

from vemtohost import (ANSWER_TIMEOUT, CURL_MAX_TIME, CURL_TIMEOUT, SANITIZER_REPORT, RunTreeHost,
                       curl, loopback_session, release_port, reserve_port, wait_for,
                       wait_for_listener)

HOST, NETSERVER, HTTPENGINE = sys.argv[1:4]
USER, PASSWORD, REALM = "admin", "remote-pw", "remote"
HTTP = "vemto.webserver.providers.http"
HTTPS = "vemto.webserver.providers.https"
DIGEST = "@vemto/httpd/digestauthenticator;1"
DOMAINS = "vemto.webserver.auth-domains"
# What a refused change must leave as it was, read through the service.
MAX_REQUEST_SIZE = "vemto.webserver.httpd.max-request-size"
SESSION_TIMEOUT = "vemto.webserver.session-timeout"
MAX_THREADS = "vemto.webserver.max-threads"
MAX_CALLS = "vemto.webserver.httpd.webservices.max-calls"
WATCHED = (("getIntPref", HTTP + ".port"), ("getBoolPref", HTTP + ".enabled"),
           ("getCharPref", HTTP + ".authenticator"), ("getIntPref", HTTPS + ".port"),
           ("getBoolPref", HTTPS + ".enabled"), ("getCharPref", DOMAINS),
           ("getIntPref", MAX_REQUEST_SIZE), ("getIntPref", SESSION_TIMEOUT),
           ("getIntPref", "vemto.webserver.min-threads"), ("getIntPref", MAX_THREADS),
           ("getBoolPref", "vemto.webserver.autostart"))

urllib3.disable_warnings(urllib3.exceptions.InsecureRequestWarning)

# Holds a port as another program would: listening on [::1], where the
# host's local-only listeners bind.
HOLD_PORT = """
import socket, sys
s = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("::1", int(sys.argv[1])))
s.listen()
print("listening", flush=True)
sys.stdin.read()
"""


class AdministeredHost(RunTreeHost):
    """The plain listener asks for Digest credentials on /admin; the TLS
    listener is open beside it, without an authenticator of its own."""

    def __init__(self, tls_port=None, tls_authenticator=None, prefs=None, modules=(), host=HOST):
        """`tls_port`: one that another program holds, so that the TLS
        listener is enabled with a port but never opens; `prefs`: more of
        the profile's prefs.js, as the device wrote them; `modules`: more
        components; `host`: the host's command (a wrapper, then vemto-host)."""
        extra = prefs
        self.tls_opens = tls_port is None
        self.tls_port = reserve_port() if tls_port is None else tls_port
        prefs = {
            HTTP + ".authenticator": DIGEST,
            "vemto.webserver.realm": REALM,
            "vemto.webserver.username": USER,
            "vemto.webserver.password": PASSWORD,
            DOMAINS: "/admin",
            HTTPS + ".enabled": True,
            HTTPS + ".port": self.tls_port,
            HTTPS + ".local-only": True,
        }
        if tls_authenticator:
            prefs[HTTPS + ".authenticator"] = tls_authenticator
        prefs.update(extra or {})
        super().__init__(host, (NETSERVER, HTTPENGINE, *modules), prefs)
        self.prefs = os.path.join(self.tmp.name, "profile", "prefs.js")

    def __enter__(self):
        super().__enter__()
        if self.tls_opens:
            wait_for_listener(self.tls_port, self.host)
        return self

    def base(self, tls=False):
        return ("https://[::1]:%d" if tls else "http://[::1]:%d") % (
            self.tls_port if tls else self.port)

    def call(self, target, args, tls=False):
        """(status, body) of one JSON-RPC call with the administrator's
        credentials."""
        return curl(self.base(tls) + "/admin/rpc", "--digest", "-u", USER + ":" + PASSWORD,
                    "-H", "Content-Type: application/json+rpc",
                    "--data-binary", json.dumps({"target": target, "args": args}))

    def batch(self, calls, tls=False):
        """(status, answers) of one JSON-RPC batch of (target, args) calls."""
        status, body = curl(self.base(tls) + "/admin/rpc", "--digest", "-u", USER + ":" + PASSWORD,
                            "-H", "Content-Type: application/json+rpc", "--data-binary",
                            json.dumps([{"target": t, "args": a} for t, a in calls]))
        return status, json.loads(body) if body else None

    def anonymous_get(self, tls=False):
        """The status of an anonymous GET in the domain (0 unanswered), by a
        client of the test's own process: a curl start would cost far more
        than the request. The listener's own answer, a redirect not followed:
        one to a place that challenges is no challenge of this one."""
        with loopback_session() as session:
            try:
                return session.get(self.base(tls) + "/admin/x", timeout=ANSWER_TIMEOUT,
                                   allow_redirects=False).status_code
            except requests.RequestException:
                return 0

    def challenge(self):
        """The WWW-Authenticate line of an anonymous GET in the domain."""
        result = subprocess.run(["curl", "-s", "-g", "--max-time", CURL_MAX_TIME, "-o", "/dev/null",
                                 "-D", "-", self.base() + "/admin/x"],
                                capture_output=True, text=True, timeout=CURL_TIMEOUT, check=False)
        return [line for line in result.stdout.splitlines()
                if line.lower().startswith("www-authenticate:")]

    def saved(self):
        with open(self.prefs, "rb") as f:
            return f.read()

    def restart(self, test):
        """Stops the host (which saves what changed) and starts it again on
        the same profile."""
        host = self.host
        test.assertEqual(0, host.stop(), host.output())
        host.__exit__(None, None, None)
        test.assertFalse(SANITIZER_REPORT.search(host.err.text()), host.err.text())
        host.__enter__()
        for port in (self.port, self.tls_port) if self.tls_opens else (self.port,):
            wait_for_listener(port, host)


class RemoteChangesHost(unittest.TestCase):
    def watched(self, server, tls=False):
        """Every watched value, read in one batch through the listener that
        takes the administrator's calls: one curl instead of one for each."""
        status, answers = server.batch([("nsIPref." + getter, [key]) for getter, key in WATCHED],
                                       tls)
        self.assertEqual(len(WATCHED), len(answers or ()), (status, answers))
        return answers

    def assert_administered(self, server, tls=False):
        """The administrator reaches the services through the listener, and
        nobody else gets into the authentication domain."""
        self.assertEqual((200, json.dumps(REALM)),
                         server.call("nsIPref.getCharPref", ["vemto.webserver.realm"], tls))
        self.assertEqual(401, server.anonymous_get(tls))

    def assert_refused(self, server, rows, tls=False, status=400):
        saved, values = server.saved(), self.watched(server, tls)
        for target, args in rows:
            with self.subTest(target=target, args=args):
                self.assertEqual(status, server.call(target, args, tls)[0])
                self.assertEqual(saved, server.saved())
                self.assertEqual(values, self.watched(server, tls))
                self.assert_administered(server, tls)

    # Each takes the plain listener, the only one with an authenticator.
    REFUSED = (
        ("nsIPref.setIntPref", [HTTP + ".port", 0]),
        ("nsIPref.setIntPref", [HTTP + ".port", 65536]),
        ("nsIPref.setBoolPref", [HTTP + ".enabled", False]),
        ("nsIPref.setCharPref", [HTTP + ".authenticator", ""]),
        ("nsIPref.clearUserPref", [HTTP + ".authenticator"]),
        ("nsIPref.deleteBranch", [HTTP]),
        ("nsIPref.deleteBranch", ["vemto.webserver.providers"]),
        ("nsIPref.resetBranch", ["vemto.webserver.providers"]),
        ("nsIPref.setCharPref", [DOMAINS, "/nothing"]),
        # Every remote call is a POST with a body: below its size, 413.
        ("nsIPref.setIntPref", [MAX_REQUEST_SIZE, 0]),
        ("nsIPref.setIntPref", [MAX_REQUEST_SIZE, 1]),
        ("nsIPref.setIntPref", [MAX_REQUEST_SIZE, -1]),
        # A Digest login's session would be gone before its second request.
        ("nsIPref.setIntPref", [SESSION_TIMEOUT, 0]),
        ("nsIPref.setIntPref", [SESSION_TIMEOUT, 9]),
        # No worker, and no listener, at the next start.
        ("nsIPref.setIntPref", ["vemto.webserver.min-threads", 0]),
        ("nsIPref.setIntPref", [MAX_THREADS, 0]),
        ("nsIPref.setIntPref", [MAX_THREADS, -5]),
        ("nsIPref.setIntPref", [MAX_THREADS, 65536]),
        ("nsIPref.setIntPref", [MAX_CALLS, 0]),
        ("nsIPref.deleteBranch", [MAX_THREADS]),
        ("nsIPref.setBoolPref", ["vemto.webserver.autostart", False]),
        # Text that would break the challenge's or every answer's head.
        ("nsIPref.setCharPref", ["vemto.webserver.realm", "a\r\nX-Y: z"]),
        ("nsIPref.setCharPref", ["vemto.webserver.realm", "a\u0001"]),
        ("nsIPref.setCharPref", ["vemto.webserver.useragent", "a\r\nX-Y: z"]),
        # Values of another type than the preference's.
        ("nsIPref.setIntPref", [DOMAINS, 5]),
        ("nsIPref.setCharPref", [HTTP + ".port", "8080"]),
        ("nsIPref.setBoolPref", [MAX_REQUEST_SIZE, True]),
    )

    def test_changes_that_would_lock_the_administrator_out_change_nothing(self):
        with AdministeredHost() as server:
            # The host saves what its own start set (its TLS identity's
            # switch) at its first stop: that is the file to keep.
            server.restart(self)
            before = server.saved()
            self.assert_refused(server, self.REFUSED)
            # A batch bounds the calls a request may hold by its own.
            self.assertEqual((207, [{"code": 400}, {"code": 200, "result": 256}]),
                             server.batch([("nsIPref.setIntPref", [MAX_CALLS, 1]),
                                           ("nsIPref.getIntPref", [MAX_CALLS])]))
            self.assertEqual(before, server.saved())
            # Nothing was changed, so nothing is saved at the stop: the
            # next start reads what it read before.
            server.restart(self)
            self.assertEqual(before, server.saved())
            self.assert_administered(server)

    def test_a_locked_preference_is_a_conflict(self):
        with AdministeredHost() as server:
            self.assertEqual(204, server.call("nsIPref.setCharPref", ["vemto.test.locked", "a"])[0])
            self.assertEqual(204, server.call("nsIPref.lockPref", ["vemto.test.locked"])[0])
            saved = server.saved()
            for target, args in (("nsIPref.setCharPref", ["vemto.test.locked", "b"]),
                                 ("nsIPref.clearUserPref", ["vemto.test.locked"])):
                with self.subTest(target=target):
                    self.assertEqual(409, server.call(target, args)[0])
                    self.assertEqual(saved, server.saved())
                    self.assertEqual((200, '"a"'),
                                     server.call("nsIPref.getCharPref", ["vemto.test.locked"]))
            self.assert_administered(server)
            server.restart(self)
            self.assertEqual((200, '"a"'),
                             server.call("nsIPref.getCharPref", ["vemto.test.locked"]))
            self.assert_administered(server)

    def hold_port(self, port):
        """Another program listening on [::1]:port until the test ends."""
        holder = subprocess.Popen([sys.executable, "-c", HOLD_PORT, str(port)],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)

        def stop():
            holder.stdin.close()
            holder.wait(timeout=30)
        self.addCleanup(stop)
        self.assertEqual("listening", holder.stdout.readline().strip())

    def test_a_listener_that_never_opened_keeps_nobody_in(self):
        held = reserve_port()
        self.addCleanup(release_port, held)
        self.hold_port(held)
        # The TLS listener guards by its preferences, but its port is taken.
        with AdministeredHost(tls_port=held, tls_authenticator=DIGEST) as server:
            server.restart(self)
            before = server.saved()
            self.assert_refused(server, (
                ("nsIPref.setCharPref", [HTTP + ".authenticator", ""]),
                ("nsIPref.setBoolPref", [HTTP + ".enabled", False]),
            ))
            server.restart(self)
            self.assertEqual(before, server.saved())
            self.assert_administered(server)

    def test_a_port_another_program_holds_is_not_taken(self):
        held = reserve_port()
        self.addCleanup(release_port, held)
        self.hold_port(held)
        with AdministeredHost() as server:
            # Both listeners guard: each one's move is judged on its own.
            self.assertEqual(204, server.call("nsIPref.setCharPref",
                                              [HTTPS + ".authenticator", DIGEST])[0])
            server.restart(self)
            before = server.saved()
            for tls in (False, True):
                self.assert_refused(server, (
                    ("nsIPref.setIntPref", [HTTP + ".port", held]),
                    ("nsIPref.setIntPref", [HTTPS + ".port", held]),
                ), tls=tls, status=409)
            server.restart(self)
            self.assertEqual(before, server.saved())
            self.assert_administered(server)
            self.assert_administered(server, tls=True)

    def test_a_realm_with_quotes_goes_out_escaped(self):
        for realm, quoted in (('a"b', r'realm="a\"b"'), ("a\\", r'realm="a\\"')):
            with self.subTest(realm=realm), AdministeredHost(
                    prefs={"vemto.webserver.realm": realm}) as server:
                self.assertTrue(any(quoted in line for line in server.challenge()),
                                server.challenge())
                self.assertEqual((200, json.dumps(realm)),
                                 server.call("nsIPref.getCharPref", ["vemto.webserver.realm"]))
                self.assertEqual(401, server.anonymous_get())
                # Set remotely, neither would be taken.
                self.assertEqual(400, server.call("nsIPref.setCharPref",
                                                  ["vemto.webserver.realm", realm + "x"])[0])

    def test_a_target_holding_a_nul_calls_nothing(self):
        with AdministeredHost() as server:
            for target in ("nsIPref.setCharPref\u0000zz", "nsIPref\u0000.setCharPref",
                           "nsIPref.setCharPref\n"):
                with self.subTest(target=target):
                    self.assertEqual(400, server.call(target, ["vemto.test.x", "y"])[0])
                    self.assertEqual((200, "0"),
                                     server.call("nsIPref.getPrefType", ["vemto.test.x"]))
            self.assertEqual(204, server.call("nsIPref.setCharPref", ["vemto.test.x", "y"])[0])
            self.assertEqual((200, '"y"'), server.call("nsIPref.getCharPref", ["vemto.test.x"]))

    def test_changes_that_leave_the_administrator_a_way_in_are_taken(self):
        with AdministeredHost() as server:
            # One listener closed while the other keeps the rule.
            self.assertEqual(204, server.call("nsIPref.setIntPref", [HTTPS + ".port", 0])[0])
            self.assert_administered(server)
            self.assertEqual(204, server.call("nsIPref.setIntPref",
                                              [HTTPS + ".port", server.tls_port])[0])

            # One listener's authentication turned off while the other keeps it.
            self.assertEqual(204, server.call("nsIPref.setCharPref",
                                              [HTTPS + ".authenticator", DIGEST])[0])
            self.assert_administered(server, tls=True)
            self.assertEqual(204, server.call("nsIPref.setCharPref",
                                              [HTTP + ".authenticator", ""], tls=True)[0])
            self.assertNotEqual(401, server.anonymous_get())
            self.assert_administered(server, tls=True)
            # The TLS listener is now the one to keep.
            self.assert_refused(server, (
                ("nsIPref.setIntPref", [HTTPS + ".port", 0]),
                ("nsIPref.setBoolPref", [HTTPS + ".enabled", False]),
                ("nsIPref.clearUserPref", [HTTPS + ".authenticator"]),
            ), tls=True)
            self.assertEqual(204, server.call("nsIPref.setCharPref",
                                              [HTTP + ".authenticator", DIGEST], tls=True)[0])
            self.assert_administered(server)

            # Limits the request carrying each change, and the login, keep.
            for key, value, back in ((MAX_REQUEST_SIZE, 65536, 1048576), (SESSION_TIMEOUT, 10, 30),
                                     (MAX_THREADS, 4, 32)):
                self.assertEqual(204, server.call("nsIPref.setIntPref", [key, value])[0])
                self.assert_administered(server)
                self.assertEqual(204, server.call("nsIPref.setIntPref", [key, back])[0])

            # A port moved to another free one: the listener opens there.
            moved = server.port
            while moved in (server.port, server.tls_port):
                moved = reserve_port()
            self.assertEqual(204, server.call("nsIPref.setIntPref", [HTTP + ".port", moved])[0])
            server.port = moved
            wait_for_listener(moved, server.host)
            self.assertTrue(wait_for(lambda: server.anonymous_get() == 401))
            self.assert_administered(server)

            # The next start reads what the changes left.
            server.restart(self)
            self.assertIn(b'"%s.port", %d' % (HTTP.encode(), moved), server.saved())
            self.assert_administered(server)
            self.assert_administered(server, tls=True)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
