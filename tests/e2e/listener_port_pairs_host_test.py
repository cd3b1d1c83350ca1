"""Two changes of the listeners' ports and switches through the remote door,
judged by what the next start opens: vemto-host with the server core and the
HTTP engine, a plain and a TLS listener on [::1], called over JSON-RPC with
Digest credentials.

The changes come from the server's preference table: each listener's row
that sets its port (moved onto the other listener's port now) or opens it
(switched on), and a reset and a deletion of each listener's branch. Every
ordered pair of them is sent from several starting points (each listener in
turn without an authenticator, open or closed, and both guarding). A small
model of the rule tells which answer must be a conflict (two enabled
listeners on one port in what the change leaves, whichever of them is open
now) or a refusal (no guarding listener left); after a pair that is taken,
the host is killed and started again: every listener the preferences enable
answers on its port in its own protocol, no two on one port, and the
administrator gets in with Digest credentials by curl and python requests
wherever a listener guards. One row of three changes more: a listener's
move after the other's branch was deleted meets the deleted branch's
defaults, which the next start reads again.

Each listener's default port is the other's port in the profile, as on a
device whose TLS listener was moved onto the plain one's default: a reset or
a deletion then moves a listener onto the other. The run tree's defaults
name fixed ports that other hosts may hold, so the host runs from a run tree
of the test's own (the binary linked, the defaults copied with ports this
test holds)."""
import concurrent.futures
import itertools
import json
import os
import shutil
import sys
import tempfile
import time
import unittest

import requests
import urllib3
from requests.auth import HTTPDigestAuth

import remote_prefs_host_test as remote
from remote_prefs_host_test import DIGEST, HTTP, HTTPS, PASSWORD, USER, AdministeredHost, curl
from remote_prefs_support import answered
from server_pref_table import table_rows
from vemtohost import (ANSWER_TIMEOUT, LISTENER_BOUND, SANITIZER_REPORT, connect,
                       loopback_session, read_prefs_file, release_port, reserve_port, wait_for,
                       write_user_prefs)

HOST = remote.HOST
TABLE = sys.argv[4]
LISTENERS = (HTTP, HTTPS)
SCHEME = {HTTP: "http", HTTPS: "https"}
# What each listener row of the table does to where the listener opens: the
# pairs take the rows that set its port or open it. A new row must be
# placed here, so that it joins the pairs or is said to be no part of them
# (the address stays [::1], the one a test may use; the guard is the
# starting points' part).
ROW_ROLES = {".port": "port", ".enabled": "switch", ".local-only": "address",
             ".authenticator": "guard"}
# The starting points: more of prefs.js over both listeners guarding.
BASES = {
    "both guard": {},
    "plain unguarded": {HTTP + ".authenticator": ""},
    "plain closed, unguarded": {HTTP + ".authenticator": "", HTTP + ".enabled": False},
    "TLS unguarded": {HTTPS + ".authenticator": ""},
    "TLS closed, unguarded": {HTTPS + ".authenticator": "", HTTPS + ".enabled": False},
}

urllib3.disable_warnings(urllib3.exceptions.InsecureRequestWarning)


def other(listener):
    return HTTPS if listener == HTTP else HTTP


def in_branch(name, branch):
    return name == branch or name.startswith(branch + ".")


# The model of the rule and of a start, over the listeners' preferences.

def opens(view, listener):
    """The port the listener opens with `view`, or None."""
    port = view.get(listener + ".port", 0)
    return port if view.get(listener + ".enabled", False) and 1 <= port <= 65535 else None


def guards(view, listener):
    return bool(view.get(listener + ".authenticator", ""))


def shares_a_port(view):
    ports = [opens(view, listener) for listener in LISTENERS]
    return ports[0] is not None and ports[0] == ports[1]


