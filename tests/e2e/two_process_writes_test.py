"""Preference writes through the web-server process of the two-process host
(vemto-host --with-web-server-process, the server in the web-server process,
JSON-RPC `nsIPref` calls with Digest credentials).

- The player stopped by SIGTERM, or killed, at a random moment while
  writes flow: the web-server process ends with 0 (told by the player, or
  reaped here once it is orphaned: this test adopts orphans), no sanitizer
  report, and every write answered 204 is in prefs.js (the one in flight
  may be there too).
- A change of several names held in the player at its save while the
  player is told to stop, then let go or failed: saved whole or not at all.
- A setter's change (the administrator's pair, the HTTP proxy, the display
  area, a preference branch deleted) while the player's save is held at a step and the web-server
  process is killed or the player stopped: the old value or the new one
  whole after a start (the administrator let in by one pair; the
  engine's proxy as the settings say).
- A save slower than the web-server process's wait: answered 503, and
  the change put back once the save is done; the player killed or stopped
  before it put the change back: a 503 never in force after the start, a
  retry answered 204 kept.
- The web-server process stopped and killed while the player holds its
  saved change for the word on it: put back and saved, the old value read
  by the process the keeper starts again.
- Writers that come while a withdrawal waits for the player's held save,
  more than the server's workers: answered 503 with nothing changed, and a
  reader answered meanwhile.
- A change of a value longer than a message whose save fails: put back
  whole in both processes.
- Values at the bound of a message between the processes: a remote write
  that fits is kept whole in both processes, one byte more is refused
  (400) and told in the log; values of any length in prefs.js are read
  whole in both processes, the long ones told in the log."""
import ctypes
import json
import os
import random
import re
import signal
import sys
import tempfile
import threading
import unittest

import requests
from requests.auth import HTTPDigestAuth

from vemtohost import (SANITIZER_REPORT, DigestRpcHost, loopback_session, run_tests, wait_for,
                       wait_for_listener)

HOST, DIST = (os.path.abspath(path) for path in sys.argv[1:3])
COMPONENTS = os.path.join(DIST, "components")
SERVER_MODULES = [os.path.join(COMPONENTS, name)
                  for name in ("liblogservice.so", "libnetserver.so", "libhttpengine.so")]
PASSWORD, REALM = "writes-pw", "writes"
IN_WEB_SERVER_PROCESS = "vemto.ipc.nsIWebserver.enable"
# Requests that carry values of a megabyte and more.
BIG_REQUESTS = {"vemto.webserver.httpd.max-request-size": 16 << 20}
# The bytes of one message between the processes; a remote write is one
# change: the message's type, the number, the change's kind, its empty name
# (a 4-byte length), no value (its kind) and its count of writes, then the
# write's kind, the name and the value (each with a 4-byte length), and the
# value's kind.
MESSAGE = 1 << 20
ROUNDS = 20  # of each way the player ends
WRITERS = 3
CALL_SECONDS = 60

# Orphans of this test's hosts (a killed player's web-server process) are
# handed to this process, which can then read how they ended.
PR_SET_CHILD_SUBREAPER = 36
ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)


def largest_value(name):
    """The longest value of `name` a write through the web-server process
    carries."""
    return MESSAGE - (1 + 4 + 1 + 4 + 1 + 4 + 1 + 4 + len(name) + 1 + 4)


class WritesHost(DigestRpcHost):
    """The two-process host with the server in the web-server process."""

    def __init__(self, prefs=None, env=None, modules=SERVER_MODULES):
        super().__init__(HOST, modules, PASSWORD, REALM,
                         prefs=dict({"vemto.webserver.autostart": True, IN_WEB_SERVER_PROCESS: True},
                                    **BIG_REQUESTS, **(prefs or {})),
                         args=("--with-web-server-process",), env=env)
        self.prefs_js = os.path.join(self.tmp.name, "profile", "prefs.js")

    def rpc(self, session, target, args):
        """(status, body) of one JSON-RPC call on `session`."""
        answer = session.post(self.url(self.PATH), auth=HTTPDigestAuth(self.USER, self.password),
                              headers={"Content-Type": "application/json+rpc"},
                              data=json.dumps({"target": target, "args": args}),
                              timeout=CALL_SECONDS)
        return answer.status_code, answer.text

    def saved(self):
        """The user values of prefs.js, by name."""
        with open(self.prefs_js, encoding="utf-8") as f:
            lines = re.findall(r'^user_pref\(("[^"]*"), (.*)\);$', f.read(), re.M)
        return {json.loads(name): json.loads(value) for name, value in lines}

    def start_again(self):
        """The host again on the same profile; waits for its listener."""
        self.host = self.host.again()
        self.host.__enter__()
        wait_for_listener(self.port, self.host)


