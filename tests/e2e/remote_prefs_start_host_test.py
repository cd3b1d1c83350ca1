"""The next start judged whole, texts every client carries, and listeners
that come back after a thread shortage: vemto-host with the server core,
the HTTP engine and the settings module, a plain and a TLS listener on
[::1] that both ask for Digest credentials on /admin, called over JSON-RPC
by curl and by python requests.

- Texts set remotely (the realm, the user agent, the user name) are what
  every common Digest client carries: past their bounds, outside printable
  ASCII, or with '"' or '\\' in the realm or the user name, they are refused
  (400) and nothing changes; at their bounds both clients log in after a
  restart.
- The request size limit has a floor of 64 KiB, so it can always be raised
  again in one call.
- The thread limits are judged together (the minimum at most the maximum);
  both at 65535, the host, run as its own user under a low process limit,
  still opens its listeners after a restart.
- The external certificate named for the CA of an installed chain (in the
  database without its private key) is a conflict (409); written so on the
  device, the next start serves the internal certificate instead: with the
  plain listener closed the administrator still gets in.
- A certificate reload while the host cannot start a thread closes the
  listeners; once it can again, both answer within 60 s.
- Every way-in value at its bounds paired with every other: each pair is
  refused, or the administrator still gets in after a restart."""
import concurrent.futures
import itertools
import json
import os
import pwd
import re
import subprocess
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
from vemtohost import ANSWER_TIMEOUT, loopback_session, run_tests, wait_for, wait_for_listener


HOST, DEVICESETTINGS, TABLE = remote.HOST, sys.argv[4], sys.argv[5]
REALM_KEY, AGENT_KEY = "vemto.webserver.realm", "vemto.webserver.useragent"
MAX_THREADS, MIN_THREADS = "vemto.webserver.max-threads", "vemto.webserver.min-threads"
CERT_NAME = "vemto.vorndell.ssl.certificate.external.name"
CERT_ENABLED = "vemto.vorndell.ssl.certificate.external.enabled"
# Workers the host may have beyond what it runs with idle: connections of
# one test's clients, timers, the certificate's work.
THREAD_MARGIN = 40

urllib3.disable_warnings(urllib3.exceptions.InsecureRequestWarning)


def python_call(server, target, args, tls=False, user=USER, password=PASSWORD):
    """(status, body) of one JSON-RPC call by python requests."""
    try:
        answer = requests.post(server.base(tls) + "/admin/rpc",
                               data=json.dumps({"target": target, "args": args}),
                               headers={"Content-Type": "application/json+rpc"},
                               auth=HTTPDigestAuth(user, password), verify=False, timeout=20)
    except requests.RequestException as error:
        return 0, str(error)
    return answer.status_code, answer.text


def curl_call(server, target, args, tls=False, user=USER, password=PASSWORD):
    return curl(server.base(tls) + "/admin/rpc", "--digest", "-u", user + ":" + password,
                "-H", "Content-Type: application/json+rpc",
                "--data-binary", json.dumps({"target": target, "args": args}))


CLIENTS = (("curl", curl_call), ("python requests", python_call))


# The administrator's call that tells whether a client is let in.
GET_AUTOSTART = ("nsIPref.getBoolPref", ["vemto.webserver.autostart"])
GET_NICKNAME = ("nsIWebserverCert.getNickname", [])


def let_in(server, tls=False, user=USER, password=PASSWORD):
    """The statuses of the administrator's call by each client."""
    return {name: call(server, *GET_AUTOSTART, tls, user, password)[0]
            for name, call in CLIENTS}


def let_in_by_both(server, tls=False, user=USER, password=PASSWORD):
    """Whether both clients get in on the listener: what let_in tells, with
    curl asked only once python got in. A curl start costs far more than
    its request, and a poll while the host starts again would pay it for
    every try."""
    return python_call(server, *GET_AUTOSTART, tls, user, password)[0] == 200 and \
        curl_call(server, *GET_AUTOSTART, tls, user, password)[0] == 200


def let_in_anywhere(server, user=USER, password=PASSWORD):
    """Whether both clients get in on one of the listeners."""
    return any(let_in_by_both(server, tls, user, password) for tls in (False, True))


