"""Two changes of one preference at once are each whole, and each answer
tells what is kept.

The rows come from the setter table: every `Set*` of the settings
interfaces (their IDL, valid arguments from settings_calls.VALID) that
changes preferences, its names found by calling it and reading prefs.js.
Each such setter S is paired with itself (a client's retry) and with the
remote preference service's setter of one of its names (P, another value of
the same type), in both orders. The first change of a pair is held at its
k-th durable step, k = 1, 2, ... (the writer's seam, "<k> wait"), the second
is called meanwhile, and the held step is then made to fail (EIO) or let go
(a slow disk). After both answers, prefs.js and the values in force are
what the 2xx answers made, in their order, and nothing of an error answer
(the shared name read back in force each round, every readable name after
a kill and a start). The first k the first change does not
reach ends the pair's rows. A setter whose names cannot be set up as a pair
fails the test; the counts are printed.

Then the undo's own step failing: the folder's flush and the put-back of
the old file both fail, and what is in force is what the next start reads."""
import json
import os
import sys
import threading
import unittest

import settings_calls
from devicesettings_support import InProcessRpc, logs_in
from held_steps import BROKEN_DISK, Call, HeldSteps, file_prefs, wait_until
from settings_calls import INITIAL_PREFS, PASSWORD, VALID
from vemtohost import DigestRpcHost, run_tests

HOST, NETSERVER, HTTPENGINE, DEVICESETTINGS, IDL_TOOLS, PUBLIC_IDL, SETTINGS_IDL = sys.argv[1:8]

# Setters left out, and why.
NOT_PAIRED = {
    "uiIAuthentication.SetUserAccess":
        "its names are the server's credentials, which no remote verb may set",
}


class HeldHost(InProcessRpc, HeldSteps, DigestRpcHost):
    """A settings host whose durable steps a test can hold, fail or let go."""

    def __init__(self, control):
        self.control = control
        self.disarm()
        super().__init__(HOST, (NETSERVER, HTTPENGINE, DEVICESETTINGS), PASSWORD, "settings",
                         prefs=INITIAL_PREFS,
                         env=dict(os.environ, VEMTO_TEST_DURABLE_FAULTS=control))
        settings_calls.write_stand_ins(os.path.join(self.tmp.name, "platform"))

    def prefs(self):
        return file_prefs(os.path.join(self.tmp.name, "profile", "prefs.js"))


def comparable(values):
    """`values` with each enciphered password as whether one is kept: the
    cipher's text differs at every write of one password."""
    return {name: "(enciphered)" if value and values.get(name + "-crypted") else value
            for name, value in values.items()}


def other_value(value):
    if isinstance(value, bool):
        return not value
    if isinstance(value, int):
        return value + 1
    return value + "-other"


def pref_setter(value):
    if isinstance(value, bool):
        return "nsIPref.setBoolPref"
    if isinstance(value, int):
        return "nsIPref.setIntPref"
    return "nsIPref.setCharPref"


