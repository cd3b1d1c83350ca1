"""A change answered with an error changes nothing, and one cut off by a
kill is whole or absent.

The rows are those of the kill test: every `Set*` of every settings
interface (found in their IDL, valid arguments from settings_calls.VALID)
and every verb of the remote preference service that changes something
(settings_calls.PREF_CHANGES). Each is called over JSON-RPC with the k-th
step of the device's durable writes from the call on made to fail, k = 1,
2, ... (through the writer's fault seam, VEMTO_TEST_DURABLE_FAULTS: each
file's creation, write, flush, keeping of the old content, rename and flush
of its folder), as a full disk (answered 507) and as another failure (500)
in turn. Each answers that error, and the files the device keeps (prefs.js,
the kept host name, every state file, no temporary file left) are byte for
byte as before, the setter's getter answers as before, and still does after
an unrelated change and a kill. The first k the call does not reach ends the
setter's rows: the call then answers 2xx. A row that cannot be made to fail
fails the test; the counts are printed.

The setters that write several values are then cut off by a kill at each of
their steps in turn: after the start, the getter answers what it answered
before the call or what the call sets, whole. Then the bounds: a state file
and prefs.js a change would take past what the next start reads are refused
with 507 and not written; and an audio area left with no output enabled is
mended by one valid call."""
import json
import os
import sys
import tempfile
import unittest

import settings_calls
from devicesettings_support import InProcessRpc
from settings_calls import (INITIAL_PREFS, KEEPS_NOTHING, NEW_PASSWORD, PASSWORD, PREF_CHANGES,
                            VALID)
from vemtohost import DigestRpcHost, run_tests

HOST, NETSERVER, HTTPENGINE, DEVICESETTINGS, IDL_TOOLS, PUBLIC_IDL, SETTINGS_IDL = sys.argv[1:8]

FULL_DISK, BROKEN_DISK = 28, 5  # ENOSPC, EIO
STATUS_OF = {FULL_DISK: 507, BROKEN_DISK: 500}
UNRELATED = "vemto.test.unrelated"
# The setters that write several values, by their area's state.
SEVERAL_VALUES = ("uiIAudio.SetAudioSettings", "uiIDisplay.SetDisplaySettings",
                  "uiIDisplay.SetDisplayArea", "uiILan.SetIPv4StaticAddress",
                  "uiIWlan.SetIPv4StaticAddress", "uiIWwan.SetIPv4StaticAddress",
                  "uiISystem.SetDate", "uiIProxy.SetProxyHttp",
                  "uiIAuthentication.SetUserAccess")


class FaultyHost(InProcessRpc, DigestRpcHost):
    """A settings host whose durable writes a test can make fail or kill it."""

    def __init__(self):
        self.faults = tempfile.TemporaryDirectory()  # pylint: disable=consider-using-with
        self.control = os.path.join(self.faults.name, "faults")
        self.disarm()
        super().__init__(HOST, (NETSERVER, HTTPENGINE, DEVICESETTINGS), PASSWORD, "settings",
                         prefs=INITIAL_PREFS,
                         env=dict(os.environ, VEMTO_TEST_DURABLE_FAULTS=self.control))
        settings_calls.write_stand_ins(self.platform())

    def __exit__(self, *exc):
        try:
            super().__exit__(*exc)
        finally:
            self.faults.cleanup()

    def platform(self):
        return os.path.join(self.tmp.name, "platform")

    def arm(self, step, fault):
        """The `step`-th durable step from now takes `fault` (an errno or
        "kill")."""
        with open(self.control, "w", encoding="ascii") as f:
            f.write("%d %s\n" % (step, fault))

    def disarm(self):
        with open(self.control, "w", encoding="ascii") as f:
            f.write("0 5\n")

    def fault_used(self):
        """Whether the armed fault was taken; disarms it either way."""
        with open(self.control, encoding="ascii") as f:
            used = f.read().startswith("0 ")
        self.disarm()
        return used

    def kept_files(self, with_prefs=True):
        """{path under the device root: bytes} of what the device keeps:
        prefs.js, the kept host name, the state files, and any temporary
        file of theirs (the cipher's key is made once, before the first
        change that needs it, and left out)."""
        profile = os.path.join(self.tmp.name, "profile")
        names = [os.path.join("profile", name) for name in sorted(os.listdir(profile))
                 if (name == "prefs.js" and with_prefs) or name == "device-hostname"
                 or ".tmp-" in name]
        names += [os.path.join("platform", name) for name in sorted(os.listdir(self.platform()))]
        files = {}
        for name in names:
            with open(os.path.join(self.tmp.name, name), "rb") as f:
                files[name] = f.read()
        return files

    def answer(self, target, args):
        """(status, decoded body), or the body as it came for an error."""
        status, body = self.call(target, args)
        return status, (json.loads(body) if body and status == 200 else body)