def reap(pid, seconds=120.0):
    """The exit code of `pid` once it has ended and been handed to this
    process (negative: the signal that ended it); None when it never is."""
    code = []

    def ended():
        try:
            done, status = os.waitpid(pid, os.WNOHANG)
        except ChildProcessError:
            return False  # not handed over yet
        if done == pid:
            code.append(os.waitstatus_to_exitcode(status))
        return bool(code)
    return code[0] if wait_for(ended, seconds, step=0.05) else None


class Writer(threading.Thread):
    """Sets one preference to 1, 2, 3... until a call fails; `answered` is
    the last value answered 204."""

    def __init__(self, server, name, counter):
        super().__init__(daemon=True)
        self.server, self.name, self.counter = server, name, counter
        self.answered = 0
        self.failure = None

    def run(self):
        with loopback_session() as session:
            value = 0
            while True:
                value += 1
                try:
                    status, body = self.server.rpc(session, "nsIPref.setCharPref",
                                                   [self.name, str(value)])
                except requests.RequestException as error:
                    self.failure = repr(error)
                    return
                if status != 204:
                    self.failure = "%d %s" % (status, body)
                    return
                self.answered = value
                self.counter.release()


class PlayerEndsDuringWrites(unittest.TestCase):
    def test_the_web_server_process_ends_cleanly_and_answered_writes_are_kept(self):
        seed = random.randrange(1 << 32)
        print("\nseed %d" % seed, file=sys.stderr)
        rng = random.Random(seed)
        ends = [signal.SIGTERM] * ROUNDS + [signal.SIGKILL] * ROUNDS
        rng.shuffle(ends)
        kept = {}
        server = WritesHost()
        with server:
            for number, sig in enumerate(ends):
                with self.subTest(round=number, signal=sig.name):
                    if number:
                        server.start_again()
                    self.one_round(server, number, sig, rng.randint(1, 60), kept)
        print("%d rounds; %d writes kept" % (len(ends), sum(kept.values())), file=sys.stderr)

    def one_round(self, server, number, sig, after, kept):
        host = server.host
        [child] = host.children()
        counter = threading.Semaphore(0)
        writers = [Writer(server, "vemto.test.flood.r%d.w%d" % (number, w), counter)
                   for w in range(WRITERS)]
        for writer in writers:
            writer.start()
        # The moment: after a random count of answered writes.
        for _ in range(after):
            self.assertTrue(counter.acquire(timeout=CALL_SECONDS),
                            "writes stopped: %s\n%s" % ([w.failure for w in writers],
                                                        host.output()))
        host.proc.send_signal(sig)
        if sig == signal.SIGKILL:
            host.proc.wait()
            code = reap(child)
        else:
            self.assertEqual(0, host.proc.wait(timeout=120), host.output())
            code = None
        for writer in writers:
            writer.join(timeout=CALL_SECONDS * 2)
            self.assertFalse(writer.is_alive())
        host.__exit__(None, None, None)
        errors = host.err.text()
        if sig == signal.SIGKILL:
            self.assertEqual(0, code, errors)
        else:
            self.assertIn("web-server process %d exited with 0" % child, errors)
        self.assertNotRegex(errors, SANITIZER_REPORT)
        saved = server.saved()
        for writer in writers:
            kept[writer.name] = writer.answered
            if writer.answered:
                self.assertIn(writer.name, saved)
        for name, answered in kept.items():
            # The write in flight may have been made too.
            self.assertIn(int(saved.get(name, "0")), (answered, answered + 1), name)


