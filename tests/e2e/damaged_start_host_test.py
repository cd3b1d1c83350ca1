"""A start on files it cannot read comes up, lets the administrator in,
leaves those files as they are and turns no setting off: vemto-host with
the server core and the HTTP engine, a plain and a TLS listener on [::1]
that both ask for Digest credentials on /admin, called by curl.

- A file of the certificate database that is no regular readable file (a
  directory, a link to nothing, a loop of links, reads that fail): the run
  keeps its certificates in memory, the log names the file, and the file is
  still what it was; the run's in-memory database goes with its orderly end,
  or with the next start after a kill.
- An external certificate whose database has a file in each damaged form
  (cert9.db, key4.db, pkcs11.txt; a directory, a link to nothing, a loop of
  links, 0 bytes, noise, cut mid-line, failing reads): the host comes up,
  the files stay as they are, the switch stays on, an install on the
  in-memory database is refused (503), and once the file is mended the
  external certificate serves again.
- prefs.js, or a defaults file, a directory, a link to
  nothing, a loop of links, 0 bytes, noise, cut mid-line or failing its
  reads (strace): the host comes up and names the file in one WARN line (a
  prefs.js cut mid-line: read in part), the file is left as it is (a
  directory in place of prefs.js goes aside whole), and once prefs.js is
  mended the next start lets the administrator in.
- prefs.js a link to a file: a change keeps the link and replaces the file,
  on a file system without hard links too.
- A defaults file holding a setting the server cannot run without, not
  read whole: the start ends non-zero naming it; so too when no listener
  is given both its switch and its port.
- prefs.js written with pref() lines, one remote change and a kill: the
  administrator gets in on the configured ports after the next start.
- prefs.js with a comment never closed in the middle, then one remote
  change: each statement of the file is in the new one or in the copy kept
  aside, which holds the file byte for byte; when the copy cannot be made
  (a full disk), the change is refused (507) and the file stays as it was."""
import contextlib
import glob
import os
import shutil
import signal
import tempfile
import unittest

import remote_prefs_host_test as remote
from certificate_kinds_host_test import install, make_blob, python_presented
from remote_prefs_host_test import HTTP, HTTPS
from listener_port_pairs_host_test import own_run_tree
from start_way_in_host_test import DATABASE_FILES, GuardedHost, file_bytes, let_in
from vemtohost import (ANSWER_TIMEOUT, SANITIZER_REPORT, RunTreeHost, read_prefs_file, run_tests,
                       wait_for, wait_for_listener, write_user_prefs)

EXTERNAL_ENABLED = "vemto.vorndell.ssl.certificate.external.enabled"


def make_directory(path):
    os.mkdir(path)


def link_to_nothing(path):
    os.symlink(path + ".gone", path)


def loop_of_links(path):
    os.symlink(path, path)


def zero_bytes(path):
    with open(path, "wb"):
        pass


def noise(path):
    with open(path, "wb") as f:
        f.write(b"\x01\xff(\n\x7f{;\n" * 64)


def cut_mid_line(path):
    """The file as a write cut short leaves it: its last statement in half."""
    with open(path, "rb") as f:
        text = f.read().rstrip(b"\n")
    with open(path, "wb") as f:
        f.write(text[:-6])


def in_place_of(damage):
    """`damage` made where the file stood."""
    def made(path):
        os.remove(path)
        damage(path)
    made.__name__ = damage.__name__
    return made


# What a start meets in place of a file it reads; None: every read of it
# fails (EIO, by strace).
DAMAGES = [in_place_of(make_directory), in_place_of(link_to_nothing), in_place_of(loop_of_links),
           in_place_of(zero_bytes), in_place_of(noise), cut_mid_line]
if shutil.which("strace"):
    DAMAGES.append(None)


def mend(path, original):
    """`original` back at `path`, in place of whatever stands there."""
    if os.path.isdir(path) and not os.path.islink(path):
        os.rmdir(path)
    elif os.path.lexists(path):
        os.remove(path)
    with open(path, "wb") as f:
        f.write(original)


