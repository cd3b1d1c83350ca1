"""The two-process host: vemto-host --with-web-server-process starts the
web-server process (process type 2) and links to it. A probe module in both
processes writes preferences, sends topics and calls a proxy; the server
runs in the process the preferences choose; either process gone is handled;
the keeper is the server's one owner and always brings its process back."""
import os
import re
import shutil
import signal
import sys
import tempfile
import time
import unittest

from vemtohost import (LISTENER_BOUND, DigestRpcHost, HostProcess, RunTreeHost, SANITIZER_REPORT,
                       Strace, listener_pid, listener_pids, record_lines, wait_for)

HOST, DIST, PROBE, RADIOHUB = (os.path.abspath(path) for path in sys.argv[1:5])
COMPONENTS = os.path.join(DIST, "components")
SERVER_MODULES = [os.path.join(COMPONENTS, name)
                  for name in ("liblogservice.so", "libnetserver.so", "libhttpengine.so")]
TWO_PROCESSES = ("--with-web-server-process",)
# The web-server process's main thread starts its channel's reader, then the
# thread that waits for signals: its second thread start, tried 24 times.
SIGNAL_THREAD_START, SIGNAL_THREAD_TRIES = 2, 24
NO_SIGNAL_THREAD = "no thread to wait for signals (Resource temporarily unavailable); "