class PlayerStopsDuringAChange(unittest.TestCase):
    """A change of several names (a branch deleted) held in the player at
    its save (the durable writer's seam, "1 wait") while the player is told
    to stop (SIGTERM), then let go or made to fail: the stop saves the
    change whole, or nothing of it, and nothing of one answered as failed."""

    BRANCH = "vemto.test.held."
    OLD = {BRANCH + "a": "old-a", BRANCH + "b": "old-b"}

    def test_the_players_stop_saves_a_change_whole_or_not_at_all(self):
        for fault in (0, 5):  # let go, EIO
            with self.subTest(fault=fault), tempfile.TemporaryDirectory() as faults:
                control = os.path.join(faults, "faults")
                with open(control, "w", encoding="ascii") as f:
                    f.write("0 5\n")
                server = WritesHost(self.OLD, env=dict(os.environ,
                                                       VEMTO_TEST_DURABLE_FAULTS=control))
                with server:
                    with open(control, "w", encoding="ascii") as f:
                        f.write("1 wait\n")
                    answer = []
                    call = threading.Thread(target=lambda: answer.append(self.delete(server)),
                                            daemon=True)
                    call.start()

                    def held():
                        with open(control, encoding="ascii") as f:
                            return f.read().startswith("0 waiting")
                    self.assertTrue(wait_for(held, CALL_SECONDS, step=0.01), "never held")
                    server.host.proc.send_signal(signal.SIGTERM)
                    with open(control, "w", encoding="ascii") as f:
                        f.write("go %d\n" % fault)
                    self.assertEqual(0, server.host.proc.wait(timeout=120), server.host.output())
                    call.join(CALL_SECONDS * 2)
                    self.assertFalse(call.is_alive())
                    server.host.__exit__(None, None, None)
                    self.assertNotRegex(server.host.err.text(), SANITIZER_REPORT)
                    saved = {name: value for name, value in server.saved().items()
                             if name.startswith(self.BRANCH)}
                    # Whole either way; kept only when answered so (a
                    # change the web-server process gave up on, as it
                    # stopped, is put back).
                    self.assertIn(saved, ({}, self.OLD), answer)
                    status = answer[0][0] if isinstance(answer[0], tuple) else None
                    if status in (200, 204):
                        self.assertEqual({}, saved, answer)
                    elif fault or status is not None:
                        self.assertEqual(self.OLD, saved, answer)

    def delete(self, server):
        with loopback_session() as session:
            try:
                return server.rpc(session, "nsIPref.deleteBranch", [self.BRANCH])
            except requests.RequestException as error:
                return repr(error)


class APutBackLongerThanAMessage(unittest.TestCase):
    """A value longer than a message, in prefs.js, changed remotely while
    the save fails (a full disk: 507): each verb's change is put back whole
    in both processes, and a start reads it back."""

    NAME = "vemto.test.long.value"
    LONG = "l" * (3 << 19) + "$"  # 1.5 MB

    def test_a_failed_change_of_a_long_value_is_put_back_whole(self):
        with tempfile.TemporaryDirectory() as faults:
            control = os.path.join(faults, "faults")
            with open(control, "w", encoding="ascii") as f:
                f.write("0 5\n")
            server = WritesHost({self.NAME: self.LONG},
                                env=dict(os.environ, VEMTO_TEST_DURABLE_FAULTS=control))
            with server:
                with loopback_session() as session:
                    for verb, args in (("nsIPref.setCharPref", [self.NAME, "short"]),
                                       ("nsIPref.clearUserPref", [self.NAME]),
                                       ("nsIPref.deleteBranch", [self.NAME])):
                        with self.subTest(verb=verb):
                            with open(control, "w", encoding="ascii") as f:
                                f.write("1 28\n")  # ENOSPC
                            self.assertEqual(507, server.rpc(session, verb, args)[0])
                            self.assertEqual((200, json.dumps(self.LONG)),
                                             server.rpc(session, "nsIPref.getCharPref",
                                                        [self.NAME]))
                server.restart()
                with loopback_session() as session:
                    self.assertEqual((200, json.dumps(self.LONG)),
                                     server.rpc(session, "nsIPref.getCharPref", [self.NAME]))