_UNPRIVILEGED = []


def nobody():
    """(uid, gid) of an unprivileged user of this test's own: a number with
    no account and no process, found once. A process limit counts every
    task of its user, so hosts of other tests run as the system's nobody
    (at a limit of their own) would take this test's threads, and the
    reverse."""
    if not _UNPRIVILEGED:
        known = {entry.pw_uid for entry in pwd.getpwall()}
        uid = next(uid for uid in range(61000 + os.getpid() % 3000, 65000)
                   if uid not in known and not user_tasks(uid))
        _UNPRIVILEGED.append((uid, uid))
    return _UNPRIVILEGED[0]


def user_tasks(uid):
    """Processes and threads of `uid`: what its process limit counts."""
    count = 0
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            if os.stat("/proc/" + pid).st_uid == uid:
                count += len(os.listdir("/proc/%s/task" % pid))
        except OSError:
            pass
    return count


def run_as_nobody(server, nproc):
    """The host of `server`, from its next start, as the user nobody, its
    processes and threads bounded by `nproc` (the limit counts all of the
    user's): never unbounded, a regression could take every process the
    machine allows."""
    uid, gid = nobody()
    for folder, dirs, files in os.walk(server.tmp.name):
        for name in [folder] + [os.path.join(folder, n) for n in dirs + files]:
            os.lchown(name, uid, gid)
    os.chmod(server.tmp.name, 0o755)
    command = server.host.command
    rest = command[command.index(HOST):]
    server.host.command = ["prlimit", "--nproc=%d" % nproc, "--", "setpriv", "--reuid=%d" % uid,
                           "--regid=%d" % gid, "--clear-groups", "--pdeathsig", "KILL", "--",
                           *rest]


def nobody_host(nproc=None):
    """A GuardedHost run as nobody, under `nproc` processes and threads of
    the user (by default those it runs now and a bound the host stays far
    below)."""
    server = GuardedHost()
    run_as_nobody(server, nproc or user_tasks(nobody()[0]) + 400)
    return server


def process_limit(pid):
    """(soft, hard) RLIMIT_NPROC of process `pid`."""
    with open("/proc/%d/limits" % pid, encoding="ascii") as f:
        for line in f:
            if line.startswith("Max processes"):
                soft, hard = line.split()[2:4]
                return int(soft), int(hard)
    raise AssertionError("no process limit for %d" % pid)


def set_process_limit(pid, soft, hard):
    """Sets the host's process limit as its own user does (no capability
    needed for a process of one's own)."""
    uid, gid = nobody()
    subprocess.run(["setpriv", "--reuid=%d" % uid, "--regid=%d" % gid, "--clear-groups", "--",
                    "prlimit", "--pid", str(pid), "--nproc=%d:%d" % (soft, hard)],
                   check=True, capture_output=True, timeout=30)


def host_threads(server):
    return len(os.listdir("/proc/%d/task" % server.host.proc.pid))


def make_chain(folder):
    """A PKCS#12 blob (password "pw") of a leaf "leaf" with its key and the
    CA "the ca" that signed it, as a list of byte values."""
    def run(*command):
        subprocess.run(command, check=True, capture_output=True, timeout=60, cwd=folder)
    run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=the ca",
        "-days", "2", "-keyout", "ca.key", "-out", "ca.pem")
    run("openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost",
        "-keyout", "leaf.key", "-out", "leaf.csr")
    run("openssl", "x509", "-req", "-in", "leaf.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
        "-CAcreateserial", "-days", "2", "-out", "leaf.pem")
    run("openssl", "pkcs12", "-export", "-inkey", "leaf.key", "-in", "leaf.pem", "-certfile",
        "ca.pem", "-name", "leaf", "-caname", "the ca", "-passout", "pass:pw", "-out", "c.p12")
    with open(os.path.join(folder, "c.p12"), "rb") as f:
        return list(f.read())


