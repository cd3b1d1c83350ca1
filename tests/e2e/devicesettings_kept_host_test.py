"""A change answered is a change kept: every remote change is on disk before
its answer, as a power cut right after the answer shows.

Every `Set*` of every settings interface (found in their IDL, valid
arguments from settings_calls.VALID), every verb of the remote preference
service that changes something, and the install of an external certificate
are each called over JSON-RPC with Digest credentials; right after the
answer the host is killed with SIGKILL (no clean stop saves anything) and
started again on the same profile and device root, and the change must
read back: through the setter's getter, the preference's getter, and the
certificate the TLS listener presents. A setter the table cannot call fails
the test; the counts are printed."""
import json
import os
import subprocess
import sys
import tempfile
import unittest

import settings_calls
from devicesettings_support import InProcessRpc
from settings_calls import (INITIAL_PREFS, KEEPS_NOTHING, NEW_PASSWORD, PASSWORD, PREF_CHANGES,
                            VALID)
from vemtohost import DigestRpcHost, release_port, reserve_port, wait_for_listener

HOST, NETSERVER, HTTPENGINE, DEVICESETTINGS, IDL_TOOLS, PUBLIC_IDL, SETTINGS_IDL = sys.argv[1:8]
HTTPS = "vemto.webserver.providers.https"


class KilledHost(InProcessRpc, DigestRpcHost):
    """A settings host with a TLS listener beside the plain one, that can be
    killed and started again on the same profile."""

    def __init__(self):
        self.tls_port = reserve_port()
        super().__init__(HOST, (NETSERVER, HTTPENGINE, DEVICESETTINGS), PASSWORD, "settings",
                         prefs=dict({HTTPS + ".enabled": True, HTTPS + ".port": self.tls_port,
                                     HTTPS + ".local-only": True}, **INITIAL_PREFS))
        settings_calls.write_stand_ins(os.path.join(self.tmp.name, "platform"))

    def __enter__(self):
        super().__enter__()
        wait_for_listener(self.tls_port, self.host)
        return self

    def __exit__(self, *exc):
        try:
            super().__exit__(*exc)
        finally:
            release_port(self.tls_port)

    def kill_and_start(self):
        """Kills the host, as a power cut does, and starts it again on the
        same profile and device root, with both its listeners."""
        self.restart()
        wait_for_listener(self.tls_port, self.host)

    def answer(self, target, args):
        """(status, decoded body or None)."""
        status, body = self.call(target, args)
        return status, (json.loads(body) if body else None)

    def presented_certificate(self):
        """The DER bytes of the certificate the TLS listener presents."""
        hello = subprocess.run(
            ["openssl", "s_client", "-connect", "[::1]:%d" % self.tls_port],
            input=b"", capture_output=True, timeout=30, check=False).stdout
        return subprocess.run(["openssl", "x509", "-outform", "DER"], input=hello,
                              capture_output=True, timeout=30, check=True).stdout


class ChangesSurviveAKill(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = KilledHost()
        cls.server.__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.server.__exit__(None, None, None)

    def test_every_settings_setter_is_kept_across_a_kill(self):
        setters = settings_calls.settings_setters(IDL_TOOLS, PUBLIC_IDL, SETTINGS_IDL)
        self.assertTrue(setters, "no settings setter: the IDL was not read")
        known = set(VALID) | set(KEEPS_NOTHING)
        self.assertEqual([], sorted(known - {target for target, _ in setters}),
                         "rows for setters the interfaces no longer have")
        kept = skipped = 0
        for target, params in setters:
            if target.startswith(settings_calls.AREA_OBJECT_SETTERS) or target in KEEPS_NOTHING:
                skipped += 1
                continue
            with self.subTest(target=target):
                valid = VALID.get(target)
                self.assertIsNotNone(valid, "no valid arguments for " + target)
                args = [valid[name] for name, _ in params]
                getter, expected = settings_calls.readback(target, args)
                status, body = self.server.call(target, args)
                self.assertEqual(204, status, "%s is not taken: %s" % (target, body))
                if target == "uiIAuthentication.SetUserAccess":
                    self.server.password = NEW_PASSWORD
                self.server.kill_and_start()
                status, answer = self.server.answer(getter, [])
                self.assertEqual(200, status, getter)
                self.assertTrue(settings_calls.answers_match(target, expected, answer),
                                "%s after a kill: %r, not %r" % (getter, answer, expected))
                kept += 1
        print("\n%d settings setters kept across a kill; %d keep nothing (%s and the area "
              "objects' setters)" % (kept, skipped, ", ".join(sorted(KEEPS_NOTHING))),
              file=sys.stderr)

    def test_every_preference_change_is_kept_across_a_kill(self):
        for verb, args, reads in PREF_CHANGES:
            with self.subTest(verb=verb):
                status, body = self.server.call("nsIPref." + verb, args)
                self.assertEqual(204, status, body)
                self.server.kill_and_start()
                for getter, getter_args, expected in reads:
                    self.assertEqual((200, expected),
                                     self.server.answer("nsIPref." + getter, getter_args))
        print("\n%d preference verbs kept across a kill" % len(PREF_CHANGES), file=sys.stderr)

    def test_an_installed_certificate_is_presented_after_a_kill(self):
        with tempfile.TemporaryDirectory() as tmp:
            key, cert, blob = (os.path.join(tmp, name) for name in ("k.pem", "c.pem", "c.p12"))
            subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                            "ec_paramgen_curve:P-256", "-nodes", "-subj", "/CN=kept.example",
                            "-days", "2", "-keyout", key, "-out", cert],
                           check=True, capture_output=True, timeout=60)
            subprocess.run(["openssl", "pkcs12", "-export", "-inkey", key, "-in", cert,
                            "-name", "kept", "-passout", "pass:pw", "-out", blob],
                           check=True, capture_output=True, timeout=60)
            with open(blob, "rb") as f:
                data = list(f.read())
            installed = subprocess.run(["openssl", "x509", "-in", cert, "-outform", "DER"],
                                       check=True, capture_output=True, timeout=30).stdout
        self.assertNotEqual(installed, self.server.presented_certificate())
        # The blob's length is its array's: remote callers give the array.
        status, body = self.server.call("nsIWebserverCert.installExternal", [data, "pw"])
        self.assertEqual(204, status, body)
        self.server.kill_and_start()
        self.assertEqual(installed, self.server.presented_certificate())
        self.assertEqual((200, "kept"), self.server.answer("nsIWebserverCert.getNickname", []))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