class PairsOfChanges(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.faults = os.path.join(os.environ.get("TMPDIR", "/tmp"),
                                  "pairs-faults-%d" % os.getpid())
        cls.server = HeldHost(cls.faults)
        cls.server.__enter__()

    @classmethod
    def tearDownClass(cls):
        try:
            cls.server.__exit__(None, None, None)
        finally:
            if os.path.exists(cls.faults):
                os.unlink(cls.faults)

    def clear(self, names):
        for name in names:
            status, body = self.server.call("nsIPref.clearUserPref", [name])
            self.assertEqual(204, status, "%s: %s" % (name, body))

    def settable(self, name, value):
        """Whether the remote preference service sets `name` (some names
        only the settings areas may change)."""
        status, body = self.server.call(pref_setter(value), [name, other_value(value)])
        self.assertIn(status, (204, 403), "%s: %s" % (name, body))
        return status == 204

    def setter_rows(self):
        """(target, args, {name: value it keeps}) of every setter that
        changes preferences."""
        rows, skipped = [], []
        for target, params in settings_calls.settings_setters(IDL_TOOLS, PUBLIC_IDL,
                                                              SETTINGS_IDL):
            if (target.startswith(settings_calls.AREA_OBJECT_SETTERS)
                    or target in settings_calls.KEEPS_NOTHING or target in NOT_PAIRED):
                continue
            args = [VALID[target][name] for name, _ in params]
            before = self.server.prefs()
            status, body = self.server.call(target, args)
            self.assertIn(status, (200, 204), "%s: %s" % (target, body))
            after = self.server.prefs()
            kept = {name: value for name, value in after.items() if before.get(name) != value}
            if kept:
                rows.append((target, args, kept))
            else:
                skipped.append(target)
        return rows, skipped

    def in_force(self, names, kinds):
        """{name: value or None} as the remote preference service reads it."""
        values = {}
        for name in names:
            status, body = self.server.call("nsIPref.prefHasUserValue", [name])
            self.assertEqual(200, status, body)
            if not json.loads(body):
                values[name] = None
                continue
            getter = pref_setter(kinds[name]).replace(".set", ".get")
            status, body = self.server.call(getter, [name])
            self.assertEqual(200, status, body)
            values[name] = json.loads(body)
        return values

    def check(self, expected, readable, kinds, what):
        """prefs.js holds `expected` (None: no user value), and so do the
        values in force of the `readable` names."""
        on_file = self.server.prefs()
        self.assertEqual(comparable(expected),
                         comparable({name: on_file.get(name) for name in expected}),
                         "prefs.js " + what)
        self.assertEqual({name: expected[name] for name in readable},
                         self.in_force(readable, kinds), "values in force " + what)

    def round(self, first, second, step, fault):
        """Holds `first` at `step`, calls `second`, lets go with `fault` (0:
        the step is made); the two answers, or None when `first` has fewer
        steps."""
        self.server.write_control("%d wait" % step)
        held = Call(self.server, first[:2])
        wait_until(lambda: self.server.held() or held.answer is not None, "the held step")
        if not self.server.held():
            held.join()
            self.server.disarm()
            return None
        other = Call(self.server, second[:2])
        self.server.write_control("go %d" % fault)
        return held.join(), other.join()

    def test_two_changes_of_one_name_at_once(self):
        rows, skipped = self.setter_rows()
        self.assertTrue(rows, "no setter changes a preference: the IDL was not read")
        counted = {}
        for target, args, kept in rows:
            # A secret is not read back remotely (its type reads as none):
            # only prefs.js shows it.
            readable = [name for name in sorted(kept)
                        if self.server.call("nsIPref.getPrefType", [name]) != (200, "0")]
            shared = next((name for name in readable if self.settable(name, kept[name])), None)
            self.assertTrue(shared, "%s: no name of it can be set remotely" % target)
            setter = (target, args, dict(kept))
            by_verb = (pref_setter(kept[shared]), [shared, other_value(kept[shared])],
                       {shared: other_value(kept[shared])})
            for first, second in ((setter, setter), (setter, by_verb), (by_verb, setter)):
                pair = "%s then %s" % (first[0], second[0])
                with self.subTest(pair=pair):
                    rounds = 0
                    for step in range(1, 100):
                        outcome = None
                        for fault in (BROKEN_DISK, 0):
                            # The shared name cleared, so that either change
                            # changes it; the setter's other names hold its
                            # values already.
                            self.clear([shared])
                            base = dict(kept, **{shared: None})
                            outcome = self.round(first, second, step, fault)
                            if outcome is None:
                                break
                            rounds += 1
                            expected = dict(base)
                            for change, (status, body) in zip((first, second), outcome):
                                if status in (200, 204):
                                    expected.update(change[2])
                                else:
                                    self.assertEqual(500, status, "%s: %s" % (change[0], body))
                            self.assertIn(outcome[1][0], (200, 204),
                                          "%s, step %d: the second change %s"
                                          % (pair, step, outcome[1][1]))
                            if fault:
                                self.assertEqual(500, outcome[0][0],
                                                 "%s, step %d: %s" % (pair, step, outcome[0][1]))
                            else:
                                self.assertIn(outcome[0][0], (200, 204), outcome[0][1])
                            what = "after %s, step %d, %s" % (
                                pair, step, "failed" if fault else "slowed")
                            self.check(expected, [shared], kept, what)
                            if step == 1 and fault:
                                self.server.restart()
                                self.check(expected, readable, kept, what + ", a kill and a start")
                        if outcome is None:
                            break
                    else:
                        self.fail("%s never got past its held steps" % pair)
                    self.assertGreater(rounds, 0, "%s: the first change was never held" % pair)
                    counted[pair] = rounds
        print("\n%d pairs held at every step (%d rounds); setters without preferences: %s;"
              " left out: %s\n%s"
              % (len(counted), sum(counted.values()), ", ".join(skipped) or "none",
                 ", ".join(NOT_PAIRED),
                 "\n".join("  %s: %d" % row for row in counted.items())), file=sys.stderr)


class AnUndoThatFails(unittest.TestCase):
    """The folder's flush after the rename fails, and so does putting the
    old file back: the new file stays, and what is in force is what the
    next start reads (the getter answers the new values at once and after
    a kill), the answer 500 saying the change was not known kept; the same
    call again saves it and answers 204."""

    ROWS = ("uiINtp.SetServer", "uiIProxy.SetProxyHttp", "uiIAudio.SetAudioSettings")
    FLUSH_OF_THE_FOLDER = 6  # create, write, flush, keep the old file, rename, flush the folder

    def test_what_is_in_force_is_what_the_next_start_reads(self):
        setters = dict(settings_calls.settings_setters(IDL_TOOLS, PUBLIC_IDL, SETTINGS_IDL))
        faults = os.path.join(os.environ.get("TMPDIR", "/tmp"), "undo-faults-%d" % os.getpid())
        try:
            with HeldHost(faults) as server:
                # The password cipher makes its key at its first use, with
                # durable steps of its own: made here, so that the steps the
                # rows count are their saves alone.
                warm = "uiIProxy.SetProxyFtp"
                self.assertIn(server.call(warm, [VALID[warm][name] for name, _ in setters[warm]])[0],
                              (200, 204))
                for target in self.ROWS:
                    with self.subTest(target=target):
                        args = [VALID[target][name] for name, _ in setters[target]]
                        getter, shown = settings_calls.readback(target, args)
                        self.assertNotEqual((200, json.dumps(shown)), server.call(getter, []))
                        server.write_control("%d 5 2" % self.FLUSH_OF_THE_FOLDER)
                        status, body = server.call(target, args)
                        self.assertEqual(500, status, body)
                        answer = server.call(getter, [])
                        self.assertEqual(200, answer[0], answer)
                        self.assertTrue(settings_calls.answers_match(
                            target, shown, json.loads(answer[1])), answer)
                        server.restart()
                        answer = server.call(getter, [])
                        self.assertTrue(settings_calls.answers_match(
                            target, shown, json.loads(answer[1])), answer)
                        self.assertIn(server.call(target, args)[0], (200, 204))
        finally:
            if os.path.exists(faults):
                os.unlink(faults)


class APairInForceOnlyOnceKept(unittest.TestCase):
    """A change of the server's credentials held at its save: meanwhile only
    the pair in force logs in; after its failure (500) still that pair
    alone, after a save let go (2xx) the new pair alone, and so after a
    kill and a start."""

    NEW = ("admin2", "Newpw-123")

    def only(self, server, pair, what):
        old = (server.USER, server.password)
        for candidate in (old, self.NEW, (old[0], self.NEW[1]), (self.NEW[0], old[1])):
            expected = 200 if candidate == pair else 401
            self.assertEqual(expected, logs_in(server, *candidate), "%s: %s" % (what, candidate))

    def test_only_the_pair_in_force_logs_in(self):
        faults = os.path.join(os.environ.get("TMPDIR", "/tmp"), "pair-faults-%d" % os.getpid())
        try:
            with HeldHost(faults) as server:
                # The cipher makes its key at its first use, with durable
                # steps of its own: made here, so that the first step held
                # is the change's save.
                target = "uiIAuthentication.SetUserAccess"
                self.assertIn(server.call(target, [server.USER, PASSWORD])[0], (200, 204))
                for fault in (BROKEN_DISK, 0):
                    with self.subTest(fault=fault):
                        old = (server.USER, server.password)
                        server.write_control("1 wait")
                        change = Call(server, (target, list(self.NEW)))
                        wait_until(server.held, "the change's save held")
                        self.only(server, old, "while the save is held")
                        server.write_control("go %d" % fault)
                        status = change.join()[0]
                        if fault:
                            self.assertEqual(500, status)
                            self.only(server, old, "after the failed save")
                            continue
                        self.assertIn(status, (200, 204))
                        self.only(server, self.NEW, "after the kept save")
                        server.restart()
                        self.only(server, self.NEW, "after a kill and a start")
                        server.USER, server.password = self.NEW
        finally:
            if os.path.exists(faults):
                os.unlink(faults)

    def test_a_getter_answers_one_change_whole(self):
        """Reads of a getter beside a writer that alternates two whole sets
        of its values: each answer is one set, never a mix of two."""
        target = "uiIProxy.SetProxyHttp"
        sets = [[True, "h%d.example" % n, 1000 + n, "u%d" % n, ""] for n in (1, 2)]
        faults = os.path.join(os.environ.get("TMPDIR", "/tmp"), "mix-faults-%d" % os.getpid())
        try:
            with HeldHost(faults) as server:
                getter, first = settings_calls.readback(target, sets[0])
                self.assertIn(server.call(target, sets[0])[0], (200, 204))
                whole = [first, settings_calls.readback(target, sets[1])[1]]
                writes = []
                writer = threading.Thread(
                    target=lambda: writes.extend(server.call(target, sets[i % 2])[0]
                                                 for i in range(1, 21)), daemon=True)
                writer.start()
                answers = []
                while writer.is_alive() or not answers:
                    status, body = server.call(getter, [])
                    self.assertEqual(200, status, body)
                    answers.append(json.loads(body))
                writer.join()
                self.assertTrue(all(status in (200, 204) for status in writes), writes)
                mixes = [answer for answer in answers if answer not in whole]
                self.assertEqual([], mixes, "of %d reads" % len(answers))
        finally:
            if os.path.exists(faults):
                os.unlink(faults)


if __name__ == "__main__":
    run_tests(verbosity=2)