def install_chain(test, server, blob):
    """Installs the chain made by make_chain: the reload that follows closes
    the connections, so the answer may be cut off; the nickname tells that
    it was taken once a listener is back."""
    status, body = python_call(server, "nsIWebserverCert.installExternal", [blob, "pw"])
    test.assertIn(status, (204, 0), body)

    def installed():
        # Polled by python; curl, whose start costs far more than the
        # request, only tells the nickname once python has seen it.
        return any(python_call(server, *GET_NICKNAME, tls) == (200, '"leaf"') and
                   curl_call(server, *GET_NICKNAME, tls) == (200, '"leaf"')
                   for tls in (False, True))
    test.assertTrue(wait_for(installed, 60, step=0.5), "the chain was not installed")


def database_nicknames(server):
    """The nicknames of the profile's certificate database (certutil -L)."""
    listing = subprocess.run(["certutil", "-L", "-d", "sql:" + os.path.dirname(server.prefs)],
                             check=True, capture_output=True, text=True, timeout=30).stdout
    return {line[:60].strip() for line in listing.splitlines()[4:] if line.strip()}


def rewrite_pref(server, name, value):
    """Writes `name` = `value` into the stopped host's prefs.js, as the
    device would."""
    with open(server.prefs, encoding="utf-8") as f:
        lines = [line for line in f if '"%s"' % name not in line]
    lines.append("user_pref(%s, %s);\n" % (json.dumps(name), json.dumps(value)))
    with open(server.prefs, "w", encoding="utf-8") as f:
        f.writelines(lines)


def bound_values(row):
    """(name, value) of the row at its bounds, and just past them: what a
    remote caller may try."""
    name, kind, form, top, way_in, floor = row
    if way_in == "Bound" and kind == "Int":
        values = [floor, top, floor - 1]
    elif way_in in ("Bound", "Listener") and form in ("PrintableText", "DigestText"):
        values = ["x" * top, "x" * (top + 1)]
    elif way_in == "RequestSize":
        values = [floor, floor - 1, top]
    elif way_in == "RequestCalls":
        values = [1, 0, top]
    elif way_in in ("True", "Unchanged"):
        values = [True, False]
    elif way_in == "ServerCert":
        values = ["the ca", "leaf"] if kind == "String" else [True, False]
    elif kind == "Bool":  # a listener's switch
        values = [name.endswith(".local-only")]
    elif kind == "Int":  # a listener's port: closed
        values = [0]
    elif name.endswith(".authenticator"):
        values = [""]
    else:  # the authentication domains
        values = ["/", "/nothing"]
    return [(name, value) for value in values]


# Read only at a start: a pair of them is judged by a real restart. The
# others the running server reads at once.
READ_AT_START = re.compile(r"threads|max-calls|autostart|ipc\.|certificate|providers\.")


def setter(value):
    return {bool: "setBoolPref", int: "setIntPref", str: "setCharPref"}[type(value)]


class GuardedHost(AdministeredHost):
    """Both listeners ask for Digest credentials; the settings module is
    loaded."""

    def __init__(self, **kwargs):
        super().__init__(tls_authenticator=DIGEST, modules=(DEVICESETTINGS,), **kwargs)