def gone(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return True
    return False


class ProbeHost:
    """Both processes with only the probe module, on a temporary device root
    where each records what it sees (`player()`, `web_server()`)."""

    def __init__(self):
        self.tmp = tempfile.TemporaryDirectory()  # pylint: disable=consider-using-with
        root = self.tmp.name
        for folder in ("profile", "components"):
            os.makedirs(os.path.join(root, folder))
        os.symlink(PROBE, os.path.join(root, "components", os.path.basename(PROBE)))
        self.host = HostProcess(HOST, os.path.join(root, "profile"), root,
                                os.path.join(root, "components"), args=TWO_PROCESSES)

    def path(self, name):
        return os.path.join(self.tmp.name, name)

    def player(self):
        return record_lines(self.path("ipcprobe-0.txt"))

    def web_server(self):
        return record_lines(self.path("ipcprobe-2.txt"))

    def __enter__(self):
        self.host.__enter__()
        return self

    def __exit__(self, *exc):
        self.host.__exit__(*exc)
        self.tmp.cleanup()


def in_order(lines, expected):
    """True when `expected` occur in `lines` in this order (others between)."""
    rest = iter(lines)
    return all(any(line == want for line in rest) for want in expected)


class PreferencesTopicsAndCalls(unittest.TestCase):
    def test_both_processes_see_each_others_writes_topics_and_calls(self):
        with ProbeHost() as probe:
            self.assertTrue(wait_for(lambda: "topic ipcprobe.topic child-done" in probe.player()),
                            probe.host.output())
            self.assertTrue(wait_for(lambda: "pref ipcprobe.c.n=7" in probe.web_server()),
                            probe.host.output())
            player, child = probe.player(), probe.web_server()
            changes = ["pref ipcprobe.p.a=1", "pref ipcprobe.p.b=2", "pref ipcprobe.p.c=3"]
            topics = ["topic ipcprobe.topic caf\u00e9 \u2713", "topic ipcprobe.topic ",
                      "topic ipcprobe.topic (null)"]
            for lines in (player, child):
                # One notification per real change, in write order.
                self.assertEqual(changes, [l for l in lines if l.startswith("pref ipcprobe.p.")])
            self.assertTrue(in_order(child, topics), child)
            # The web-server process's write made while the player waited in
            # the proxy call: the call completed and the player reads it at once.
            self.assertTrue(in_order(player, [
                "proxy 0x00000000", "after-call 0x00000000 w\u00e4hrend",
                "getdata 0x00000000 child:w\u00e4hrend", "tostring 0x00000000 child"]), player)
            self.assertIn("pref ipcprobe.duringCall=w\u00e4hrend", child)
            # The web-server process reads its own writes back; types still hold.
            self.assertTrue(in_order(child, ["readback x1 7", "mismatch 0x8000ffff",
                                             "save 0x00000000"]), child)
            self.assertTrue(in_order(player, ["topic ipcprobe.topic \u00fc",
                                              "topic ipcprobe.topic ",
                                              "topic ipcprobe.topic (null)",
                                              "topic ipcprobe.topic child-done"]), player)
            self.assertEqual(1, player.count("pref ipcprobe.c.x=x1"))
            self.assertIn("pref ipcprobe.c.n=7", player)
            # The host's own topic stays where it was sent.
            self.assertIn("topic xpcom-shutdown from-child", child)
            self.assertNotIn("topic xpcom-shutdown from-child", player)
            self.assertEqual(0, probe.host.stop(), probe.host.output())
            with open(probe.path("profile/prefs.js"), encoding="utf-8") as f:
                saved = f.read()
            self.assertIn('user_pref("ipcprobe.c.x", "x1");', saved)
            errors = probe.host.err.text()
        self.assertNotRegex(errors, SANITIZER_REPORT)
        self.assertEqual(2, errors.count("signal 15, shutting down"), errors)


class EitherProcessGone(unittest.TestCase):
    def test_player_outlives_a_killed_web_server_process(self):
        with ProbeHost() as probe:
            self.assertTrue(wait_for(lambda: "topic ipcprobe.topic child-done" in probe.player()),
                            probe.host.output())
            [child] = probe.host.children()
            os.kill(child, signal.SIGKILL)
            self.assertTrue(wait_for(lambda: "has gone" in probe.host.err.text()),
                            probe.host.output())
            with open(probe.path("ipcprobe-call-now"), "w", encoding="ascii"):
                pass
            self.assertTrue(wait_for(lambda: any(l.startswith("late-call")
                                                 for l in probe.player())), probe.host.output())
            [late] = [l for l in probe.player() if l.startswith("late-call")]
            # NS_ERROR_NOT_AVAILABLE while no web-server process runs, well
            # before the 5 s an unanswered call waits; answered by the one
            # started again once it is there.
            match = re.fullmatch(r"late-call (0x80040111|0x00000000) (\d+)ms", late)
            self.assertTrue(match, late)
            self.assertLess(int(match.group(2)), 4000)
            self.assertTrue(probe.host.running())
            self.assertEqual(0, probe.host.stop(), probe.host.output())
            self.assertNotRegex(probe.host.err.text(), SANITIZER_REPORT)

    def test_a_killed_player_leaves_no_web_server_process(self):
        with ProbeHost() as probe:
            self.assertTrue(wait_for(lambda: "started" in probe.web_server()),
                            probe.host.output())
            [child] = probe.host.children()
            probe.host.proc.kill()
            probe.host.proc.wait()
            self.assertTrue(wait_for(lambda: gone(child)), "web-server process still there")


def command_line(pid):
    """What process `pid` runs, for failure messages."""
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            return f.read().replace(b"\0", b" ").decode(errors="replace")
    except (OSError, TypeError):
        return "(gone)"


class ServerProcess(unittest.TestCase):
    def run_server(self, in_web_server_process):
        host = RunTreeHost(HOST, SERVER_MODULES, {
            "vemto.webserver.autostart": True,
            "vemto.ipc.nsIWebserver.enable": in_web_server_process,
        }, args=TWO_PROCESSES)
        with host:
            [child] = host.host.children()
            owner = listener_pid(host.port)
            self.assertEqual(child if in_web_server_process else host.host.proc.pid, owner,
                             "player %d, child %d, owner %s\n%s" % (
                                 host.host.proc.pid, child, command_line(owner),
                                 host.host.output()))
        self.assertEqual(0, host.host.returncode, host.host.output())
        self.assertTrue(gone(child))

    def test_the_server_runs_in_the_web_server_process_when_the_preference_says_so(self):
        self.run_server(True)

    def test_the_server_runs_in_the_player_otherwise(self):
        self.run_server(False)

    def test_a_web_server_process_that_ends_unasked_is_started_again(self):
        host = RunTreeHost(HOST, SERVER_MODULES, {
            "vemto.webserver.autostart": True,
            "vemto.ipc.nsIWebserver.enable": True,
        }, args=TWO_PROCESSES, env=dict(os.environ, ASAN_OPTIONS=":".join(filter(None, (
            os.environ.get("ASAN_OPTIONS"), "handle_segv=0")))))
        # A SIGSEGV sent is no fault of the program: the sanitizer's handler
        # would report one.
        with host:
            for sig in (signal.SIGSEGV, signal.SIGABRT, signal.SIGKILL):
                with self.subTest(signal=sig):
                    [child] = host.host.children()
                    os.kill(child, sig)
                    # Reaped and replaced: the listener is the new process's.
                    self.assertTrue(wait_for(
                        lambda: host.host.children() not in ([], [child]) and
                        listener_pid(host.port) in host.host.children(), LISTENER_BOUND),
                        host.host.output())
            [child] = host.host.children()
        self.assertEqual(0, host.host.returncode, host.host.output())
        self.assertTrue(gone(child), "the player's stop ends it as before")
        self.assertEqual(3, host.host.err.text().count("started again in"), host.host.output())

    def test_a_web_server_process_whose_signal_thread_cannot_start(self):
        # strace fails the start of the web-server process's signal thread
        # (EAGAIN, as at the thread limit): every time, the process stops in
        # order and the player starts it again; once, it is tried again and
        # the process runs on. The player is traced, so that the process it
        # starts in place of a killed one is traced from its start.
        host = RunTreeHost(HOST, SERVER_MODULES, {
            "vemto.webserver.autostart": True,
            "vemto.ipc.nsIWebserver.enable": True,
        }, args=TWO_PROCESSES)
        last = SIGNAL_THREAD_START + SIGNAL_THREAD_TRIES - 1
        with host:
            trace = os.path.join(host.tmp.name, "strace.out")
            for when, retried, stopped in (("%d..%d" % (SIGNAL_THREAD_START, last),
                                            SIGNAL_THREAD_TRIES - 1, 1),
                                           (str(SIGNAL_THREAD_START), SIGNAL_THREAD_TRIES, 1)):
                with self.subTest(when=when):
                    [child] = host.host.children()
                    with Strace(host.host.proc.pid, trace, "clone3",
                                inject="clone3:error=EAGAIN:when=" + when):
                        os.kill(child, signal.SIGKILL)
                        # Untraced once its tries are over or one has worked.
                        self.assertTrue(wait_for(
                            lambda: host.host.err.text().count(NO_SIGNAL_THREAD) ==
                            retried + stopped, LISTENER_BOUND), host.host.output())
                    errors = host.host.err.text()
                    traced = re.findall(r"web-server process (\d+) started", errors)[-1]
                    with open(trace, encoding="utf-8") as f:
                        failed = {line.split()[0] for line in f if "(INJECTED)" in line}
                    self.assertEqual({traced}, failed, "only the traced process's main thread")
                    self.assertEqual(retried, errors.count(NO_SIGNAL_THREAD + "trying again"))
                    self.assertEqual(stopped, errors.count(NO_SIGNAL_THREAD + "shutting down"))
                    self.assertTrue(wait_for(
                        lambda: host.host.children() not in ([], [child]) and
                        listener_pid(host.port) in host.host.children(), LISTENER_BOUND),
                        host.host.output())
            [child] = host.host.children()
        errors = host.host.err.text()
        self.assertEqual(0, host.host.returncode, host.host.output())
        self.assertTrue(gone(child), "the player's stop ends it as before")
        # The process without a signal thread stopped in order.
        self.assertEqual(1, len(re.findall(r"web-server process \d+ exited with 1", errors)),
                         errors)
        self.assertEqual(3, errors.count("started again in"), errors)


def served_by_web_server_process(server, old=()):
    """Whether the host's port has listeners, each owned by one of its
    web-server processes, none by the player or one of `old`."""
    owners = listener_pids(server.port)
    children = server.host.children()
    return bool(owners) and all(pid in children and pid not in old for pid in owners)


def hub_host():
    """The server and the radio hub in the web-server process, not started,
    with Digest credentials on its RPC path, its temporary files in its
    folder."""
    server = DigestRpcHost(HOST, SERVER_MODULES + [RADIOHUB], "pw", "hub", {
        "vemto.webserver.autostart": True,
        "vemto.ipc.nsIWebserver.enable": True,
    }, args=TWO_PROCESSES)
    tmpd = os.path.join(server.tmp.name, "tmpd")
    os.makedirs(tmpd)
    server.host.env = dict(os.environ, TMPDIR=tmpd)
    return server


def registry_answers(test, server):
    """Asserts that the hub's registry, which lives in the web-server
    process only, answers: its devices are listed in maintenance mode."""
    test.assertEqual(204, server.call("nsIRadioHub.maintenanceMode", [True])[0])
    status, body = server.call("nsIRadioHub.getPairedDevices_tavrin", [])
    test.assertEqual(200, status, body)


class OneOwner(unittest.TestCase):
    """The web-server process killed just after it appears, before it could
    say it is ready, or every one killed as it appears until the player's
    start has gone on without one: the player never runs a server of its
    own beside the keeper's process, and once that is up, the listener is
    that process's and the radio hub's registry (which lives there only)
    answers."""

    def test_web_server_processes_killed_before_they_are_ready(self):
        for delay, until_start_goes_on in ((0, False), (0.02, False), (0.05, False),
                                           (0.1, False), (0, True)):
            with self.subTest(delay=delay, until_start_goes_on=until_start_goes_on):
                server = hub_host()
                killed = set()

                def kill_new():
                    """Kills the processes not killed yet; whether the
                    player's start went on without one."""
                    for pid in server.host.children():
                        if pid not in killed:
                            time.sleep(delay)  # the moment of the fault, not a wait for a state
                            os.kill(pid, signal.SIGKILL)
                            killed.add(pid)
                    return killed and (not until_start_goes_on or
                                       "going on" in server.host.err.text())

                with server.host:
                    self.assertTrue(wait_for(kill_new, LISTENER_BOUND, step=0.001),
                                    server.host.output())
                    self.assertTrue(wait_for(lambda: served_by_web_server_process(
                        server, killed), LISTENER_BOUND), server.host.output())
                    registry_answers(self, server)
                    self.assertTrue(served_by_web_server_process(server, killed))
                    self.assertEqual(0, server.host.stop(), server.host.output())
                server.tmp.cleanup()
                self.assertNotRegex(server.host.err.text(), SANITIZER_REPORT)


class MoveBackKill(unittest.TestCase):
    def test_a_web_server_process_killed_at_its_starts_move_back(self):
        """A device folder left staged by a removal cut short is moved back
        by the web-server process's start: the process killed at that very
        step (strace: a rename out of the staging folder, which the start
        names by its descriptor), the next one's start finishes it and
        serves."""
        server = hub_host()
        profile_root = os.path.join(server.tmp.name, "usr/tarsilo/profile/ux2100")
        staging = os.path.join(profile_root, ".removing")
        staged = os.path.join(staging, "tavrin.06415678")
        os.makedirs(staged)
        os.makedirs(os.path.join(profile_root, "tavrin"), mode=0o700)
        killed = []
        with server.host:
            self.assertTrue(wait_for(server.host.children, step=0.001), server.host.output())
            # Held before it reaches the step, while strace attaches.
            [first] = server.host.children()
            os.kill(first, signal.SIGSTOP)
            killed.append(first)
            trace = os.path.join(server.tmp.name, "strace.out")
            renames = "rename,renameat,renameat2"
            with Strace(server.host.proc.pid, trace, renames,
                        inject=renames + ":signal=SIGKILL", path=staging):
                os.kill(first, signal.SIGKILL)
                self.assertTrue(wait_for(lambda: server.host.err.text().count(
                    "ended by signal 9") >= 2, LISTENER_BOUND), server.host.output())
            with open(trace, encoding="utf-8") as f:
                self.assertIn("+++ killed by SIGKILL +++", f.read())
            killed += [int(pid) for pid in re.findall(r"web-server process (\d+) ended by signal 9",
                                                      server.host.err.text())]
            self.assertTrue(wait_for(lambda: served_by_web_server_process(server, killed),
                                     LISTENER_BOUND), server.host.output())
            registry_answers(self, server)
            self.assertFalse(os.path.exists(staged), "moved back by the start that served")
            self.assertEqual(0, server.host.stop(), server.host.output())
        server.tmp.cleanup()
        self.assertNotRegex(server.host.err.text(), SANITIZER_REPORT)


def private_run_tree(root):
    """A run tree of its own under `root` whose bin/vemto-host is a copy of
    the built one (so that a test may replace it), the rest the build's."""
    os.makedirs(os.path.join(root, "bin"))
    for folder in ("lib", "defaults", "res"):
        if os.path.isdir(os.path.join(DIST, folder)):
            os.symlink(os.path.join(DIST, folder), os.path.join(root, folder))
    program = os.path.join(root, "bin", "vemto-host")
    shutil.copy2(HOST, program)
    return program


class Keeper(unittest.TestCase):
    """The keeper brings the web-server process back whatever stops it: the
    program file replaced by an update, forks failing, a process that
    answers nothing any more."""

    def host(self, program=HOST):
        return RunTreeHost(program, SERVER_MODULES, {
            "vemto.webserver.autostart": True,
            "vemto.ipc.nsIWebserver.enable": True,
        }, args=TWO_PROCESSES)

    def test_a_replaced_program_file_still_starts(self):
        with tempfile.TemporaryDirectory() as tree:
            program = private_run_tree(tree)
            with self.host(program) as server:
                [child] = server.host.children()
                # An update: a new copy renamed over the program's path.
                shutil.copy2(HOST, program + ".new")
                os.rename(program + ".new", program)
                self.assertTrue(os.readlink("/proc/%d/exe" % server.host.proc.pid)
                                .endswith(" (deleted)"))
                os.kill(child, signal.SIGKILL)
                self.assertTrue(wait_for(lambda: served_by_web_server_process(
                    server, (child,)), LISTENER_BOUND), server.host.output())
                self.assertNotIn("exited with 127", server.host.err.text())

    def test_failed_forks_are_failed_tries(self):
        failures = 3
        with self.host() as server:
            [child] = server.host.children()
            trace = os.path.join(server.tmp.name, "strace.out")
            with Strace(server.host.proc.pid, trace, "clone",
                        inject="clone:error=EAGAIN:when=1..%d" % failures):
                os.kill(child, signal.SIGKILL)
                self.assertTrue(wait_for(lambda: served_by_web_server_process(
                    server, (child,)), LISTENER_BOUND), server.host.output())
            errors = server.host.err.text()
            # After the kill, each failed fork doubles the pause, and each
            # try says two lines.
            pauses = [int(p) for p in re.findall(r"started again in (\d+) s", errors)]
            self.assertEqual([1, 2, 4, 8], pauses, errors)
            self.assertEqual(failures, errors.count("did not start; started again"), errors)
            self.assertEqual(failures, errors.count("cannot start the web-server process"), errors)

    def test_a_process_that_answers_nothing_is_ended_and_replaced(self):
        with self.host() as server:
            [child] = server.host.children()
            os.kill(child, signal.SIGSTOP)
            try:
                self.assertTrue(wait_for(lambda: served_by_web_server_process(
                    server, (child,)), LISTENER_BOUND), server.host.output())
                self.assertNotIn(child, server.host.children())
                self.assertIn("web-server process %d has not answered in" % child,
                              server.host.err.text())
            finally:
                if child in server.host.children():
                    os.kill(child, signal.SIGKILL)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