class Model:
    """The listeners' user values, the defaults of the running store (a
    deleted branch loses them until the next start) and of the files, and
    the listeners open now."""

    def __init__(self, user, defaults):
        self.user, self.defaults, self.files = dict(user), dict(defaults), dict(defaults)
        view = self.view()
        self.open = set()
        # A start gives a shared port to the listener that guards.
        for listener in sorted(LISTENERS, key=lambda name: not guards(view, name)):
            port = opens(view, listener)
            if port is not None and all(opens(view, o) != port for o in self.open):
                self.open.add(listener)

    def view(self, user=None, defaults=None):
        return dict(self.defaults if defaults is None else defaults,
                    **(self.user if user is None else user))

    def next_start(self):
        return self.view(defaults=self.files)

    def after(self, change):
        """(user values, running defaults) that `change` leaves."""
        verb, name, value = change
        user, defaults = dict(self.user), dict(self.defaults)
        if verb == "set":
            user[name] = value
        else:
            user = {n: v for n, v in user.items() if not in_branch(n, name)}
            if verb == "deleteBranch":
                defaults = {n: v for n, v in defaults.items() if not in_branch(n, name)}
        return user, defaults

    def answer(self, change):
        """What the remote door answers `change`: 204, 400 (no guarding
        listener would be left to the caller) or 409 (two listeners on one
        port)."""
        now = self.view()
        user, defaults = self.after(change)
        running = self.view(user, defaults)
        # The next start reads the defaults files again: a branch deleted
        # now or before has its defaults there.
        next_start = self.view(user, self.files)
        guarded_now = any(l in self.open and guards(now, l) for l in LISTENERS)
        guarded_running = any(l in self.open and running.get(l + ".enabled", False)
                              and guards(running, l) for l in LISTENERS)
        guarded_next = any(opens(next_start, l) is not None and guards(next_start, l)
                           for l in LISTENERS)
        if guarded_now and not (guarded_running and guarded_next):
            return 400
        # A pair held already, now or at the next start, is no reason to
        # refuse a change.
        if (shares_a_port(running) and not shares_a_port(now)) or (
                shares_a_port(next_start) and not shares_a_port(self.next_start())):
            return 409
        return 204

    def apply(self, change):
        self.user, self.defaults = self.after(change)
        running = self.view()
        self.open = {l for l in LISTENERS if opens(running, l) is not None}


def listener_changes(table):
    """(label, verb, name, value in the model's state) of every change of
    the pairs, from the table's listener rows."""
    changes = []
    for name, way_in in ((row[0], row[4]) for row in table):
        listener = next((l for l in LISTENERS if name.startswith(l + ".")), None)
        if listener is None or way_in != "Listener":
            continue
        role = ROW_ROLES.get(name[len(listener):])
        if role is None:
            raise AssertionError("a listener row of no known role: %s" % name)
        short = name[len("vemto.webserver.providers."):]
        if role == "port":
            changes.append(("%s onto %s's port" % (short, SCHEME[other(listener)]), "set", name,
                            lambda model, o=other(listener): model.next_start()[o + ".port"]))
        elif role == "switch":
            changes.append(("%s on" % short, "set", name, lambda model: True))
    for listener in LISTENERS:
        for verb in ("resetBranch", "deleteBranch"):
            changes.append(("%s %s" % (verb, SCHEME[listener]), verb, listener, None))
    return changes