class ASaveSlowerThanTheWait(unittest.TestCase):
    """The player's save held past the web-server process's wait for its
    answer: the caller is told 503 (not kept) only once the player has put
    the change back (in both processes and in prefs.js), however late its
    save ends; a retry is a change again, answered once kept, also after a
    start. A lock is such a change too."""

    NAME = "vemto.test.slow"

    def held_past_the_wait(self, server, session, control, target, args):
        """The status of a call whose save the player holds until the
        web-server process has given up waiting for it."""
        with open(control, "w", encoding="ascii") as f:
            f.write("1 wait\n")
        answers = []
        caller = threading.Thread(target=lambda: answers.append(server.rpc(session, target, args)))
        caller.start()
        # The writer has given up waiting and asked for the withdrawal; the
        # player's save is still held.
        self.assertTrue(wait_for(lambda: "not answered" in server.host.output(), seconds=120),
                        server.host.output())
        self.assertEqual([], answers, "answered before the player put it back")
        # The change is saved late, then put back, then answered.
        with open(control, "w", encoding="ascii") as f:
            f.write("go 0\n")
        caller.join()
        return answers[0][0]

    def host(self, control):
        with open(control, "w", encoding="ascii") as f:
            f.write("0 5\n")
        return WritesHost({self.NAME: "old"},
                          env=dict(os.environ, VEMTO_TEST_DURABLE_FAULTS=control))

    def test_a_change_answered_not_kept_never_happens_afterwards(self):
        with tempfile.TemporaryDirectory() as faults:
            control = os.path.join(faults, "faults")
            server = self.host(control)
            with server:
                with loopback_session() as session:
                    self.assertEqual(503, self.held_past_the_wait(
                        server, session, control, "nsIPref.setCharPref", [self.NAME, "new"]))
                    self.assertEqual("old", server.saved()[self.NAME])
                    self.assertEqual((200, '"old"'),
                                     server.rpc(session, "nsIPref.getCharPref", [self.NAME]))
                    # The same value again is a change of its own.
                    self.assertEqual(204, server.rpc(session, "nsIPref.setCharPref",
                                                     [self.NAME, "new"])[0])
                    self.assertEqual("new", server.saved()[self.NAME])
                server.restart()
                with loopback_session() as session:
                    self.assertEqual((200, '"new"'),
                                     server.rpc(session, "nsIPref.getCharPref", [self.NAME]))

    def test_a_lock_is_answered_as_the_player_holds_it(self):
        with tempfile.TemporaryDirectory() as faults:
            control = os.path.join(faults, "faults")
            server = self.host(control)
            with server, loopback_session() as session:
                self.assertEqual(503, self.held_past_the_wait(
                    server, session, control, "nsIPref.lockPref", [self.NAME]))
                self.assertEqual((200, "false"),
                                 server.rpc(session, "nsIPref.prefIsLocked", [self.NAME]))
                self.assertEqual(204, server.rpc(session, "nsIPref.lockPref", [self.NAME])[0])
                self.assertEqual((200, "true"),
                                 server.rpc(session, "nsIPref.prefIsLocked", [self.NAME]))


class ALinkCutBeforeTheCommit(unittest.TestCase):
    """The player has saved the web-server process's change and holds it for
    that process's word when the process stops answering and is killed: the
    player puts the change back and saves it, never having shown it, and
    the process the keeper starts again reads the old value."""

    NAME = "vemto.test.cut"

    def test_a_change_never_committed_is_put_back_and_saved(self):
        with tempfile.TemporaryDirectory() as faults:
            control = os.path.join(faults, "faults")
            with open(control, "w", encoding="ascii") as f:
                f.write("0 5\n")
            server = WritesHost({self.NAME: "old"},
                                env=dict(os.environ, VEMTO_TEST_DURABLE_FAULTS=control))
            with server:
                [child] = server.host.children()
                with open(control, "w", encoding="ascii") as f:
                    f.write("1 wait\n")

                def call():
                    with loopback_session() as session:
                        try:
                            server.rpc(session, "nsIPref.setCharPref", [self.NAME, "new"])
                        except requests.RequestException:
                            pass  # the process is killed under it
                caller = threading.Thread(target=call, daemon=True)
                caller.start()

                def held():
                    with open(control, encoding="ascii") as f:
                        return f.read().startswith("0 waiting")
                self.assertTrue(wait_for(held, CALL_SECONDS, step=0.01), "never held")
                # No word on the change can come from here on.
                os.kill(child, signal.SIGSTOP)
                with open(control, "w", encoding="ascii") as f:
                    f.write("go 0\n")
                self.assertTrue(wait_for(lambda: server.saved().get(self.NAME) == "new",
                                         CALL_SECONDS, step=0.01), server.host.output())
                os.kill(child, signal.SIGKILL)
                self.assertTrue(wait_for(lambda: server.saved().get(self.NAME) == "old",
                                         CALL_SECONDS, step=0.01), server.host.output())
                caller.join(CALL_SECONDS)
                wait_for_listener(server.port, server.host)
                with loopback_session() as session:
                    self.assertEqual((200, '"old"'),
                                     server.rpc(session, "nsIPref.getCharPref", [self.NAME]))