def warnings_naming(output, path):
    """The WARN lines of `output` that name `path` (the run tree's files are
    named from the host's folder, "bin/..")."""
    return [line for line in output.splitlines() if line.startswith("WARN /") and
            os.path.normpath(line[len("WARN "):line.find(": ")]) == path]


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
    # The host's own binary, that of a run tree of the test's included.
    at = [os.path.basename(arg) for arg in command].index(os.path.basename(remote.HOST))
    server.host.command = command[:at] + [
        "strace", "-f", "-qq", "-o", "/dev/null", "-P", path, "-e", "trace=" + calls,
        "-e", "inject=%s:error=%s" % (calls, error), "--"] + command[at:]
    # The leak check cannot run under a tracer.
    server.host.env = dict(os.environ, ASAN_OPTIONS=":".join(filter(None, (
        os.environ.get("ASAN_OPTIONS"), "detect_leaks=0"))))

    def stop(sig=signal.SIGTERM, timeout=ANSWER_TIMEOUT):
        """Once or again: a host already ended answers its exit code."""
        if server.host.proc.poll() is not None:
            return server.host.proc.returncode
        for traced in server.host.children():
            os.kill(traced, sig)
        return server.host.proc.wait(timeout=timeout)
    # Every stop ends the traced host, the one after a failed start or a
    # failed check included: strace, told to stop, would leave it running,
    # holding the test's pipes open.
    server.host.stop = stop
    return stop


