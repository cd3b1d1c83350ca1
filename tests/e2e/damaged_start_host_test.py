"""A start on files it cannot read comes up, lets the administrator in,
leaves those files as they are and turns no setting off: vemto-host with
the server core and the HTTP engine, a plain and a TLS listener on [::1]
that both ask for Digest credentials on /admin, called by curl.

- A file of the certificate database that is no regular readable file (a
  directory, a link to nothing, a loop of links, reads that fail): the run
  keeps its certificates in memory, the log names the file, and the file is
  still what it was; the run's in-memory database goes with its orderly end,
  or with the next start after a kill.
- An external certificate in a database that one start could not read: the
  switch stays on, an install on the in-memory database is refused (503),
  and once the database is back the external certificate serves again.
- prefs.js written with pref() lines, one remote change and a kill: the
  administrator gets in on the configured ports after the next start.
- prefs.js with a comment never closed in the middle, then one remote
  change: each statement of the file is in the new one or in the copy kept
  aside, which holds the file byte for byte; when the copy cannot be made
  (a full disk), the change is refused (507) and the file stays as it was."""
import glob
import os
import shutil
import signal
import sys
import tempfile
import unittest

import remote_prefs_host_test as remote
from certificate_kinds_host_test import install, make_blob, python_presented
from remote_prefs_host_test import HTTP, HTTPS
from start_way_in_host_test import GuardedHost, file_bytes, let_in
from vemtohost import (ANSWER_TIMEOUT, SANITIZER_REPORT, RunTreeHost, read_prefs_file, wait_for,
                       wait_for_listener)

EXTERNAL_ENABLED = "vemto.vorndell.ssl.certificate.external.enabled"


def make_directory(path):
    os.mkdir(path)


def link_to_nothing(path):
    os.symlink(path + ".gone", path)


def loop_of_links(path):
    os.symlink(path, path)


def session_folders(pid):
    """The in-memory certificate database folders of the host `pid`."""
    parent = "/dev/shm" if os.access("/dev/shm", os.W_OK) else os.environ.get("TMPDIR") or "/tmp"
    return glob.glob(os.path.join(parent, "vemto-nss-%d-*" % pid))


def state_of(path):
    """What stands at `path`, without following a link."""
    if os.path.islink(path):
        return ("link", os.readlink(path))
    if os.path.isdir(path):
        return ("directory",)
    with open(path, "rb") as f:
        return ("file", f.read())


def traced_by_strace(server, path, calls="read,pread64", error="EIO"):
    """Runs the host under strace, every one of `calls` on `path` failing
    with `error`; answers a function that stops the traced host."""
    command = server.host.command
    at = command.index(remote.HOST)
    server.host.command = command[:at] + [
        "strace", "-f", "-qq", "-o", "/dev/null", "-P", path, "-e", "trace=" + calls,
        "-e", "inject=%s:error=%s" % (calls, error), "--"] + command[at:]
    # The leak check cannot run under a tracer.
    server.host.env = dict(os.environ, ASAN_OPTIONS=":".join(filter(None, (
        os.environ.get("ASAN_OPTIONS"), "detect_leaks=0"))))

    def stop():
        [traced] = server.host.children()
        os.kill(traced, signal.SIGTERM)
        return server.host.proc.wait(timeout=ANSWER_TIMEOUT)
    return stop