class WritersBehindAWithdrawal(unittest.TestCase):
    """A withdrawal waits for the player's word however long its save
    takes, and holds the change lock meanwhile: the writers that come then,
    more of them than the server has workers, are each answered 503 with
    nothing changed once they could not begin within the web-server
    process's wait, and a reader gets in meanwhile; the save held all
    along. The change withdrawn is answered 503 once the player put it
    back, and none of theirs is in prefs.js."""

    NAME = "vemto.test.behind"
    WORKERS = 2

    def test_writers_behind_a_withdrawal_are_answered_and_hold_no_reader_out(self):
        with tempfile.TemporaryDirectory() as faults:
            control = os.path.join(faults, "faults")
            with open(control, "w", encoding="ascii") as f:
                f.write("0 5\n")
            server = WritesHost({self.NAME: "old", "vemto.webserver.max-threads": self.WORKERS,
                                 "vemto.webserver.min-threads": 1},
                                env=dict(os.environ, VEMTO_TEST_DURABLE_FAULTS=control,
                                         VEMTO_TEST_CHANGE_BOUND_MS="1000"))
            with server:
                with open(control, "w", encoding="ascii") as f:
                    f.write("1 wait\n")
                answers = {}

                def call(key, target, args):
                    with loopback_session() as session:
                        try:
                            answers[key] = server.rpc(session, target, args)
                        except requests.RequestException as error:
                            answers[key] = repr(error)
                first = threading.Thread(target=call, daemon=True, args=(
                    "first", "nsIPref.setCharPref", [self.NAME, "new"]))
                first.start()
                self.assertTrue(wait_for(lambda: "not answered" in server.host.output(),
                                         seconds=120), server.host.output())
                writers = range(self.WORKERS + 1)
                callers = [threading.Thread(target=call, daemon=True, args=(
                    n, "nsIPref.setCharPref", ["%s.%d" % (self.NAME, n), "new"]))
                    for n in writers]
                callers.append(threading.Thread(target=call, daemon=True, args=(
                    "reader", "nsIPref.getCharPref", [self.NAME])))
                for caller in callers:
                    caller.start()
                for caller in callers:
                    caller.join(CALL_SECONDS * 2)
                with open(control, encoding="ascii") as f:
                    self.assertEqual("0 waiting\n", f.read(), "the player's save was let go")
                # The change under way reads as made until the player's word.
                self.assertIn(answers["reader"], ((200, '"old"'), (200, '"new"')), answers)
                self.assertEqual({n: 503 for n in writers},
                                 {n: answers.get(n, "unanswered")[0] for n in writers}, answers)
                with open(control, "w", encoding="ascii") as f:
                    f.write("go 0\n")
                first.join(CALL_SECONDS * 2)
                self.assertEqual(503, answers["first"][0], answers)
                saved = server.saved()
                self.assertEqual("old", saved[self.NAME])
                for n in writers:
                    self.assertNotIn("%s.%d" % (self.NAME, n), saved)