class NextStartHost(unittest.TestCase):
    def assert_refused_by_both(self, server, rows, status=400, tls=False):
        """Each (target, args) answers `status` by either client, and the
        preference file stays as it was."""
        saved = server.saved()
        for target, args in rows:
            for name, call in CLIENTS:
                with self.subTest(target=target, arg=str(args)[:60], client=name):
                    self.assertEqual(status, call(server, target, args, tls)[0])
                    self.assertEqual(saved, server.saved())
        self.assertEqual({"curl": 200, "python requests": 200}, let_in(server, tls))

    def test_texts_set_remotely_are_what_every_client_carries(self):
        with GuardedHost() as server:
            server.restart(self)
            self.assert_refused_by_both(server, [
                ("nsIPref.setCharPref", [REALM_KEY, "r" * 70000]),
                ("nsIPref.setCharPref", [REALM_KEY, "r" * 129]),
                ("nsIPref.setCharPref", [REALM_KEY, 'a"b']),
                ("nsIPref.setCharPref", [REALM_KEY, "a\\b"]),
                ("nsIPref.setCharPref", [REALM_KEY, "r\u00e9alm"]),
                ("nsIPref.setCharPref", [AGENT_KEY, "u" * 70000]),
                ("nsIPref.setCharPref", [AGENT_KEY, "u" * 257]),
                ("nsIPref.setCharPref", [AGENT_KEY, "ag\u00e9nt"]),
                ("uiIAuthentication.SetUserAccess", ["\u00e4dmin", PASSWORD]),
                ("uiIAuthentication.SetUserAccess", ["\u7ba1\u7406", PASSWORD]),
                ("uiIAuthentication.SetUserAccess", ['ad"min', PASSWORD]),
                ("uiIAuthentication.SetUserAccess", ["ad\\min", PASSWORD]),
                ("uiIAuthentication.SetUserAccess", ["u" * 65, PASSWORD]),
            ])
            # At their bounds: taken, and both clients log in after a restart.
            printable = "".join(chr(c) for c in range(0x20, 0x7f))
            realm = (printable.replace('"', "").replace("\\", "") * 2)[:128]
            agent = (printable * 3)[:256]
            user = "".join(c for c in printable if c not in ':"\\')[:64]
            for target, args in (("nsIPref.setCharPref", [REALM_KEY, realm]),
                                 ("nsIPref.setCharPref", [AGENT_KEY, agent]),
                                 ("uiIAuthentication.SetUserAccess", [user, PASSWORD])):
                self.assertEqual(204, curl_call(server, target, args)[0], target)
            server.restart(self)
            for tls in (False, True):
                self.assertEqual({"curl": 200, "python requests": 200},
                                 let_in(server, tls, user=user))
            status, fields, _ = self.head(server)
            self.assertEqual(401, status)
            self.assertIn('realm="%s"' % realm, fields)

    @staticmethod
    def head(server):
        """(status, head text, body) of an anonymous GET in the domain."""
        answer = requests.get(server.base() + "/admin/x", timeout=ANSWER_TIMEOUT)
        head = "\n".join("%s: %s" % item for item in answer.headers.items())
        return answer.status_code, head, answer.text

    def test_the_request_size_limit_has_a_floor(self):
        with GuardedHost() as server:
            self.assert_refused_by_both(server, [
                ("nsIPref.setIntPref", [remote.MAX_REQUEST_SIZE, 84]),
                ("nsIPref.setIntPref", [remote.MAX_REQUEST_SIZE, 65535]),
            ])
            self.assertEqual(204, curl_call(server, "nsIPref.setIntPref",
                                            [remote.MAX_REQUEST_SIZE, 65536])[0])
            self.assertEqual({"curl": 200, "python requests": 200}, let_in(server))
            # Raised again in one call.
            self.assertEqual(204, python_call(server, "nsIPref.setIntPref",
                                              [remote.MAX_REQUEST_SIZE, 1048576])[0])
            self.assertEqual((200, "1048576"),
                             curl_call(server, "nsIPref.getIntPref", [remote.MAX_REQUEST_SIZE]))

    def test_the_thread_limits_are_judged_together(self):
        uid, _ = nobody()
        with nobody_host() as server:
            need = host_threads(server)
            self.assert_refused_by_both(server, [
                ("nsIPref.setIntPref", [MIN_THREADS, 33]),
                ("nsIPref.setIntPref", [MAX_THREADS, 1]),
            ])
            for key in (MAX_THREADS, MIN_THREADS):
                self.assertEqual(204, curl_call(server, "nsIPref.setIntPref", [key, 65535])[0])
            self.assert_refused_by_both(server, [("nsIPref.setIntPref", [MAX_THREADS, 65534])])
            # The next start under a limit far below the minimum.
            others = user_tasks(uid) - host_threads(server)
            run_as_nobody(server, others + need + THREAD_MARGIN)
            server.restart(self)
            for tls in (False, True):
                self.assertEqual({"curl": 200, "python requests": 200}, let_in(server, tls))
            self.assertLess(host_threads(server), need + THREAD_MARGIN)

    def test_a_ca_nickname_is_a_conflict_and_falls_back_at_start(self):
        with tempfile.TemporaryDirectory() as folder:
            blob = make_chain(folder)
        with GuardedHost() as server:
            install_chain(self, server, blob)
            self.assert_refused_by_both(server, [("nsIPref.setCharPref", [CERT_NAME, "the ca"]),
                                                 ("nsIPref.setCharPref", [CERT_NAME, "nothing"])],
                                        status=409)
            # The plain listener closed: the TLS one is the way in.
            self.assertEqual(204, curl_call(server, "nsIPref.setBoolPref", [HTTP + ".enabled",
                                                                            False], tls=True)[0])
            self.restart_tls_only(server)
            self.assertEqual({"curl": 200, "python requests": 200}, let_in(server, tls=True))
            # Written on the device: the next start serves the internal one.
            self.assertEqual(0, server.host.stop())
            server.host.__exit__(None, None, None)
            # The CA is in the database, without its key: the name is taken
            # for what it names.
            self.assertLessEqual({"leaf", "the ca"}, database_nicknames(server))
            rewrite_pref(server, CERT_NAME, "the ca")
            server.host.__enter__()
            wait_for_listener(server.tls_port, server.host)
            self.assertEqual({"curl": 200, "python requests": 200}, let_in(server, tls=True))
            self.assertEqual((200, '"tarsilo"'), curl_call(
                server, "nsIWebserverCert.getNickname", [], tls=True))
            self.assertEqual(0, server.host.stop())
            self.assertIn("the ca", database_nicknames(server), "a chain's CA is kept")

    def restart_tls_only(self, server):
        host = server.host
        self.assertEqual(0, host.stop(), host.output())
        host.__exit__(None, None, None)
        host.__enter__()
        wait_for_listener(server.tls_port, host)

    def test_a_reload_during_a_thread_shortage_opens_the_listeners_again(self):
        uid, _ = nobody()
        with nobody_host() as server:
            pid = server.host.proc.pid
            limits = process_limit(pid)
            self.assertEqual({"curl": 200}, {"curl": let_in(server)["curl"]})
            # Below what the user runs now: no thread can start.
            set_process_limit(pid, user_tasks(uid) - 2, limits[1])
            try:
                status, body = curl_call(server, "nsIWebserverCert.installInternal",
                                         [0, 0, 0, 0, []])
                self.assertEqual(204, status, body)
                self.assertTrue(wait_for(lambda: not answered(server.base() + "/admin/x", 2), 60),
                                "the reload never closed the listeners")
            finally:
                set_process_limit(pid, *limits)
            lifted = time.monotonic()
            for tls in (False, True):
                self.assertTrue(wait_for(lambda t=tls: let_in_by_both(server, t),
                                         60 - (time.monotonic() - lifted), step=0.5),
                                server.host.err.text()[-2000:])
            self.assertLess(time.monotonic() - lifted, 60)


