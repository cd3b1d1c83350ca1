"""Callers that read a setting and write it back, beside a change of what
they read: each call of a row is made while the other's save is held
and then let go or failed (EIO), or while every fsync of the host is
slowed; after both answers, and after a kill -9 of every process of the
host and a start on the same profile, what is in force is what the 2xx
answers made, in their order, whole.

- The self-test (it writes back the credentials it reads, the mask for
  the password) beside a change of the credentials, to another user name
  and to the same one: only the pair in force logs in, never the new name
  with the old password, and nobody is locked out.
- The WLAN key given as the mask (the key held) beside a new key: a new
  key answered 2xx stays.
- The certificate switch (uninstall, install of an external one) beside
  the remote preference service's write of the names it keeps: the
  switch and the name are as the 2xx answers left them, and a start
  serves with them.

The rows run in one process and in the two-process host (the server and
the settings in the web-server process, the preferences saved by the
player)."""
import contextlib
import json
import os
import signal
import subprocess
import sys
import tempfile
import unittest

import settings_calls
from devicesettings_support import InProcessRpc, logs_in
from held_steps import BROKEN_DISK, Call, HeldSteps, file_prefs, wait_until
from settings_calls import MASK, PASSWORD, USER, VALID
from vemtohost import DigestRpcHost, Strace, console_log_config, run_tests, wait_for_listener

HOST, DIST = (os.path.abspath(path) for path in sys.argv[1:3])
MODULES = [os.path.join(DIST, "components", name)
           for name in ("liblogservice.so", "libnetserver.so", "libhttpengine.so",
                        "libdevicesettings.so")]
TWO_PROCESSES = {"vemto.webserver.autostart": True, "vemto.ipc.nsIWebserver.enable": True}

# How a row's first call saves: held, then let go or failed; or held and let
# go with every fsync of the host slowed (a slow disk).
HELD, FAILED, SLOWED = "held", "failed", "slowed"
SAVES = (HELD, FAILED, SLOWED)
SLOW_FSYNC = "fsync:delay_enter=100000"  # 0.1 s, in microseconds
# Every answer's send slowed, so that what the serving process does
# meanwhile on its other threads runs before the answer is written.
SLOW_SEND = "sendto:delay_enter=200000"
KEPT = (200, 204)

SELF_TEST = ("uiIService.Test", [])
SET_ACCESS = "uiIAuthentication.SetUserAccess"
WLAN = "uiIWlan.SetConnectionSettings"
CERT = "nsIWebserverCert."
CERT_NAME = "vemto.vorndell.ssl.certificate.external.name"
CERT_ENABLED = "vemto.vorndell.ssl.certificate.external.enabled"
# The self-test's first line, which the "ui" logger writes at DEBUG once its
# call is past the login.
SELF_TEST_BEGUN = "Begin testing Audio configuration"
LISTENER_OPENED = "Listener vemto.webserver.providers.http:"
INTERNAL_NICKNAME = "tarsilo"
EXTERNAL_NICKNAME = "leaf"


def process_start(pid):
    """The start time of process `pid` (with its id, one process), or None
    once it has gone or is a zombie."""
    try:
        with open("/proc/%d/stat" % pid, encoding="ascii") as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except (FileNotFoundError, ProcessLookupError):
        return None
    return None if fields[0] == "Z" else fields[19]