class AWithdrawalCutShort(unittest.TestCase):
    """The player's save held past the web-server process's wait (before
    its file is replaced, and after), a retry of the old value made
    meanwhile, and the player killed or stopped (SIGTERM, the save let go
    then) before it put the change back: whatever the callers were told
    holds after the start. A change answered 503 is not in force; a retry
    answered 204 is."""

    NAME = "vemto.test.cut"

    def one_round(self, end, step):
        with tempfile.TemporaryDirectory() as faults:
            control = os.path.join(faults, "faults")
            with open(control, "w", encoding="ascii") as f:
                f.write("0 5\n")
            # The web-server process waits a second for the change's answer.
            server = WritesHost({self.NAME: "old"},
                                env=dict(os.environ, VEMTO_TEST_DURABLE_FAULTS=control,
                                         VEMTO_TEST_CHANGE_BOUND_MS="1000"))
            with server:
                [child] = server.host.children()
                with open(control, "w", encoding="ascii") as f:
                    f.write("%d wait\n" % step)
                answers = {}

                def call(key, value):
                    with loopback_session() as session:
                        try:
                            answers[key] = server.rpc(session, "nsIPref.setCharPref",
                                                      [self.NAME, value])[0]
                        except requests.RequestException as error:
                            answers[key] = repr(error)
                change = threading.Thread(target=call, args=("change", "new"), daemon=True)
                change.start()
                self.assertTrue(wait_for(lambda: "not answered" in server.host.output(),
                                         seconds=120), server.host.output())
                retry = threading.Thread(target=call, args=("retry", "old"), daemon=True)
                retry.start()
                self.assertNotIn("change", answers, "answered before the player's word")
                if end == signal.SIGTERM:
                    server.host.proc.send_signal(signal.SIGTERM)
                    with open(control, "w", encoding="ascii") as f:
                        f.write("go 0\n")
                    self.assertEqual(0, server.host.proc.wait(timeout=120),
                                     server.host.output())
                else:
                    server.host.proc.send_signal(signal.SIGKILL)
                    server.host.proc.wait()
                    self.assertIsNotNone(reap(child))
                for caller in (change, retry):
                    caller.join(CALL_SECONDS * 2)
                    self.assertFalse(caller.is_alive())
                server.host.__exit__(None, None, None)
                self.assertNotRegex(server.host.err.text(), SANITIZER_REPORT)
                server.start_again()
                with loopback_session() as session:
                    status, body = server.rpc(session, "nsIPref.getCharPref", [self.NAME])
                self.assertEqual(200, status, body)
                in_force = json.loads(body)
                if answers["change"] == 503:
                    self.assertEqual("old", in_force, answers)
                if answers["retry"] == 204:
                    self.assertEqual("old", in_force, answers)
                return answers, in_force

    def test_a_lock_or_unlock_is_answered_as_the_player_holds_it(self):
        for verb, before in (("nsIPref.lockPref", False), ("nsIPref.unlockPref", True)):
            with self.subTest(verb=verb), tempfile.TemporaryDirectory() as faults:
                control = os.path.join(faults, "faults")
                with open(control, "w", encoding="ascii") as f:
                    f.write("0 5\n")
                server = WritesHost({self.NAME: "old"},
                                    env=dict(os.environ, VEMTO_TEST_DURABLE_FAULTS=control,
                                             VEMTO_TEST_CHANGE_BOUND_MS="1000"))
                with server, loopback_session() as session:
                    if before:
                        self.assertEqual(204, server.rpc(session, "nsIPref.lockPref",
                                                         [self.NAME])[0])
                    with open(control, "w", encoding="ascii") as f:
                        f.write("1 wait\n")
                    answer = []
                    caller = threading.Thread(
                        target=lambda: answer.append(server.rpc(session, verb, [self.NAME])[0]))
                    caller.start()
                    self.assertTrue(wait_for(lambda: "not answered" in server.host.output(),
                                             seconds=120), server.host.output())
                    with open(control, "w", encoding="ascii") as f:
                        f.write("go 0\n")
                    caller.join(CALL_SECONDS * 2)
                    self.assertFalse(caller.is_alive())
                    locked = server.rpc(session, "nsIPref.prefIsLocked", [self.NAME])
                    self.assertIn(answer[0], (204, 503))
                    self.assertEqual((200, json.dumps(before if answer[0] == 503 else not before)),
                                     locked, answer)

    def test_what_a_caller_was_told_holds_after_the_start(self):
        for end in (signal.SIGKILL, signal.SIGTERM):
            for step in (1, PREFS_STEPS):  # the file not yet replaced; replaced
                with self.subTest(end=end.name, step=step):
                    told, in_force = self.one_round(end, step)
                    print("%s at step %d: told %s, %r in force" % (end.name, step, told, in_force),
                          file=sys.stderr)


def answered(server, session, target, args=()):
    """The JSON value a call answers with 200, else its (status, body)."""
    status, body = server.rpc(session, target, list(args))
    return json.loads(body) if status == 200 else (status, body)


def pairs_letting_in(server, session, passwords):
    """The administrator's passwords of `passwords` the server takes."""
    let_in = []
    for password in passwords:
        server.password = password
        if server.rpc(session, "uiIAuthentication.GetUserAccess", [])[0] == 200:
            let_in.append(password)
    server.password = PASSWORD
    return let_in


def http_proxy(server, session):
    """The HTTP proxy as the settings tell it and as the engine applies it."""
    return (answered(server, session, "uiIProxy.GetProxyHttp"),
            answered(server, session, "nsIPref.getCharPref", ["network.proxy.http"]),
            answered(server, session, "nsIPref.getIntPref", ["network.proxy.http_port"]))