class OneHostPerClass(unittest.TestCase):
    """A FaultyHost of its own for each class of tests."""

    @classmethod
    def setUpClass(cls):
        cls.server = FaultyHost()
        cls.server.__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.server.__exit__(None, None, None)


def rows(setters):
    """(target, args, getter calls) of every row of the kill test's tables:
    the settings setters, then the preference verbs."""
    for target, params in setters:
        if target.startswith(settings_calls.AREA_OBJECT_SETTERS) or target in KEEPS_NOTHING:
            continue
        args = [VALID[target][name] for name, _ in params]
        yield target, args, [(settings_calls.readback(target, args)[0], [])]
    for verb, args, reads in PREF_CHANGES:
        yield "nsIPref." + verb, args, [("nsIPref." + getter, getter_args)
                                         for getter, getter_args, _ in reads]


def shown(target, answer):
    """What of a getter's answer a change decides: the clock goes on, so
    the date counts to the day."""
    if target == "uiISystem.GetDate" and answer[0] == 200 and isinstance(answer[1], list):
        return (200, [answer[1][0], answer[1][1][:10]])
    return answer


class FailedChangesChangeNothing(OneHostPerClass):
    def getters(self, reads):
        return [shown(getter, self.server.answer(getter, args)) for getter, args in reads]

    def test_every_change_that_fails_at_any_step_changes_nothing(self):
        setters = settings_calls.settings_setters(IDL_TOOLS, PUBLIC_IDL, SETTINGS_IDL)
        self.assertTrue(setters, "no settings setter: the IDL was not read")
        counted = {}
        for target, args, reads in rows(setters):
            with self.subTest(target=target):
                failures = 0
                for step in range(1, 100):
                    fault = FULL_DISK if step % 2 else BROKEN_DISK
                    files, answers = self.server.kept_files(), self.getters(reads)
                    self.server.arm(step, fault)
                    status, body = self.server.call(target, args)
                    if not self.server.fault_used():
                        self.assertIn(status, (200, 204), "%s: %s" % (target, body))
                        break
                    failures += 1
                    self.assertEqual(STATUS_OF[fault], status,
                                     "%s, step %d: %s" % (target, step, body))
                    self.assertEqual(files, self.server.kept_files(),
                                     "%s changed files at step %d" % (target, step))
                    self.assertEqual(answers, self.getters(reads),
                                     "%s changed values at step %d" % (target, step))
                    if step == 1:
                        # What the next change saves and a start reads.
                        status, body = self.server.call("nsIPref.setIntPref",
                                                        [UNRELATED, len(counted) + 1])
                        self.assertEqual(204, status, body)
                        self.server.restart()
                        self.assertEqual(answers, self.getters(reads),
                                         "%s after the next change and a kill" % target)
                        files.pop(os.path.join("profile", "prefs.js"))
                        self.assertEqual(files, self.server.kept_files(with_prefs=False))
                else:
                    self.fail("%s never got past its faults" % target)
                self.assertGreater(failures, 0, "%s cannot be made to fail" % target)
                if target == "uiIAuthentication.SetUserAccess":
                    self.server.password = NEW_PASSWORD
                counted[target] = failures
        print("\n%d changes each made to fail at every step (%d failed calls): %s"
              % (len(counted), sum(counted.values()),
                 ", ".join("%s %d" % row for row in counted.items())), file=sys.stderr)