class RaceHost(InProcessRpc, HeldSteps, DigestRpcHost):
    """A settings host, in one process or two, whose durable steps a test
    can hold, fail or let go, and which it can kill -9 whole and start
    again."""

    def __init__(self, control, two_processes):
        self.control = control
        self.disarm()
        super().__init__(HOST, MODULES, PASSWORD, "settings",
                         prefs=TWO_PROCESSES if two_processes else {},
                         args=("--with-web-server-process",) if two_processes else (),
                         env=dict(os.environ, VEMTO_TEST_DURABLE_FAULTS=control))
        self.platform = os.path.join(self.tmp.name, "platform")
        settings_calls.write_stand_ins(self.platform)
        # The settings' lines from DEBUG on, on the host's output.
        log_config = os.path.join(self.tmp.name, "log.xml")
        with open(log_config, "w", encoding="utf-8") as f:
            f.write(console_log_config("%m%n").replace(
                "<root>", '<logger name="ui"><level value="DEBUG"/></logger><root>'))
        with open(os.path.join(self.tmp.name, "profile", "prefs.js"), "a", encoding="utf-8") as f:
            f.write('user_pref("vemto.log.conf-file", %s);\n' % json.dumps(log_config))

    def lines_with(self, text):
        """How many lines of the running host's output hold `text`."""
        return sum(text in line for line in self.host.out.snapshot() + self.host.err.snapshot())

    def reloaded(self, opened):
        """Waits until the server's listener was opened again after the
        `opened` times it was (lines_with(LISTENER_OPENED)): an installed
        certificate reloads the server, which closes it a while."""
        wait_until(lambda: self.lines_with(LISTENER_OPENED) > opened, "the server's reload")
        wait_for_listener(self.port, self.host)

    def processes(self):
        return [self.host.proc.pid] + self.host.children()

    def kill_and_start(self):
        """Every process of the host killed (as a power cut), then the host
        started again on the same profile and device root."""
        children = [(pid, process_start(pid)) for pid in self.host.children()]
        self.host.proc.kill()
        self.host.proc.wait()
        for pid, start in children:
            # Still the web-server process the host started, now orphaned.
            if start is not None and process_start(pid) == start:
                os.kill(pid, signal.SIGKILL)
            wait_until(lambda pid=pid, start=start: process_start(pid) != start,
                       "the death of process %d" % pid)
        self.host.__exit__(None, None, None)
        self.host = self.host.again()
        self.host.__enter__()
        wait_for_listener(self.port, self.host)

    def wlan_key(self):
        """The key the WLAN adapter holds, as its stand-in's state file says."""
        with open(os.path.join(self.platform, "wlan.json"), encoding="utf-8") as f:
            return json.load(f)["adapters"][0]["wpa"]["text"]

    def answer(self, target, args=()):
        status, body = self.call(target, list(args))
        if status != 200:
            raise AssertionError("%s: %d %s" % (target, status, body))
        return json.loads(body)


def race(test, server, first, second, save, inside=lambda: True):
    """Calls `first` and holds its next durable step; calls `second`, waits
    until `inside()` says it is in the host (past its login), and lets the
    held step go, or fails it; the two answers. Slowed, every fsync of the
    host's processes is slowed from before the first call to the answers."""
    with contextlib.ExitStack() as slowed:
        if save == SLOWED:
            for pid in server.processes():
                slowed.enter_context(Strace(pid, os.devnull, "fsync", inject=SLOW_FSYNC))
        server.write_control("1 wait")
        held = Call(server, first)
        wait_until(lambda: server.held() or held.answer is not None, "the held save")
        test.assertIsNone(held.answer, "%s answered before any save" % first[0])
        other = Call(server, second)
        wait_until(lambda: inside() or other.answer is not None, "the second call in the host")
        server.write_control("go %d" % (BROKEN_DISK if save == FAILED else 0))
        return held.join(), other.join()


def first_answer(test, save, first, answer):
    """Checks the held call's answer: 500 when its save failed, else 2xx."""
    if save == FAILED:
        test.assertEqual(500, answer[0], "%s: %s" % (first[0], answer[1]))
    else:
        test.assertIn(answer[0], KEPT, "%s: %s" % (first[0], answer[1]))


