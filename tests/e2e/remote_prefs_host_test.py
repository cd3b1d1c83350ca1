"""The remote preference service ("nsIPref") cannot take the device from its
administrator: vemto-host with the run tree's server core and HTTP engine,
a plain and a TLS listener on [::1], called over JSON-RPC by curl with
Digest credentials.

- A change after which no listener would let the administrator in (enabled,
  with a port, an authenticator, a realm and authentication domains that
  cover where remote calls are taken now), in the running server or at the
  next start, is refused (400): prefs.js stays byte-identical, across a
  restart too, the administrator still reaches the services and an
  anonymous GET in the authentication domain is still asked for
  credentials (401).
- A change that leaves such a listener is taken: a port moved, one listener
  closed, one listener's authentication turned off while the other keeps
  it; after a restart the administrator is let in where the change said.
- A call target holding a NUL calls nothing (400)."""
import json
import os
import subprocess
import sys
import unittest

from vemtohost import SANITIZER_REPORT, RunTreeHost, reserve_port, wait_for, wait_for_listener

HOST, NETSERVER, HTTPENGINE = sys.argv[1:4]
USER, PASSWORD, REALM = "admin", "remote-pw", "remote"
HTTP = "vemto.webserver.providers.http"
HTTPS = "vemto.webserver.providers.https"
DIGEST = "@vemto/httpd/digestauthenticator;1"
DOMAINS = "vemto.webserver.auth-domains"
# What a refused change must leave as it was, read through the service.
WATCHED = (("getIntPref", HTTP + ".port"), ("getBoolPref", HTTP + ".enabled"),
           ("getCharPref", HTTP + ".authenticator"), ("getIntPref", HTTPS + ".port"),
           ("getBoolPref", HTTPS + ".enabled"), ("getCharPref", DOMAINS))


def curl(url, *args):
    """(status, body) of one curl request to `url`."""
    result = subprocess.run(
        ["curl", "-s", "-g", "-k", "--max-time", "20", *args, "-w", "\n%{http_code}", url],
        capture_output=True, text=True, timeout=30, check=False)
    body, _, status = result.stdout.rpartition("\n")
    return int(status), body


class AdministeredHost(RunTreeHost):
    """The plain listener asks for Digest credentials on /admin; the TLS
    listener is open beside it, without an authenticator of its own."""

    def __init__(self):
        self.tls_port = reserve_port()
        super().__init__(HOST, (NETSERVER, HTTPENGINE), {
            HTTP + ".authenticator": DIGEST,
            "vemto.webserver.realm": REALM,
            "vemto.webserver.username": USER,
            "vemto.webserver.password": PASSWORD,
            DOMAINS: "/admin",
            HTTPS + ".enabled": True,
            HTTPS + ".port": self.tls_port,
            HTTPS + ".local-only": True,
        })
        self.prefs = os.path.join(self.tmp.name, "profile", "prefs.js")

    def __enter__(self):
        super().__enter__()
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

    def anonymous_get(self, tls=False):
        return curl(self.base(tls) + "/admin/x")[0]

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
        for port in (self.port, self.tls_port):
            wait_for_listener(port, host)


class RemoteChangesHost(unittest.TestCase):
    def watched(self, server):
        return [server.call("nsIPref." + getter, [key]) for getter, key in WATCHED]

    def assert_administered(self, server, tls=False):
        """The administrator reaches the services through the listener, and
        nobody else gets into the authentication domain."""
        self.assertEqual((200, json.dumps(REALM)),
                         server.call("nsIPref.getCharPref", ["vemto.webserver.realm"], tls))
        self.assertEqual(401, server.anonymous_get(tls))

    def assert_refused(self, server, rows, tls=False):
        saved, values = server.saved(), self.watched(server)
        for target, args in rows:
            with self.subTest(target=target, args=args):
                self.assertEqual(400, server.call(target, args, tls)[0])
                self.assertEqual(saved, server.saved())
                self.assertEqual(values, self.watched(server))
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
    )

    def test_changes_that_would_lock_the_administrator_out_change_nothing(self):
        with AdministeredHost() as server:
            # The host saves what its own start set (its TLS identity's
            # switch) at its first stop: that is the file to keep.
            server.restart(self)
            before = server.saved()
            self.assert_refused(server, self.REFUSED)
            # Nothing was changed, so nothing is saved at the stop: the
            # next start reads what it read before.
            server.restart(self)
            self.assertEqual(before, server.saved())
            self.assert_administered(server)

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