def own_run_tree(folder, ports):
    """A run tree in `folder` for the host: its binary linked (or copied to
    another file system), its resources, and the defaults files with each
    listener's default port replaced by `ports`[listener]. Returns the
    host's path and the listeners' defaults."""
    dist = os.path.dirname(os.path.dirname(os.path.realpath(HOST)))
    os.makedirs(os.path.join(folder, "bin"))
    host = os.path.join(folder, "bin", os.path.basename(HOST))
    try:
        os.link(os.path.realpath(HOST), host)
    except OSError:
        shutil.copy2(os.path.realpath(HOST), host)
    for name in os.listdir(dist):
        if name not in ("bin", "defaults", "components"):
            os.symlink(os.path.join(dist, name), os.path.join(folder, name))
    source = os.path.join(dist, "defaults", "preferences")
    target = os.path.join(folder, "defaults", "preferences")
    os.makedirs(target)
    defaults = {}
    for name in os.listdir(source):
        values = read_prefs_file(os.path.join(source, name), verb="pref")
        with open(os.path.join(source, name), encoding="utf-8") as f:
            lines = f.readlines()
        for listener, port in ports.items():
            key = '"%s.port"' % listener
            lines = ["pref(%s, %d);\n" % (key, port) if key in line else line for line in lines]
            if listener + ".port" in values:
                values[listener + ".port"] = port
        with open(os.path.join(target, name), "w", encoding="utf-8") as f:
            f.writelines(lines)
        defaults.update({n: v for n, v in values.items()
                         if any(in_branch(n, l) for l in LISTENERS)})
    return host, defaults


def accepts(port):
    """Whether [::1]:port takes a connection."""
    sock = connect(port)
    if sock:
        sock.close()
    return sock is not None


def setter(value):
    return {bool: "setBoolPref", int: "setIntPref", str: "setCharPref"}[type(value)]