class Races:
    """The rows, on a host in one process or two (TWO_PROCESSES of the
    subclass)."""

    TWO = False

    @classmethod
    def setUpClass(cls):
        cls.faults = os.path.join(os.environ.get("TMPDIR", "/tmp"),
                                  "races-faults-%d-%d" % (os.getpid(), cls.TWO))
        cls.server = RaceHost(cls.faults, cls.TWO)
        cls.server.__enter__()
        # The password cipher makes its key at its first use, with durable
        # steps of its own: made here, so that the first step a row holds
        # is a save of its call.
        status, body = cls.server.call(SET_ACCESS, [USER, PASSWORD])
        if status not in KEPT:
            cls.tearDownClass()
            raise AssertionError("the credentials are not taken: %d %s" % (status, body))

    @classmethod
    def tearDownClass(cls):
        try:
            cls.server.__exit__(None, None, None)
        finally:
            if os.path.exists(cls.faults):
                os.unlink(cls.faults)

    def setUp(self):
        self.server.disarm()

    # The self-test beside a change of the credentials.

    def only(self, pair, candidates, what):
        for candidate in sorted(candidates):
            self.assertEqual(200 if candidate == pair else 401, logs_in(self.server, *candidate),
                             "%s: %s" % (what, candidate))

    def test_the_self_test_beside_a_change_of_the_credentials(self):
        server, old = self.server, (USER, PASSWORD)
        rows = 0
        for name, new in (("another name", ("admin2", "Newpw-123")),
                          ("the same name", (USER, "Newpw-123"))):
            change = (SET_ACCESS, list(new))
            candidates = {old, new, (old[0], new[1]), (new[0], old[1])}
            for first, second in ((change, SELF_TEST), (SELF_TEST, change)):
                for save in SAVES:
                    what = "%s to %s then %s, %s" % (first[0], name, second[0], save)
                    with self.subTest(row=what):
                        if (server.USER, server.password) != old:
                            self.assertIn(server.call(SET_ACCESS, list(old))[0], KEPT)
                            server.USER, server.password = old
                        # The self-test logs in with the old pair: the
                        # change is let go once its call is past the login.
                        begun = server.lines_with(SELF_TEST_BEGUN)
                        answers = dict(zip((first[0], second[0]), race(
                            self, server, first, second, save,
                            lambda: server.lines_with(SELF_TEST_BEGUN) > begun)))
                        self.assertEqual(204, answers[SELF_TEST[0]][0], answers[SELF_TEST[0]])
                        # Its own save failed, the change answers 500; the
                        # self-test's failed save is not the change's.
                        self.assertEqual(
                            500 if first is change and save == FAILED else 204,
                            answers[SET_ACCESS][0], answers[SET_ACCESS])
                        pair = new if answers[SET_ACCESS][0] in KEPT else old
                        self.only(pair, candidates, what + ", after the answers")
                        server.kill_and_start()
                        self.only(pair, candidates, what + ", after a kill and a start")
                        server.USER, server.password = pair
                        rows += 1
        print("\n%d rows of the self-test beside a change of the credentials" % rows,
              file=sys.stderr)

    # The WLAN key given as the mask beside a new key.

    def test_the_key_mask_beside_a_new_key(self):
        server = self.server
        # Each call names another network as well, so that each has
        # something to save.
        args = [VALID[WLAN][name] for name in ("flag", "value1", "value2", "value3", "eap",
                                               "wpa1", "wpa2")]
        for number, save in enumerate(SAVES):
            for key_first in (True, False):
                old, new = ("%s-psk-%d%d" % (age, number, key_first) for age in ("old", "new"))
                key, mask = (WLAN, ["by-key"] + args + [new]), (WLAN, ["by-mask"] + args + [MASK])
                first, second = (key, mask) if key_first else (mask, key)
                what = "%s then %s, %s" % ("a new key" if key_first else "the mask",
                                           "the mask" if key_first else "a new key", save)
                with self.subTest(row=what):
                    self.assertIn(server.call(WLAN, ["before"] + args + [old])[0], KEPT)
                    answers = race(self, server, first, second, save)
                    first_answer(self, save, first, answers[0])
                    self.assertIn(answers[1][0], KEPT, answers[1])
                    # The key answered 2xx is the last one written: the
                    # mask's call stands for the key held when it runs.
                    expected = old if key_first and save == FAILED else new
                    self.assertEqual(expected, server.wlan_key(), what + ", after the answers")
                    server.kill_and_start()
                    self.assertEqual(expected, server.wlan_key(), what + ", after a kill")
                    self.assertEqual(MASK, server.answer("uiIWlan.GetConnectionSettings")[8])


