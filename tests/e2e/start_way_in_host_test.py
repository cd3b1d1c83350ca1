"""A start always comes back with a way in, and says what keeps the
administrator out: vemto-host with the server core and the HTTP engine, a
plain and a TLS listener on [::1] that both ask for Digest credentials on
/admin, called over JSON-RPC by curl.

- A certificate database NSS cannot open (noise in cert9.db or key4.db, a
  fresh profile on a read-only or a full disk): the host logs why, keeps
  its certificates in memory for the run, and both listeners answer; the
  database files stay byte for byte as they were.
- A prefs.js whose read fails at start: its bytes are kept under a name of
  their own before anything saves.
- Two listeners given one port: a remote change that leaves them so is a
  conflict (409), in whichever order the ports come; written so on the
  device, the listener that asks for credentials has the port.
- Values the remote door refuses, written on the device, are taken as they
  are with a WARN line naming each.
- Basic credentials sent in ISO-8859-1 (python requests) and in UTF-8
  (curl) both log in."""
import os
import re
import shutil
import signal
import subprocess
import sys
import unittest

import requests

import remote_prefs_host_test as remote
from privatemounts import can_have_private_mounts, fill_up, mount_tmpfs, run_in_private_namespace, unmount
from remote_prefs_host_test import DIGEST, HTTP, HTTPS, AdministeredHost, curl
from vemtohost import (ANSWER_TIMEOUT, SANITIZER_REPORT, HostProcess, loopback_session,
                       read_prefs_file, wait_for, wait_for_listener, write_user_prefs)

HOST, NETSERVER, HTTPENGINE = remote.HOST, remote.NETSERVER, remote.HTTPENGINE
LOGSERVICE = sys.argv[4]
DATABASE_FILES = ("cert9.db", "key4.db", "pkcs11.txt")


class GuardedHost(AdministeredHost):
    """Both listeners ask for Digest credentials on /admin."""

    def __init__(self, **kwargs):
        # The log says why a way in is missing.
        super().__init__(tls_authenticator=DIGEST, modules=(LOGSERVICE,), **kwargs)
        self.profile = os.path.dirname(self.prefs)


def let_in(server, tls):
    return server.call("nsIPref.getBoolPref", ["vemto.webserver.autostart"], tls)[0]


def file_bytes(folder, names):
    found = {}
    for name in names:
        path = os.path.join(folder, name)
        if os.path.exists(path):
            with open(path, "rb") as f:
                found[name] = f.read()
    return found


class StartWayIn(unittest.TestCase):
    def assert_both_let_in(self, server):
        for tls in (False, True):
            self.assertEqual(200, let_in(server, tls), server.host.output())

    def test_a_database_nss_cannot_open_leaves_both_listeners_and_its_files(self):
        for damaged in (("cert9.db",), ("key4.db",), DATABASE_FILES):
            with self.subTest(damaged=damaged):
                server = GuardedHost()
                for name in damaged:
                    with open(os.path.join(server.profile, name), "wb") as f:
                        f.write(os.urandom(4096))
                before = file_bytes(server.profile, DATABASE_FILES)
                with server:
                    self.assert_both_let_in(server)
                    self.assertIn("cannot be opened", server.host.output())
                    self.assertEqual(0, server.host.stop(), server.host.output())
                    self.assertEqual(before, file_bytes(server.profile, DATABASE_FILES))

    @unittest.skipUnless(can_have_private_mounts(), "needs root and a private mount namespace")
    def test_a_fresh_profile_on_a_read_only_or_full_disk_still_serves_tls(self):
        for disk in ("read-only", "full"):
            with self.subTest(disk=disk):
                server = GuardedHost()
                prefs = server.saved()
                mount_tmpfs(server.profile, "1m")
                try:
                    with open(server.prefs, "wb") as f:
                        f.write(prefs)
                    if disk == "full":
                        fill_up(server.profile)
                    else:
                        subprocess.run(["mount", "-o", "remount,ro", server.profile], check=True,
                                       capture_output=True)
                    with server:
                        self.assert_both_let_in(server)
                        self.assertEqual(0, server.host.stop(), server.host.output())
                        # Before the folder goes with the host.
                        unmount([server.profile])
                finally:
                    unmount([server.profile])

    def test_an_unread_prefs_file_is_kept_before_anything_saves(self):
        if not shutil.which("strace"):
            self.skipTest("needs strace")
        server = GuardedHost()
        original = server.saved()
        # One failed read of prefs.js: the host runs on the defaults, whose
        # listeners this test does not wait for.
        command = server.host.command
        at = command.index(HOST)
        server.host.command = command[:at] + [
            "strace", "-f", "-qq", "-o", "/dev/null", "-P", server.prefs, "-e", "trace=read",
            "-e", "inject=read:error=EIO:when=1", "--"] + command[at:]
        # The leak check cannot run under a tracer.
        server.host.env = dict(os.environ, ASAN_OPTIONS=":".join(filter(None, (
            os.environ.get("ASAN_OPTIONS"), "detect_leaks=0"))))
        try:
            with server.host as host:
                self.assertTrue(wait_for(lambda: "component module(s) loaded" in host.output(),
                                         ANSWER_TIMEOUT), host.output())
                # The host itself is told, as strace would leave it running.
                [traced] = host.children()
                os.kill(traced, signal.SIGTERM)
                self.assertEqual(0, host.proc.wait(timeout=ANSWER_TIMEOUT), host.output())
            kept = [name for name in os.listdir(server.profile)
                    if name.startswith("prefs.js.unread-")]
            self.assertEqual(1, len(kept), host.output())
            self.assertIn("kept as", host.output())
            with open(os.path.join(server.profile, kept[0]), "rb") as f:
                self.assertEqual(original, f.read())
            self.assertFalse(SANITIZER_REPORT.search(host.output()), host.output())
        finally:
            server.tmp.cleanup()

    def test_two_listeners_on_one_port_are_a_conflict(self):
        with GuardedHost() as server:
            # Over TLS: the plain listener without credentials, then given
            # the TLS port, each in both orders.
            self.assertEqual(204, server.call("nsIPref.setCharPref",
                                              [HTTP + ".authenticator", ""], tls=True)[0])
            for first, second in ((HTTP, HTTPS), (HTTPS, HTTP)):
                port = server.tls_port if first == HTTP else server.port
                self.assertEqual(409, server.call("nsIPref.setIntPref", [first + ".port", port],
                                                  tls=True)[0], first)
            self.assertEqual(204, server.call("nsIPref.setBoolPref", [HTTP + ".enabled", False],
                                              tls=True)[0])
            self.assertEqual(204, server.call("nsIPref.setIntPref",
                                              [HTTP + ".port", server.tls_port], tls=True)[0])
            saved = server.saved()
            self.assertEqual(409, server.call("nsIPref.setBoolPref", [HTTP + ".enabled", True],
                                              tls=True)[0])
            self.assertEqual(saved, server.saved())
            # Judged again after a restart: the TLS listener still lets in.
            self.assertEqual(0, server.host.stop(), server.host.output())
            server.host.__exit__(None, None, None)
            server.host.__enter__()
            wait_for_listener(server.tls_port, server.host)
            self.assertEqual(200, let_in(server, True))

    def test_written_on_the_device_the_guarding_listener_has_the_shared_port(self):
        server = GuardedHost(prefs={HTTP + ".authenticator": ""})
        write_user_prefs(server.profile, dict(self.prefs_of(server), **{
            HTTP + ".port": server.tls_port}))
        server.port = server.tls_port
        with server:
            self.assertEqual(200, let_in(server, True))
            self.assertTrue(wait_for(lambda: re.search(
                r"Listener %s on \S+ not opened: the port is kept for listener %s" % (
                    re.escape(HTTP), re.escape(HTTPS)), server.host.output()), ANSWER_TIMEOUT),
                server.host.output())
            self.assertEqual(200, let_in(server, True), "still the TLS listener")

    @staticmethod
    def prefs_of(server):
        return read_prefs_file(server.prefs)