class PairJudge:
    """One host on one profile, the pairs sent to it from each starting
    point, and what went wrong."""

    def __init__(self, folder):
        self.server = AdministeredHost(tls_authenticator=DIGEST, host=HOST)
        self.ports = {HTTP: self.server.port, HTTPS: self.server.tls_port}
        # Each listener's default port is the other's.
        host, self.defaults = own_run_tree(folder, {l: self.ports[other(l)] for l in LISTENERS})
        self.server.host.command[self.server.host.command.index(HOST)] = host
        self.profile = os.path.dirname(self.server.prefs)
        self.common = read_prefs_file(self.server.prefs)
        self.session = loopback_session(HTTPDigestAuth(USER, PASSWORD))
        self.faults, self.judged = [], {}
        self.counts = {"starts": 0, "restored by a start": 0}

    def close(self):
        host = self.server.host
        if host.proc and host.running():
            host.stop()
        if host.proc:
            host.__exit__(None, None, None)
            if SANITIZER_REPORT.search(host.err.text()):
                self.faults.append(host.err.text())
        self.session.close()
        self.server.tmp.cleanup()

    def prefs(self):
        return read_prefs_file(self.server.prefs)

    def start_with(self, user):
        """The host killed, prefs.js written with `user` and a start."""
        host = self.server.host
        if host.proc:
            host.proc.kill()
            host.proc.wait()
            host.__exit__(None, None, None)
        write_user_prefs(self.profile, user)
        host.__enter__()
        self.counts["starts"] += 1
        model = Model(user, self.defaults)
        for listener in model.open:
            self.wait_for_port(self.ports_of(model.view())[listener])
        return model

    @staticmethod
    def ports_of(view):
        return {l: opens(view, l) for l in LISTENERS}

    def wait_for_port(self, port):
        if not wait_for(lambda: accepts(port), LISTENER_BOUND, step=0.1):
            raise AssertionError("no listener on %d:\n%s" % (port, self.server.host.err.text()))

    def settle(self, model, label):
        """Waits until the listeners the model has open, and only they,
        accept: the server opens and closes them a while after a change,
        and the rule judges a port move by what is bound now."""
        view = model.view()
        wanted = {opens(view, listener) for listener in model.open}
        if not wait_for(lambda: all(accepts(port) == (port in wanted)
                                    for port in self.ports.values()), LISTENER_BOUND, step=0.1):
            self.faults.append("%s: the listeners on %s, not %s" % (
                label, sorted(p for p in self.ports.values() if accepts(p)), sorted(wanted)))

    def url(self, listener, port, path="/admin/rpc"):
        return "%s://[::1]:%d%s" % (SCHEME[listener], port, path)

    def call(self, model, target, args):
        """(status, body) of a call through a listener the model has open and
        guarding, trying each (one being opened again after a change
        refuses a while); (0, "") when none answers."""
        view = model.view()
        ways = [(l, opens(view, l)) for l in LISTENERS if l in model.open and guards(view, l)]
        deadline = time.monotonic() + ANSWER_TIMEOUT
        while True:
            for listener, port in ways:
                try:
                    answer = self.session.post(
                        self.url(listener, port), timeout=ANSWER_TIMEOUT,
                        data=json.dumps({"target": target, "args": args}),
                        headers={"Content-Type": "application/json+rpc"})
                    return answer.status_code, answer.text
                except requests.RequestException:
                    self.session.close()
            if not ways or time.monotonic() > deadline:
                return 0, ""
            time.sleep(0.1)

    def restore(self, model, base):
        """Back to `base`: remotely (what the rule refuses until another
        name is back is tried again), else by prefs.js and a start. A
        deleted branch's defaults come back only with a start."""
        if model.defaults == model.files:
            for _ in range(3):
                now = self.prefs()
                names = sorted(n for n in set(now) | set(base) if now.get(n) != base.get(n))
                if not names:
                    model = Model(base, self.defaults)
                    self.settle(model, "back to the base")
                    return model
                for name in names:
                    call = (("nsIPref.clearUserPref", [name]) if name not in base else
                            ("nsIPref." + setter(base[name]), [name, base[name]]))
                    if self.call(model, *call)[0] == 204:
                        model.apply(("set", name, base[name]) if name in base else
                                    ("clearUserPref", name, None))
        self.counts["restored by a start"] += 1
        return self.start_with(base)

    def judge_start(self, label):
        """Kills the host, starts it on what prefs.js holds and checks what
        opens; a configuration already judged is not started again."""
        user = self.prefs()
        model = Model(user, self.defaults)
        view = model.next_start()
        key = tuple(sorted((n, v) for n, v in view.items()
                           if any(in_branch(n, l) for l in LISTENERS)))
        if key in self.judged:
            return None
        self.judged[key] = label
        if shares_a_port(view):
            self.faults.append("%s: two listeners on one port taken" % label)
        model = self.start_with(user)
        guarded = []
        for listener, port in self.ports_of(view).items():
            if port is None:
                continue
            # Its own protocol on its port: the listener, not the other.
            if not answered(self.url(listener, port, "/admin/x"), ANSWER_TIMEOUT):
                self.faults.append("%s: %s does not answer on %d after a start"
                                   % (label, listener, port))
            if guards(view, listener):
                guarded.append((listener, port))
        if not guarded:
            self.faults.append("%s: no guarding listener after a start" % label)
        for listener, port in guarded:
            url = self.url(listener, port)
            body = json.dumps({"target": "nsIPref.getBoolPref",
                               "args": ["vemto.webserver.autostart"]})
            by_curl = curl(url, "--digest", "-u", USER + ":" + PASSWORD, "-H",
                           "Content-Type: application/json+rpc", "--data-binary", body)[0]
            try:
                by_python = self.session.post(url, data=body, timeout=ANSWER_TIMEOUT, headers={
                    "Content-Type": "application/json+rpc"}).status_code
            except requests.RequestException:
                by_python = 0
            if (by_curl, by_python) != (200, 200):
                self.faults.append("%s: the administrator on %s after a start: curl %d, "
                                   "python %d" % (label, listener, by_curl, by_python))
        return model

    def send(self, model, changes, label, coverage):
        """Sends `changes` in turn through the remote door until one is
        not taken, each answer checked against `model`, which takes each
        change taken; returns the answers."""
        answers = []
        for change in changes:
            _, verb, name, value = change
            made = (verb, name, value(model) if value else None)
            expected = model.answer(made)
            target = ("nsIPref." + setter(made[2]), [name, made[2]]) if verb == "set" \
                else ("nsIPref." + verb, [name])
            status, body = self.call(model, *target)
            answers.append(status)
            coverage.setdefault((change[0], len(answers)), set()).add(status)
            if status != expected:
                self.faults.append("%s: %s answered %d (%s), the model says %d"
                                   % (label, change[0], status, body[:80], expected))
            if status != 204:
                break
            model.apply(made)
            self.settle(model, label)
        return answers

    def run(self, bases, changes, coverage):
        for base_name, extra in bases:
            base = dict(self.common, **extra)
            model = self.start_with(base)
            for first, second in itertools.permutations(changes, 2):
                label = "%s: %s, then %s" % (base_name, first[0], second[0])
                answers = self.send(model, (first, second), label, coverage)
                coverage.setdefault("pairs", []).append(tuple(answers))
                if answers == [204, 204]:
                    restarted = self.judge_start(label)
                    model = restarted or model
                model = self.restore(model, base)