class DamagedStart(unittest.TestCase):
    @contextlib.contextmanager
    def started(self, server):
        """`server.host` started, both listeners up; an orderly stop when
        the block ends, whose exit and output are checked when it ended
        without an error. A host left running by an error is killed."""
        host = server.host
        host.__enter__()
        try:
            for port in (server.port, server.tls_port):
                wait_for_listener(port, host)
            yield host
            self.assertEqual(0, host.stop(), host.output())
            self.assertFalse(SANITIZER_REPORT.search(host.output()), host.output())
        finally:
            if host.running():
                host.stop()
            host.__exit__(None, None, None)

    def assert_serves(self, server, der):
        """`der` is served over TLS once the start's reload is done, and the
        administrator gets in there."""
        self.assertTrue(wait_for(lambda: python_presented(server.tls_port, 10) == der,
                                 ANSWER_TIMEOUT, step=0.5), server.host.output())
        self.assertEqual(200, let_in(server, True), server.host.output())

    def test_a_database_file_that_cannot_be_read_is_named_and_left_as_it_is(self):
        rows = [("pkcs11.txt", make_directory), ("pkcs11.txt", link_to_nothing),
                ("cert9.db", link_to_nothing), ("key4.db", loop_of_links)]
        if shutil.which("strace"):
            rows += [(name, None) for name in ("pkcs11.txt", "cert9.db", "key4.db")]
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

    def test_an_external_certificate_outlives_a_start_on_each_damaged_database_file(self):
        # One external certificate installed once, then per row: its
        # database's file damaged, a start on it, the file mended, a start.
        # The damaged start runs on the in-memory database (the switch stays
        # on, an install is refused), the file named (noise or a cut file:
        # the database's folder, as the library tells no file), unless it
        # is a module list the database opens without (empty, noise or cut
        # short): then the certificate serves. A database cut short may
        # open too, as the library reads what is left: either way.
        def in_memory(name, how):
            if name == "pkcs11.txt":
                return how not in ("zero_bytes", "noise", "cut_mid_line")
            return None if how == "cut_mid_line" else True
        rows = [(name, damage) for name in DATABASE_FILES for damage in DAMAGES]
        with tempfile.TemporaryDirectory() as folder, GuardedHost() as server:
            blob, der = make_blob(folder, "outside", ["-newkey", "ec", "-pkeyopt",
                                                      "ec_paramgen_curve:P-256"], [])
            self.assertEqual(204, install(server, blob, der)[0], server.host.output())
            self.assertEqual(0, server.host.stop(), server.host.output())
            server.host.__exit__(None, None, None)
            good = file_bytes(server.profile, DATABASE_FILES)
            for name, damage in rows:
                how = damage.__name__ if damage else "EIO"
                with self.subTest(file=name, damage=how):
                    path = os.path.join(server.profile, name)
                    server.host = server.host.again()
                    if damage:
                        damage(path)
                    else:
                        traced_by_strace(server, path)
                    before = {other: state_of(os.path.join(server.profile, other))
                              for other in DATABASE_FILES}
                    try:
                        with self.started(server) as host:
                            self.assertTrue(wait_for(
                                lambda: "component module(s) loaded" in host.output(),
                                ANSWER_TIMEOUT), host.output())
                            self.assertEqual(200, let_in(server, False), host.output())
                            ran_in_memory = "keeps its certificates in memory" in host.output()
                            if in_memory(name, how) is not None:
                                self.assertEqual(in_memory(name, how), ran_in_memory,
                                                 host.output())
                            if ran_in_memory:
                                self.assertIn(
                                    "certificate database in %s cannot be opened" % server.profile
                                    if how in ("noise", "cut_mid_line") else path, host.output())
                                self.assertNotIn(python_presented(server.tls_port), (None, der))
                                status, _ = server.call("nsIWebserverCert.installExternal",
                                                        [blob, "pw"], tls=True)
                                self.assertEqual(503, status, host.output())
                            else:
                                self.assert_serves(server, der)
                        if (name, how) == ("cert9.db", "noise"):
                            # A second start on it, after one that made its
                            # own internal certificate in memory.
                            server.host = server.host.again()
                            with self.started(server):
                                self.assertEqual(200, let_in(server, True),
                                                 server.host.output())
                        self.assertIs(True, read_prefs_file(server.prefs)[EXTERNAL_ENABLED])
                        self.assertEqual(before, {
                            other: state_of(os.path.join(server.profile, other))
                            for other in DATABASE_FILES})
                    finally:
                        mend(path, good[name])
                    server.host = server.host.again()
                    with self.started(server):
                        self.assert_serves(server, der)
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

    def test_a_damaged_prefs_file_is_named_left_and_mended(self):
        # On the factory settings the listeners are not the test's: the host
        # is up once its modules are loaded.
        for damage in DAMAGES:
            with self.subTest(damage=damage.__name__ if damage else "EIO"):
                server = GuardedHost()
                original = server.saved()
                if damage:
                    damage(server.prefs)
                else:
                    traced_by_strace(server, server.prefs)
                before = state_of(server.prefs)
                try:
                    with server.host as host:
                        try:
                            self.assertTrue(wait_for(
                                lambda: "component module(s) loaded" in host.output(),
                                ANSWER_TIMEOUT), host.output())
                        finally:
                            stopped = host.stop()
                        self.assertEqual(0, stopped, host.output())
                    output = host.output()
                    self.assertFalse(SANITIZER_REPORT.search(output), output)
                    if damage is cut_mid_line:
                        self.assertIn(server.prefs + ": read in part", output)
                    else:
                        self.assertEqual(1, len(warnings_naming(output, server.prefs)), output)
                    kept = [name for name in os.listdir(server.profile)
                            if name.startswith("prefs.js.unread-")]
                    if before == ("directory",):
                        # A folder takes no second name: it goes aside
                        # whole, so that the next save can write prefs.js.
                        self.assertEqual([("directory",)], [
                            state_of(os.path.join(server.profile, name)) for name in kept])
                    else:
                        self.assertEqual(before, state_of(server.prefs))
                    mend(server.prefs, original)
                    server.host = server.host.again()
                    with server:
                        wait_for_listener(server.port, server.host)
                        for tls in (False, True):
                            self.assertEqual(200, let_in(server, tls), server.host.output())
                finally:
                    server.tmp.cleanup()

    def test_a_prefs_file_that_is_a_link_to_a_file_stays_the_link(self):
        server = GuardedHost()
        real = os.path.join(server.tmp.name, "partition", "prefs-real.js")
        os.makedirs(os.path.dirname(real))
        os.rename(server.prefs, real)
        os.symlink(os.path.join("..", "partition", "prefs-real.js"), server.prefs)
        with server:
            self.assertEqual(204, server.call("nsIPref.setIntPref",
                                              [remote.SESSION_TIMEOUT, 1200], tls=True)[0])
            self.assertEqual(("link", os.path.join("..", "partition", "prefs-real.js")),
                             state_of(server.prefs))
            self.assertEqual(1200, read_prefs_file(real)[remote.SESSION_TIMEOUT])
            self.assertEqual(["prefs-real.js"], os.listdir(os.path.dirname(real)))

    @unittest.skipUnless(shutil.which("strace"), "strace fails the hard links")
    def test_a_prefs_file_linked_onto_a_file_system_without_hard_links_stays_the_link(self):
        # Every hard link of the file the link leads to fails (EPERM, as on
        # a FAT partition): a change is taken all the same, through the
        # link; a file read in part goes aside by its name and the link
        # leads to the new one.
        for read_in_part in (False, True):
            with self.subTest(read_in_part=read_in_part):
                server = GuardedHost()
                real = os.path.join(server.tmp.name, "partition", "prefs-real.js")
                os.makedirs(os.path.dirname(real))
                os.rename(server.prefs, real)
                if read_in_part:
                    with open(real, "a", encoding="utf-8") as f:
                        f.write('/* never closed\nuser_pref("vemto.webserver.marker", "x");\n')
                with open(real, "rb") as f:
                    original = f.read()
                os.symlink(real, server.prefs)
                stop = traced_by_strace(server, real, "link,linkat", "EPERM")
                with server:
                    try:
                        status = server.call("nsIPref.setIntPref",
                                             [remote.SESSION_TIMEOUT, 1200], tls=True)[0]
                    finally:
                        stopped = stop()
                    self.assertEqual(204, status, server.host.output())
                    self.assertEqual(0, stopped, server.host.output())
                    self.assertEqual(("link", real), state_of(server.prefs))
                    self.assertEqual(1200, read_prefs_file(real)[remote.SESSION_TIMEOUT])
                    kept = [name for name in os.listdir(os.path.dirname(real))
                            if name.startswith("prefs-real.js.unread-")]
                    self.assertEqual(1 if read_in_part else 0, len(kept), server.host.output())
                    if read_in_part:
                        self.assertEqual(original, file_bytes(os.path.dirname(real),
                                                              kept)[kept[0]])

    def test_a_damaged_defaults_file_is_named_once_and_the_start_goes_on_or_ends(self):
        # A defaults file whose values prefs.js or the code can stand in
        # for: the administrator still gets in. One that holds a setting the
        # server cannot run without (the switch that starts it, its worker
        # bound, what a listener reads before it opens): the start ends
        # non-zero naming it, rather than stay up with no listener. A file
        # cut mid-line keeps those. Each damage once on one of the files the
        # server cannot run without: the reader takes every file alike.
        needed = ("webserver.js", "httpengine.js", "netserver.js")
        rows = [("server.js", damage) for damage in DAMAGES] + [
            (needed[i % len(needed)], damage) for i, damage in enumerate(DAMAGES)]
        with tempfile.TemporaryDirectory() as tree:
            host, _ = own_run_tree(tree, {})
            for name, damage in rows:
                ends = name != "server.js" and damage is not cut_mid_line
                defaults = os.path.join(tree, "defaults", "preferences", name)
                with open(defaults, "rb") as f:
                    original = f.read()
                with self.subTest(file=name, damage=damage.__name__ if damage else "EIO"):
                    server = GuardedHost(host=host)
                    if damage:
                        damage(defaults)
                    else:
                        traced_by_strace(server, defaults)
                    before = state_of(defaults)
                    try:
                        if ends:
                            self.assert_start_ends_naming(server, defaults)
                        else:
                            with server:
                                wait_for_listener(server.port, server.host)
                                for tls in (False, True):
                                    self.assertEqual(200, let_in(server, tls),
                                                     server.host.output())
                        output = server.host.output()
                        self.assertEqual(1, len(warnings_naming(output, defaults)), output)
                        self.assertEqual(before, state_of(defaults))
                    finally:
                        server.tmp.cleanup()
                        mend(defaults, original)

    def test_a_start_with_no_listener_given_its_switch_and_port_ends_naming_them(self):
        # netserver.js, which gives the listeners' switches and ports, not
        # read whole, and prefs.js the switch that starts the server: with
        # no listener given both by prefs.js, the start ends naming them
        # all, rather than stay up with no way in; one listener given both
        # is the administrator's way in, and the start goes on.
        with tempfile.TemporaryDirectory() as tree:
            host, _ = own_run_tree(tree, {})
            defaults = os.path.join(tree, "defaults", "preferences", "netserver.js")
            in_place_of(noise)(defaults)
            values = [listener + key for listener in (HTTP, HTTPS) for key in (".enabled", ".port")]
            for kept in ((), (HTTP + ".enabled", HTTP + ".port")):
                with self.subTest(kept=kept):
                    server = GuardedHost(host=host)
                    prefs = {name: value for name, value in read_prefs_file(server.prefs).items()
                             if name not in values or name in kept}
                    prefs["vemto.webserver.autostart"] = True
                    write_user_prefs(server.profile, prefs)
                    try:
                        if kept:
                            server.tls_opens = False
                            with server:
                                self.assertEqual(200, let_in(server, False), server.host.output())
                        else:
                            ending = self.assert_start_ends_naming(server, defaults)
                            named = ending.split("cannot run without ")[1]
                            self.assertEqual(sorted(values), sorted(
                                named[:named.index(", which no file")].split(", ")), ending)
                    finally:
                        server.tmp.cleanup()

    def assert_start_ends_naming(self, server, path):
        with server.host as host:
            try:
                code = host.proc.wait(timeout=ANSWER_TIMEOUT)
            finally:
                host.stop()
        output = host.output()
        self.assertNotEqual(0, code, output)
        self.assertFalse(SANITIZER_REPORT.search(output), output)
        ending = [line for line in output.splitlines()
                  if line.startswith("vemto-host: the server cannot run without")]
        self.assertEqual(1, len(ending), output)
        self.assertIn(os.path.normpath(path), [
            os.path.normpath(named) for named in ending[0].split(": ")[-1].split(", ")])
        return ending[0]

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
    run_tests()