class LoudStart(unittest.TestCase):
    def test_values_the_remote_door_refuses_are_taken_and_named(self):
        server = GuardedHost()
        values = dict(StartWayIn.prefs_of(server), **{
            remote.SESSION_TIMEOUT: 0,
            remote.MAX_REQUEST_SIZE: 0,
            "vemto.webserver.autostart": False,
            "vemto.webserver.password-crypted": True,
        })
        write_user_prefs(server.profile, values)
        with open(server.prefs, "ab") as f:
            f.write(b'user_pref("vemto.webserver.realm", "r\xe9alm");\n')
        try:
            with server.host as host:
                named = [remote.SESSION_TIMEOUT, remote.MAX_REQUEST_SIZE,
                         "vemto.webserver.autostart", "vemto.webserver.realm",
                         "vemto.webserver.password-crypted"]

                def warned():
                    text = host.output()
                    return all(re.search(r"WARN.*%s" % re.escape(name), text) for name in named)
                self.assertTrue(wait_for(warned, ANSWER_TIMEOUT), host.output())
                self.assertEqual(0, host.stop(), host.output())
        finally:
            server.tmp.cleanup()


class Latin1Basic(unittest.TestCase):
    def test_a_password_beyond_ascii_logs_in_from_both_clients(self):
        password = "p\u00e4ssword"
        server = GuardedHost(prefs={HTTP + ".authenticator": "@vemto/httpd/basicauthenticator;1",
                                    "vemto.webserver.password": password})
        with server:
            url = server.base() + "/admin/rpc"
            body = '{"target": "nsIPref.getBoolPref", "args": ["vemto.webserver.autostart"]}'
            headers = {"Content-Type": "application/json+rpc"}
            # python requests sends ISO-8859-1, curl UTF-8.
            with loopback_session() as session:
                answer = session.post(url, data=body, headers=headers,
                                      auth=(remote.USER, password), timeout=ANSWER_TIMEOUT)
                self.assertEqual(200, answer.status_code)
                refused = session.post(url, data=body, headers=headers,
                                       auth=(remote.USER, "password"), timeout=ANSWER_TIMEOUT)
                self.assertEqual(401, refused.status_code)
                self.assertIn('charset="UTF-8"', refused.headers["WWW-Authenticate"])
            self.assertEqual(200, curl(url, "-u", remote.USER + ":" + password, "-H",
                                       "Content-Type: application/json+rpc", "--data-binary",
                                       body)[0])


if __name__ == "__main__":
    run_in_private_namespace()