class ListenerPortPairs(unittest.TestCase):
    HOSTS = 3

    def test_every_pair_is_refused_or_opens_every_enabled_listener_after_a_start(self):
        changes = listener_changes(table_rows(TABLE, LISTENERS))
        roles = {verb for _, verb, _, _ in changes}
        self.assertLessEqual({"set", "resetBranch", "deleteBranch"}, roles, "the table was not read")
        bases = list(BASES.items())
        parts = [bases[i::self.HOSTS] for i in range(self.HOSTS)]
        coverages = [{} for _ in parts]
        judges = []

        def judge(index):
            with tempfile.TemporaryDirectory() as folder:
                pair_judge = PairJudge(folder)
                judges.append(pair_judge)
                try:
                    pair_judge.run(parts[index], changes, coverages[index])
                finally:
                    pair_judge.close()

        with concurrent.futures.ThreadPoolExecutor(self.HOSTS) as pool:
            list(pool.map(judge, range(self.HOSTS)))
        pairs = [p for c in coverages for p in c.get("pairs", [])]
        lines = ["\n%d changes from the table, %d bases, %d pairs: %d refused first, %d refused "
                 "second, %d taken; %d configurations judged after a start, %d starts, %d "
                 "restored by a start" % (
                     len(changes), len(BASES), len(pairs), sum(len(p) == 1 for p in pairs),
                     sum(len(p) == 2 and p[1] != 204 for p in pairs),
                     sum(p == (204, 204) for p in pairs), sum(len(j.judged) for j in judges),
                     sum(j.counts["starts"] for j in judges),
                     sum(j.counts["restored by a start"] for j in judges))]
        for label, *_ in changes:
            answers = [sorted(set().union(*(c.get((label, role), set()) for c in coverages)))
                       for role in (1, 2)]
            lines.append("  %-44s first: %-16s second: %s" % (label, answers[0], answers[1]))
        print("\n".join(lines), file=sys.stderr)
        self.assertEqual(len(BASES) * len(changes) * (len(changes) - 1), len(pairs))
        self.assertEqual([], [f for j in judges for f in j.faults])


class DeletedBranchAtTheNextStart(unittest.TestCase):
    def test_a_later_change_meets_the_defaults_the_deletion_leaves_to_the_next_start(self):
        """TLS moved to a free port, the plain listener's branch deleted
        (gone from the running store, defaults and all), TLS moved back onto
        its port, which is the plain listener's default: both would be
        enabled there at the next start, so the last change is a conflict;
        after a start each listener answers on its own port."""
        spare = reserve_port()
        with tempfile.TemporaryDirectory() as folder:
            judge = PairJudge(folder)
            try:
                model = judge.start_with(judge.common)
                label = "deleted plain branch"
                changes = (("TLS onto a free port", "set", HTTPS + ".port", lambda _: spare),
                           ("deleteBranch http", "deleteBranch", HTTP, None),
                           ("TLS back onto its port", "set", HTTPS + ".port",
                            lambda _: judge.ports[HTTPS]))
                answers = judge.send(model, changes, label, {})
                self.assertIsNotNone(judge.judge_start(label))
            finally:
                judge.close()
                release_port(spare)
        self.assertEqual([204, 204, 409], answers)
        self.assertEqual([], judge.faults)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