class PairsOfTheTable(unittest.TestCase):
    """Every way-in value at its bounds paired with every other, over hosts
    side by side (each pair needs a host of its own state)."""

    HOSTS = 3

    def test_every_pair_is_refused_or_lets_the_administrator_in_after_a_restart(self):
        values = [v for row in table_rows(TABLE, (HTTP, HTTPS)) for v in bound_values(row)]
        self.assertIn((CERT_NAME, "the ca"), values, "the table was not read")
        pairs = [(a, b) for a, b in itertools.combinations(values, 2) if a[0] != b[0]]
        with tempfile.TemporaryDirectory() as folder:
            blob = make_chain(folder)
        slices = [pairs[i::self.HOSTS] for i in range(self.HOSTS)]
        with concurrent.futures.ThreadPoolExecutor(self.HOSTS) as pool:
            counts = list(pool.map(lambda part: self.judge(part, blob), slices))
        total = {key: sum(c[key] for c in counts) for key in ("refused", "taken", "restarted",
                                                                "restored")}
        print("\n%d values at their bounds, %d pairs: %d refused, %d taken (%d judged after "
              "a real restart, the rest in the running server); %d set back by a restart"
              % (len(values), len(pairs), total["refused"], total["taken"], total["restarted"],
                 total["restored"]), file=sys.stderr)
        self.assertEqual(len(pairs), total["refused"] + total["taken"])
        self.assertEqual([], [f for c in counts for f in c["faults"]])

    def judge(self, pairs, blob):
        counts = {"refused": 0, "taken": 0, "restarted": 0, "restored": 0, "faults": []}
        # Under a process limit: a pair that made a start take every thread
        # it could must not take the machine's.
        with nobody_host() as server:
            install_chain(self, server, blob)
            server.restart(self)
            original = server.saved()
            session = loopback_session(HTTPDigestAuth(USER, PASSWORD))

            def call(target, args, wait=0):
                """(status, body) on the first listener that answers, trying
                each in turn, twice, and then for `wait` seconds more. A
                connection kept from a host since restarted fails once; a
                listener short of threads may take a request and never serve
                it (so a try gives up after 20 s and the other listener gets
                its turn); one being opened again after a setting refuses a
                while, one a setting moved refuses for good. (0, "") when
                none has answered."""
                deadline = time.monotonic() + wait
                for tries in itertools.count(1):
                    for tls in (False, True):
                        try:
                            answer = session.post(
                                server.base(tls) + "/admin/rpc", timeout=20,
                                data=json.dumps({"target": target, "args": args}),
                                headers={"Content-Type": "application/json+rpc"})
                            return answer.status_code, answer.text
                        except requests.RequestException:
                            session.close()
                    if tries >= 2:
                        if time.monotonic() > deadline:
                            return 0, ""
                        time.sleep(0.2)

            # Each value as it was: a user value, or the default's.
            before = {}
            for name in {name for pair in pairs for name, _ in pair}:
                status, body = call("nsIPref.prefHasUserValue", [name])
                self.assertEqual(200, status, body)
                if json.loads(body):
                    status, type_body = call("nsIPref.getPrefType", [name])
                    getter = {"32": "getCharPref", "64": "getIntPref",
                              "128": "getBoolPref"}[type_body.strip()]
                    status, body = call("nsIPref." + getter, [name])
                    self.assertEqual(200, status, body)
                    before[name] = json.loads(body)

            def restart():
                server.host.proc.kill()
                server.host.proc.wait()
                server.host.__exit__(None, None, None)
                server.host.__enter__()

            def restore(names):
                """Back to the state before the pair: remotely (the last
                change first, and what the rule refuses once the other is
                back), or by the file and a start."""
                left = list(reversed(names))
                for _ in range(2):
                    left = [name for name in left if (
                        call("nsIPref." + setter(before[name]), [name, before[name]])
                        if name in before else call("nsIPref.clearUserPref", [name]))[0] != 204]
                if not left and server.saved() == original:
                    return
                counts["restored"] += 1
                restart_with(original)

            def restart_with(saved):
                server.host.proc.kill()
                server.host.proc.wait()
                server.host.__exit__(None, None, None)
                with open(server.prefs, "wb") as f:
                    f.write(saved)
                server.host.__enter__()
                for port in (server.port, server.tls_port):
                    wait_for_listener(port, server.host)

            for first, second in pairs:
                done = []
                for name, value in (first, second):
                    # A setting always answers: a listener that does not is
                    # being opened again after the last one.
                    status = call("nsIPref." + setter(value), [name, value], ANSWER_TIMEOUT)[0]
                    if status != 204:
                        if status not in (400, 409):
                            counts["faults"].append("%r then %r: %d" % (first, second, status))
                        break
                    done.append(name)
                if len(done) < 2:
                    counts["refused"] += 1
                    restore(done)
                    continue
                counts["taken"] += 1
                if not wait_for(lambda: let_in_anywhere(server), 10, step=0.5):
                    counts["faults"].append("%r then %r: locked out at once" % (first, second))
                if READ_AT_START.search(first[0]) and READ_AT_START.search(second[0]):
                    counts["restarted"] += 1
                    restart()
                    if not wait_for(lambda: let_in_anywhere(server), 120, step=0.5):
                        counts["faults"].append("%r then %r: locked out after a restart"
                                                % (first, second))
                restore(done)
        return counts


if __name__ == "__main__":
    run_tests()