def char_prefs(names):
    """A reader of the values of `names` in force (None: no user value)."""
    def value(server, session, name):
        has = answered(server, session, "nsIPref.prefHasUserValue", [name])
        if has is True:
            return answered(server, session, "nsIPref.getCharPref", [name])
        return None if has is False else has
    return lambda server, session: [value(server, session, name) for name in names]


class SetterChange:
    """A setter's change from `old` (the prefs it starts from, read back as
    `before`) to `after`, as `read` tells what is in force. `steps`: the
    durable steps its save makes, each held in turn, or with `sampled` only
    that many of them picked at random (a save of prefs.js is the same
    steps whichever setter makes it: the first row holds every one)."""

    def __init__(self, target, args, old, read, before, after, steps, sampled=None):
        self.target, self.args, self.old = target, args, old
        self.read, self.before, self.after = read, before, after
        self.steps, self.sampled = steps, sampled

    def held_steps(self, rng):
        steps = range(1, self.steps + 1)
        return sorted(rng.sample(steps, self.sampled)) if self.sampled else list(steps)


NEW_PASSWORD = "kept-Pw0rd"
# The durable steps of a save of prefs.js, and of one that first makes the
# password cipher's key.
PREFS_STEPS = 6
CIPHER_KEY_AND_PREFS_STEPS = 2 * PREFS_STEPS
OLD_PROXY = {"vemto.network.proxy.http_enabled": True, "vemto.network.proxy.http": "old.example",
             "vemto.network.proxy.http_port": 3128, "vemto.network.proxy.http_login": "old",
             "network.proxy.http": "old.example", "network.proxy.http_port": 3128}
OLD_BRANCH = {"vemto.test.branch.a": "old-a", "vemto.test.branch.b": "old-b"}
OLD_AREA = {"vemto.player.display.left": 0, "vemto.player.display.top": 0,
            "vemto.player.display.width": 1920, "vemto.player.display.height": 1080}
SETTER_CHANGES = (
    SetterChange(
        "uiIAuthentication.SetUserAccess", [DigestRpcHost.USER, NEW_PASSWORD], {},
        lambda server, session: pairs_letting_in(server, session, (PASSWORD, NEW_PASSWORD)),
        [PASSWORD], [NEW_PASSWORD], CIPHER_KEY_AND_PREFS_STEPS),
    SetterChange(
        "uiIProxy.SetProxyHttp", [True, "new.example", 8080, "new", "new-pw"], OLD_PROXY,
        http_proxy,
        ([True, "old.example", 3128, "old", ""], "old.example", 3128),
        ([True, "new.example", 8080, "new", "********"], "new.example", 8080),
        CIPHER_KEY_AND_PREFS_STEPS, sampled=2),
    SetterChange(
        "uiIDisplay.SetDisplayArea", [10, 20, 1280, 720], OLD_AREA,
        lambda server, session: answered(server, session, "uiIDisplay.GetDisplayArea"),
        [0, 0, 1920, 1080], [10, 20, 1280, 720], PREFS_STEPS, sampled=2),
    SetterChange(
        "nsIPref.deleteBranch", ["vemto.test.branch."], OLD_BRANCH, char_prefs(OLD_BRANCH),
        list(OLD_BRANCH.values()), [None, None], PREFS_STEPS, sampled=2),
)