class DamagedStart(unittest.TestCase):
    def restart(self, server):
        host = server.host
        self.assertEqual(0, host.stop(), host.output())
        host.__exit__(None, None, None)
        self.assertFalse(SANITIZER_REPORT.search(host.output()), host.output())
        host.__enter__()
        for port in (server.port, server.tls_port):
            wait_for_listener(port, host)

    def test_a_database_file_that_cannot_be_read_is_named_and_left_as_it_is(self):
        rows = [("pkcs11.txt", make_directory), ("pkcs11.txt", link_to_nothing),
                ("cert9.db", link_to_nothing), ("key4.db", loop_of_links)]
        if shutil.which("strace"):
            rows.append(("pkcs11.txt", None))
        for name, damage in rows:
            with self.subTest(file=name, damage=damage.__name__ if damage else "EIO"):
                server = GuardedHost()
                path = os.path.join(server.profile, name)
                stop = None
                if damage:
                    damage(path)
                else:
                    with open(path, "w", encoding="ascii") as f:
                        f.write("library=\n")
                    stop = traced_by_strace(server, path)
                before = state_of(path)
                with server:
                    for tls in (False, True):
                        self.assertEqual(200, let_in(server, tls), server.host.output())
                    self.assertIn(path, server.host.output())
                    self.assertIn("keeps its certificates in memory", server.host.output())
                    if stop:
                        self.assertEqual(0, stop(), server.host.output())
                    else:
                        if (name, damage) == rows[0]:
                            # A killed run leaves its folder; the next start
                            # removes it.
                            killed = server.host.proc.pid
                            self.assertEqual(1, len(session_folders(killed)),
                                             server.host.output())
                            RunTreeHost.restart(server)
                            self.assertEqual([], session_folders(killed))
                        stopped = server.host.proc.pid
                        self.assertEqual(0, server.host.stop(), server.host.output())
                        self.assertEqual([], session_folders(stopped))
                    self.assertEqual(before, state_of(path))

    def test_an_external_certificate_outlives_a_start_on_a_damaged_database(self):
        with tempfile.TemporaryDirectory() as folder, GuardedHost() as server:
            blob, der = make_blob(folder, "outside", ["-newkey", "ec", "-pkeyopt",
                                                      "ec_paramgen_curve:P-256"], [])
            self.assertEqual(204, install(server, blob, der)[0], server.host.output())
            self.assertEqual(0, server.host.stop(), server.host.output())
            server.host.__exit__(None, None, None)
            cert9 = os.path.join(server.profile, "cert9.db")
            good = file_bytes(server.profile, ("cert9.db",))["cert9.db"]
            noise = os.urandom(len(good))
            with open(cert9, "wb") as f:
                f.write(noise)

            server.host.__enter__()
            wait_for_listener(server.tls_port, server.host)
            self.assertEqual(200, let_in(server, True), server.host.output())
            self.assertNotIn(python_presented(server.tls_port), (None, der))
            status, _ = server.call("nsIWebserverCert.installExternal", [blob, "pw"], tls=True)
            self.assertEqual(503, status, server.host.output())
            self.restart(server)
            self.assertIs(True, read_prefs_file(server.prefs)[EXTERNAL_ENABLED])
            self.assertEqual(noise, file_bytes(server.profile, ("cert9.db",))["cert9.db"])

            self.assertEqual(0, server.host.stop(), server.host.output())
            server.host.__exit__(None, None, None)
            with open(cert9, "wb") as f:
                f.write(good)
            server.host.__enter__()
            wait_for_listener(server.tls_port, server.host)
            self.assertTrue(wait_for(lambda: python_presented(server.tls_port, 10) == der,
                                     ANSWER_TIMEOUT, step=0.5), server.host.output())
            self.assertIs(True, read_prefs_file(server.prefs)[EXTERNAL_ENABLED])

    def test_a_prefs_file_read_in_part_is_kept_whole_by_the_first_change(self):
        server = GuardedHost()
        with open(server.prefs, "a", encoding="utf-8") as f:
            f.write('/* never closed\nuser_pref("vemto.webserver.marker", "after");\n')
        original = server.saved()
        with server:
            wait_for_listener(server.tls_port, server.host)
            self.assertIn("read in part", server.host.output())
            self.assertEqual(204, server.call("nsIPref.setIntPref",
                                              [remote.SESSION_TIMEOUT, 1200], tls=True)[0])
            kept = [name for name in os.listdir(server.profile)
                    if name.startswith("prefs.js.unread-")]
            self.assertEqual(1, len(kept), server.host.output())
            self.assertEqual(original, file_bytes(server.profile, kept)[kept[0]])
            saved = read_prefs_file(server.prefs)
            self.assertEqual(1200, saved[remote.SESSION_TIMEOUT])
            self.assertEqual(remote.USER, saved["vemto.webserver.username"])

    @unittest.skipUnless(shutil.which("strace"), "strace fails the copy")
    def test_a_prefs_file_read_in_part_that_cannot_be_kept_aside_is_not_saved_over(self):
        # A full disk takes the copy's name: the change is refused as the
        # device's storage failing, never as the administrator's rights.
        server = GuardedHost()
        with open(server.prefs, "a", encoding="utf-8") as f:
            f.write('/* never closed\nuser_pref("vemto.webserver.marker", "after");\n')
        original = server.saved()
        stop = traced_by_strace(server, server.prefs, "link,linkat,rename,renameat,renameat2",
                                "ENOSPC")
        with server:
            # The traced host is stopped whatever the answer: one left
            # behind would hold the test's pipes open.
            try:
                wait_for_listener(server.tls_port, server.host)
                status = server.call("nsIPref.setIntPref", [remote.SESSION_TIMEOUT, 1200],
                                     tls=True)[0]
            finally:
                stopped = stop()
            self.assertEqual(507, status, server.host.output())
            self.assertEqual(0, stopped, server.host.output())
            self.assertIn("cannot be kept aside", server.host.output())
            self.assertEqual(original, server.saved())
            self.assertEqual([], [name for name in os.listdir(server.profile)
                                  if name.startswith("prefs.js.unread-")])

    def test_pref_lines_in_prefs_js_outlive_a_change_and_a_kill(self):
        server = GuardedHost()
        with open(server.prefs, encoding="utf-8") as f:
            text = f.read()
        with open(server.prefs, "w", encoding="utf-8") as f:
            f.write(text.replace("user_pref(", "pref("))
        with server:
            wait_for_listener(server.tls_port, server.host)
            self.assertEqual(204, server.call("nsIPref.setIntPref",
                                              [remote.SESSION_TIMEOUT, 1200], tls=True)[0])
            self.assertEqual(read_prefs_file(server.prefs, "pref"), {})
            server.host.proc.kill()
            server.host.proc.wait()
            server.host.__exit__(None, None, None)
            server.host.__enter__()
            for port in (server.port, server.tls_port):
                wait_for_listener(port, server.host)
            for tls in (False, True):
                self.assertEqual(200, let_in(server, tls), server.host.output())
            self.assertEqual(server.tls_port, read_prefs_file(server.prefs)[HTTPS + ".port"])
            self.assertEqual(server.port, read_prefs_file(server.prefs)[HTTP + ".port"])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