class KilledChangesAreWholeOrAbsent(OneHostPerClass):
    def credentials_in_force(self):
        """The password the server takes now, old or new."""
        for password in (self.server.password, PASSWORD, NEW_PASSWORD):
            self.server.password = password
            if self.server.call("uiIAuthentication.GetUserAccess", [])[0] == 200:
                return password
        self.fail("neither password is taken")
        return None

    def test_a_kill_at_any_step_leaves_the_state_before_or_after_whole(self):
        setters = dict(settings_calls.settings_setters(IDL_TOOLS, PUBLIC_IDL, SETTINGS_IDL))
        kills = {}
        for target in SEVERAL_VALUES:
            with self.subTest(target=target):
                args = [VALID[target][name] for name, _ in setters[target]]
                getter, expected = settings_calls.readback(target, args)
                before = self.server.answer(getter, [])
                self.assertEqual(200, before[0], getter)
                # The credentials' getter shows the same name either way:
                # which password logs in tells them apart.
                if target != "uiIAuthentication.SetUserAccess":
                    self.assertFalse(settings_calls.answers_match(target, expected, before[1]))
                kills[target] = 0
                for step in range(1, 100):
                    self.server.arm(step, "kill")
                    status, body = self.server.call(target, args)
                    if not self.server.fault_used():
                        self.assertIn(status, (200, 204), body)
                        break
                    kills[target] += 1
                    self.server.restart()
                    if target == "uiIAuthentication.SetUserAccess":
                        self.credentials_in_force()
                    status, now = self.server.answer(getter, [])
                    self.assertEqual(200, status, "%s after a kill at step %d" % (getter, step))
                    self.assertTrue(
                        shown(getter, (200, now)) == shown(getter, before)
                        or settings_calls.answers_match(target, expected, now),
                        "%s after a kill at step %d: %r, neither %r nor %r"
                        % (getter, step, now, before[1], expected))
                if target == "uiIAuthentication.SetUserAccess":
                    self.assertEqual(NEW_PASSWORD, self.credentials_in_force())
                self.assertGreater(kills[target], 0, target + " writes nothing")
        print("\nkills at every step of the setters of several values: %s"
              % ", ".join("%s %d" % row for row in kills.items()), file=sys.stderr)

    def test_the_start_removes_the_temporary_files_of_every_durable_writer(self):
        left = [os.path.join(self.server.platform(), ".audio.json.tmp-a1B2c3"),
                os.path.join(self.server.platform(), ".clock.json.tmp-XyZ123"),
                os.path.join(self.server.tmp.name, "profile", ".device-hostname.tmp-q9W8e7"),
                os.path.join(self.server.tmp.name, "profile", ".cipher.key.tmp-Zz0Zz0"),
                os.path.join(self.server.tmp.name, "profile", ".prefs.js.tmp-k5L6m7")]
        for path in left:
            with open(path, "wb") as f:
                f.write(b"cut short")
        self.server.restart()
        self.assertEqual([], [path for path in left if os.path.exists(path)])

    def test_changes_past_what_the_next_start_reads_are_refused(self):
        # A state file near its bound: one more value passes it.
        path = os.path.join(self.server.platform(), "lan.json")
        with open(path, encoding="utf-8") as f:
            document = json.load(f)
        # Written compact, a byte short of the bound: the stand-in's own
        # (indented) text of it with one more value passes it.
        document["adapters"][0]["padding"] = ""
        document["adapters"][0]["padding"] = "x" * (1024 * 1024 - len(json.dumps(document)) - 1)
        with open(path, "w", encoding="utf-8") as f:
            json.dump(document, f)
        files = self.server.kept_files()
        status, _ = self.server.call("uiILan.SetIPv4StaticAddress",
                                     ["10.9.8.7", "255.255.255.0", "10.9.8.1", True])
        self.assertEqual(507, status)
        self.assertEqual(files, self.server.kept_files())
        # prefs.js: texts of a million bytes, each kept, until the file would
        # pass 16 MiB.
        kept = []
        for i in range(20):
            name = "vemto.test.big.%02d" % i
            status, body = self.server.call("nsIPref.setCharPref", [name, "%02d" % i * 500000])
            if status != 204:
                break
            kept.append(name)
        self.assertEqual(507, status, body)
        self.assertGreaterEqual(len(kept), 15)
        saved = self.server.kept_files()
        self.assertLessEqual(len(saved[os.path.join("profile", "prefs.js")]), 16 * 1024 * 1024)
        self.assertEqual((200, 0), self.server.answer("nsIPref.getPrefType",
                                                      ["vemto.test.big.%02d" % len(kept)]))
        self.server.restart()
        for i, name in enumerate(kept):
            self.assertEqual((200, "%02d" % i * 500000), self.server.answer("nsIPref.getCharPref",
                                                                            [name]))
        self.assertEqual(200, self.server.call("uiIProxy.GetIsEnable", [])[0])
        for name in kept:
            self.assertEqual(204, self.server.call("nsIPref.clearUserPref", [name])[0])

    def test_an_audio_area_without_output_is_mended_by_a_valid_call(self):
        path = os.path.join(self.server.platform(), "audio.json")
        with open(path, encoding="utf-8") as f:
            document = json.load(f)
        for adapter in document["adapters"]:
            adapter["enabled"] = False
        with open(path, "w", encoding="utf-8") as f:
            json.dump(document, f)
        self.assertEqual(500, self.server.call("uiIAudio.GetAudioSettings", [])[0])
        status, body = self.server.call("uiIAudio.SetAudioSettings", [True, False, 30, 30, "HDMI"])
        self.assertEqual(204, status, body)
        self.assertEqual((200, [True, False, 30, 30, "HDMI"]),
                         self.server.answer("uiIAudio.GetAudioSettings", []))


if __name__ == "__main__":
    run_tests()