class AChangeWhileAProcessEnds(unittest.TestCase):
    """A setter's change (run in the web-server process) with the player's
    save held at a durable step (each in turn, or some at random) while the
    web-server process is killed, or the player stopped (SIGTERM): after a
    start the old value or the new one is in force whole (the administrator
    let in by exactly one of the old and the new pair; the engine's proxy
    as the proxy settings say)."""

    SETTINGS = os.path.join(COMPONENTS, "libdevicesettings.so")

    def test_after_a_start_the_old_or_the_new_value_is_in_force_whole(self):
        seed = random.randrange(1 << 32)
        print("\nseed %d" % seed, file=sys.stderr)
        rng = random.Random(seed)
        for change in SETTER_CHANGES:
            steps = {end: change.held_steps(rng)
                     for end in ("web-server process killed", "player stopped")}
            found = {"old": 0, "new": 0}
            for end, held in steps.items():
                for step in held:
                    with self.subTest(setter=change.target, end=end, step=step):
                        found[self.one_round(change, end, step)] += 1
            print("%s held at steps %s: %s" % (change.target, steps, found), file=sys.stderr)

    def one_round(self, change, end, step):
        """Which value, "old" or "new", is in force after the start."""
        with tempfile.TemporaryDirectory() as faults:
            control = os.path.join(faults, "faults")
            with open(control, "w", encoding="ascii") as f:
                f.write("0 5\n")
            server = WritesHost(change.old,
                                env=dict(os.environ, VEMTO_TEST_DURABLE_FAULTS=control),
                                modules=SERVER_MODULES + [self.SETTINGS])
            with server:
                [child] = server.host.children()
                with open(control, "w", encoding="ascii") as f:
                    f.write("%d wait\n" % step)
                answer = []

                def call():
                    with loopback_session() as session:
                        try:
                            answer.append(server.rpc(session, change.target, change.args))
                        except requests.RequestException as error:
                            answer.append(repr(error))
                caller = threading.Thread(target=call, daemon=True)
                caller.start()

                def held():
                    with open(control, encoding="ascii") as f:
                        return f.read().startswith("0 waiting") or bool(answer)
                self.assertTrue(wait_for(held, CALL_SECONDS, step=0.01), "never held")
                self.assertFalse(answer, "answered before its step %d was held" % step)
                if end == "player stopped":
                    server.host.proc.send_signal(signal.SIGTERM)
                else:
                    os.kill(child, signal.SIGKILL)
                with open(control, "w", encoding="ascii") as f:
                    f.write("go 0\n")
                caller.join(CALL_SECONDS * 2)
                self.assertFalse(caller.is_alive())
                if end == "player stopped":
                    self.assertEqual(0, server.host.proc.wait(timeout=120), server.host.output())
                    server.host.__exit__(None, None, None)
                    server.start_again()
                else:
                    server.restart()
                with loopback_session() as session:
                    in_force = change.read(server, session)
                self.assertIn(in_force, (change.before, change.after),
                              "%s at step %d: %s" % (end, step, answer))
                return "old" if in_force == change.before else "new"


class ValuesAtTheMessageBound(unittest.TestCase):
    def get(self, server, session, name):
        return server.rpc(session, "nsIPref.getCharPref", [name])

    def test_values_are_whole_in_both_processes_or_refused_and_told(self):
        sizes = {"vemto.test.file.fits": largest_value("vemto.test.file.fits"),
                 "vemto.test.file.over": largest_value("vemto.test.file.over") + 1,
                 "vemto.test.file.large": 2 << 20}
        # Each ends with a mark, so that a value cut short shows.
        files = {name: "f" * (size - 1) + "$" for name, size in sizes.items()}
        remote = "vemto.test.remote"
        fits, over = ("r" * (largest_value(remote) - 1) + "$", "r" * largest_value(remote) + "$")
        server = WritesHost(files)
        with server:
            with loopback_session() as session:
                for name, value in files.items():
                    self.assertEqual((200, json.dumps(value)), self.get(server, session, name),
                                     name)
                self.assertEqual(204, server.rpc(session, "nsIPref.setCharPref",
                                                 [remote, fits])[0])
                self.assertEqual((200, json.dumps(fits)), self.get(server, session, remote))
                status, _ = server.rpc(session, "nsIPref.setCharPref", [remote, over])
                self.assertEqual(400, status)
                self.assertEqual((200, json.dumps(fits)), self.get(server, session, remote))
            errors = server.host.err.text()
            self.assertRegex(errors, r"preference write of '%s' refused" % remote)
            self.assertRegex(errors, r"preference 'vemto.test.file.large' \(\d+ bytes\) is longer "
                                     r"than one message to the web-server process")
            self.assertEqual(0, server.host.stop(), server.host.output())
            server.host.__exit__(None, None, None)
            self.assertNotRegex(server.host.err.text(), SANITIZER_REPORT)
            # The player's store, as it saved it.
            saved = server.saved()
            self.assertEqual(fits, saved[remote])
            for name, value in files.items():
                self.assertEqual(value, saved[name])

            # The player's own reading, with the server there.
            with open(server.prefs_js, "a", encoding="utf-8") as f:
                f.write('user_pref("%s", false);\n' % IN_WEB_SERVER_PROCESS)
            server.start_again()
            with loopback_session() as session:
                for name, value in dict(files, **{remote: fits}).items():
                    self.assertEqual((200, json.dumps(value)), self.get(server, session, name),
                                     name)


if __name__ == "__main__":
    run_tests()