class CertificateRows:
    """The certificate switch beside the remote write of its names. An
    install reloads the server, which closes every connection: the reload
    waits until the install's own answer is out, so that a kept install is
    answered."""

    @staticmethod
    def external_certificate(folder):
        """A PKCS#12 blob (as the remote call takes it: a list of bytes) of
        a certificate named EXTERNAL_NICKNAME with its key, password "pw"."""
        key, cert, blob = (os.path.join(folder, name) for name in ("k.pem", "c.pem", "c.p12"))
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                        "ec_paramgen_curve:P-256", "-nodes", "-subj", "/CN=race.example",
                        "-days", "2", "-keyout", key, "-out", cert],
                       check=True, capture_output=True, timeout=60)
        subprocess.run(["openssl", "pkcs12", "-export", "-inkey", key, "-in", cert,
                        "-name", EXTERNAL_NICKNAME, "-passout", "pass:pw", "-out", blob],
                       check=True, capture_output=True, timeout=60)
        with open(blob, "rb") as f:
            return list(f.read())

    def certificate_state(self):
        """(switch, name) as the preferences in force say, as prefs.js
        says, and, for the switch and the nickname served, as the
        certificate service says."""
        server = self.server
        in_force = (server.answer("nsIPref.getBoolPref", [CERT_ENABLED]),
                    server.answer("nsIPref.getCharPref", [CERT_NAME]))
        on_file = file_prefs(os.path.join(server.tmp.name, "profile", "prefs.js"))
        return in_force, (on_file.get(CERT_ENABLED, False), on_file.get(CERT_NAME, "")), (
            server.answer(CERT + "getExternalEnabled"), server.answer(CERT + "getNickname"))

    def check_certificate(self, expected, started, what):
        """The preferences hold `expected` (switch, name); the service
        serves with the external certificate when the switch is on. Its
        name as the service knows it follows a remote write only at a
        start (`started`)."""
        in_force, on_file, (enabled, nickname) = self.certificate_state()
        self.assertEqual(expected, in_force, "in force " + what)
        self.assertEqual(expected, on_file, "prefs.js " + what)
        self.assertEqual(expected[0], enabled, "the switch served " + what)
        if expected[0] or started:
            self.assertEqual(expected[1] if expected[0] else INTERNAL_NICKNAME, nickname,
                             "the certificate served " + what)

    def test_the_certificate_switch_beside_a_write_of_its_names(self):
        server = self.server
        with tempfile.TemporaryDirectory() as folder:
            install = (CERT + "installExternal", [self.external_certificate(folder), "pw"])
        uninstall = (CERT + "uninstall", [])
        # (first, second, whether the switch is on before, what each call
        # sets when answered 2xx): a name written while the switch is on
        # must name a certificate that can serve, so each row starts in
        # the state in which its second call can be taken.
        rows = (
            (uninstall, ("nsIPref.setCharPref", [CERT_NAME, "other-a"]), True,
             ({0: False}, {1: "other-a"})),
            (("nsIPref.setCharPref", [CERT_NAME, "other-b"]), install, False,
             ({1: "other-b"}, {0: True, 1: EXTERNAL_NICKNAME})),
            (("nsIPref.setBoolPref", [CERT_ENABLED, False]), install, True,
             ({0: False}, {0: True, 1: EXTERNAL_NICKNAME})),
        )
        for first, second, on, sets in rows:
            for save in SAVES:
                what = "%s then %s, %s" % (first[0], second[0], save)
                with self.subTest(row=what):
                    if on:
                        self.install(install)
                    else:
                        self.assertIn(server.call(*uninstall)[0], KEPT)
                    state = list(self.certificate_state()[0])
                    self.assertEqual(on, state[0])
                    opened = server.lines_with(LISTENER_OPENED)
                    answers = race(self, server, first, second, save)
                    first_answer(self, save, first, answers[0])
                    if install is second and answers[1][0] in KEPT:
                        server.reloaded(opened)
                    outcome = list(state)
                    for index, ((status, body), changes) in enumerate(zip(answers, sets)):
                        if status in KEPT:
                            for field, value in changes.items():
                                outcome[field] = value
                        elif index:
                            # Refused only as the rule of the names says: a
                            # name written while the switch is on must be
                            # one that can serve.
                            self.assertTrue(outcome[0] and second[0].startswith("nsIPref."),
                                            (status, body))
                            self.assertEqual(409, status, body)
                    if answers[0][0] in KEPT:
                        self.assertIn(answers[1][0], KEPT, answers[1])
                    found = self.certificate_state()[0]
                    self.assertEqual(tuple(outcome), found, what)
                    self.check_certificate(found, False, what + ", after the answers")
                    server.kill_and_start()
                    self.check_certificate(found, True, what + ", after a kill and a start")

    def install(self, install):
        """Installs the external certificate, once its reload is done."""
        opened = self.server.lines_with(LISTENER_OPENED)
        status, body = self.server.call(*install)
        self.assertIn(status, KEPT, body)
        self.server.reloaded(opened)

    def test_an_install_is_answered_before_its_reload(self):
        """The reload an install starts closes every connection: with every
        send of the serving process slowed, it would run before the
        install's answer is written and cut it (0) though the install was
        kept. The reload waits for the answer."""
        server = self.server
        with tempfile.TemporaryDirectory() as folder:
            install = (CERT + "installExternal", [self.external_certificate(folder), "pw"])
        self.assertIn(server.call(CERT + "uninstall", [])[0], KEPT)
        opened = server.lines_with(LISTENER_OPENED)
        with Strace(server.processes()[-1], os.devnull, "sendto", inject=SLOW_SEND):
            status, body = server.call(*install)
        self.assertIn(status, KEPT, body)
        server.reloaded(opened)
        self.check_certificate((True, EXTERNAL_NICKNAME), False, "after the install")


class InOneProcess(Races, CertificateRows, unittest.TestCase):
    TWO = False


class InTwoProcesses(Races, CertificateRows, unittest.TestCase):
    TWO = True


if __name__ == "__main__":
    run_tests(verbosity=2)
