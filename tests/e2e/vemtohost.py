"""What the host-process tests share: running vemto-host on a profile with
its output read as it comes, stopping it, waiting for a condition with a
bound, and a host on a temporary run tree."""
import hashlib
import io
import json
import os
import re
import resource
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import zipfile


class OutputCollector:
    """Reads a pipe on its own thread, so the host never blocks on a full pipe."""

    def __init__(self, pipe):
        self.lines = []
        self._lock = threading.Lock()
        self._thread = threading.Thread(target=self._read, args=(pipe,), daemon=True)
        self._thread.start()

    def _read(self, pipe):
        for line in pipe:
            with self._lock:
                self.lines.append(line.rstrip("\n"))

    def snapshot(self):
        with self._lock:
            return list(self.lines)

    def text(self):
        return "\n".join(self.snapshot())

    def join(self):
        self._thread.join(timeout=20)


def wait_for(predicate, seconds=30.0, step=0.02):
    """Polls `predicate` until it holds or `seconds` of real time pass."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(step)
    return bool(predicate())


def console_log_config(pattern):
    """A logging configuration that writes every line of level INFO and
    above on the host's standard output, laid out by `pattern`."""
    return """<?xml version="1.0" encoding="UTF-8"?>
<log4j:configuration xmlns:log4j="http://jakarta.apache.org/log4j/">
  <appender name="out" class="XpcomAppender">
    <param name="contractId" value="@vemto/log4appenderconsole;1"/>
    <layout class="PatternLayout"><param name="ConversionPattern" value="%s"/></layout>
  </appender>
  <root><level value="INFO"/><appender-ref ref="out"/></root>
</log4j:configuration>
""" % pattern


def write_user_prefs(profile, prefs):
    """Writes the profile's prefs.js with `prefs` (strings, integers and
    booleans keep their types)."""
    with open(os.path.join(profile, "prefs.js"), "w", encoding="utf-8") as f:
        for name, value in prefs.items():
            f.write("user_pref(%s, %s);\n" % (json.dumps(name), json.dumps(value)))


def read_prefs_file(path, verb="user_pref"):
    """The values a preference file sets by `verb` ("user_pref" in a
    profile's prefs.js, "pref" in a defaults file), with their types."""
    values = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            match = re.match(r'%s\("([^"]+)", (.*)\);$' % verb, line.strip())
            if match:
                values[match.group(1)] = eval(  # pylint: disable=eval-used
                    match.group(2), {"true": True, "false": False})
    return values


# The prefs of a read-only storage (data/ro, staging in data/ro-tmp) at "/",
# below the web folder: the device's factory content, which changes only by
# deletion markers in the web folder over it.
READ_ONLY_BELOW = "vemto.webserver.io.mount-points.ro."
READ_ONLY_BELOW_PREFS = {
    READ_ONLY_BELOW + "contract-id": "@vemto/webserver/fileioprovider;1",
    READ_ONLY_BELOW + "base-uri": "file:///data/ro/",
    READ_ONLY_BELOW + "temporary-directory": "file:///data/ro-tmp/",
    READ_ONLY_BELOW + "mount-point": "/",
    READ_ONLY_BELOW + "can-read": True,
    READ_ONLY_BELOW + "can-write": False,
    READ_ONLY_BELOW + "priority": -10,
}


DIE_WITH_TEST = ["setpriv", "--pdeathsig", "KILL"] if shutil.which("setpriv") else []


class HostProcess:
    """vemto-host on a profile, as a context manager: started on entry, with
    stdout and stderr collected (`out`, `err`); on exit a host still running
    is killed and the output read to its end. `stop` ends it the way a user
    does, with a signal."""

    def __init__(self, host, profile, device_root, components, env=None, args=()):
        # The host is killed when the test process ends, however it ends (a
        # test runner's time-out kills it without a word): no host outlives
        # its test. setpriv sets that and then becomes the host itself, so
        # the process id is the host's. It must be started from a thread
        # that lives as long as the host (the signal follows that thread).
        self.command = [*DIE_WITH_TEST, host, "--profile", profile,
                        "--device-root", device_root, "--components", components, *args]
        self.env = env
        self._made_with = (host, profile, device_root, components, env, args)
        self.proc = None
        self.out = self.err = None

    def again(self):
        """A HostProcess like this one, not started: the same host on the
        same profile and device root, for a restart."""
        return HostProcess(*self._made_with)

    def __enter__(self):
        self.proc = subprocess.Popen(  # pylint: disable=consider-using-with
            self.command, env=self.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            text=True, encoding="utf-8", errors="replace")
        self.out, self.err = OutputCollector(self.proc.stdout), OutputCollector(self.proc.stderr)
        return self

    def __exit__(self, *exc):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.out.join()
        self.err.join()
        self.proc.stdout.close()
        self.proc.stderr.close()
        return False

    def running(self):
        return self.proc.poll() is None

    def stop(self, sig=signal.SIGTERM, timeout=30):
        """Sends `sig` and waits for the host to exit; returns its exit code."""
        self.proc.send_signal(sig)
        return self.proc.wait(timeout=timeout)

    def children(self):
        """The process ids of the host's child processes (the web-server
        process of a two-process host), whichever of its threads started
        them (a restarted web-server process is the keeper thread's)."""
        return child_pids(self.proc.pid)

    @property
    def returncode(self):
        return self.proc.returncode

    def output(self):
        """Both streams, for failure messages."""
        return "\n".join(self.out.snapshot() + self.err.snapshot())


def record_lines(path):
    """The lines of a probe module's record file once it is complete (it ends
    with a line break), the empty string after the last one included; []
    while it is missing or partly written."""
    try:
        with open(path, encoding="utf-8") as f:
            text = f.read()
    except FileNotFoundError:
        return []
    return text.split("\n") if text.endswith("\n") else []


def memory_kib(pid, field):
    """A memory figure of the process in KiB: "VmRSS" (resident now),
    "VmHWM" (its peak)."""
    with open("/proc/%d/status" % pid, encoding="ascii") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise AssertionError("no %s for %d" % (field, pid))


def peak_from_now(pid):
    """Starts the process's peak resident size (VmHWM) again from its
    resident size now, and returns that size in KiB: what a later peak
    exceeds it by is what came after, whatever the process held before
    (earlier tests on the same host, the sanitizer's quarantine)."""
    with open("/proc/%d/clear_refs" % pid, "w", encoding="ascii") as f:
        f.write("5")
    return memory_kib(pid, "VmRSS")


def descriptors(pid):
    """How many descriptors the process has open."""
    return len(os.listdir("/proc/%d/fd" % pid))


def bytes_read(pid):
    """What process `pid` has read by its read calls so far, in bytes (from
    files, the page cache and sockets alike): a count of work that, unlike
    a time, no load changes."""
    with open("/proc/%d/io" % pid, encoding="ascii") as f:
        for line in f:
            if line.startswith("rchar:"):
                return int(line.split()[1])
    raise AssertionError("no rchar in /proc/%d/io" % pid)


# How a TLS connection may go before its handshake is done: a ClientHello
# cut short, its first byte, nothing at all.
HALF_OPEN_TLS_OPENINGS = (bytes.fromhex("16030100c8010000c40303") + b"\x11" * 20, b"\x16", b"")


def half_open_tls_run(port, pid, idle, count, batch=500):
    """Sends `count` connections to the TLS listener on [::1]:port of the
    host `pid`, in batches of `batch` (within the bound of connections that
    may wait without a worker), each with one of HALF_OPEN_TLS_OPENINGS and
    closed before its handshake; each batch waits until the host has taken
    most of it, and the next one until the host is back to its `idle`
    descriptors, so that the host never holds more than a batch however
    fast it closes them. Returns whether it got back to them within a
    minute of each batch's close."""
    for first in range(0, count, batch):
        socks = []
        try:
            for i in range(first, min(first + batch, count)):
                sock = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
                socks.append(sock)
                sock.connect(("::1", port))
                opening = HALF_OPEN_TLS_OPENINGS[i % len(HALF_OPEN_TLS_OPENINGS)]
                if opening:
                    sock.sendall(opening)
            wait_for(lambda: descriptors(pid) >= idle + batch // 2, 30, step=0.05)
        finally:
            for sock in socks:
                sock.close()
        if not wait_for(lambda: descriptors(pid) <= idle, 60, step=0.05):
            return False
    return True


def limit_address_space(pid, gib):
    """Bounds the address space of process `pid` to `gib` GiB, unless the
    sanitizer is loaded there: it reserves far more than any bound a test
    would set. Returns what holds, for the test's report."""
    with open("/proc/%d/maps" % pid, encoding="utf-8") as f:
        if "libasan" in f.read():
            return "unbounded, sanitized"
    resource.prlimit(pid, resource.RLIMIT_AS, (gib << 30, gib << 30))
    return "%d GiB" % gib


def tree_state(root):
    """Every name below `root` with its kind and, for files, a digest of its
    bytes (two equal states are byte-identical trees); None when there is
    no folder."""
    if not os.path.isdir(root):
        return None
    state = {}
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(folder, name)
            if os.path.islink(path):
                state[os.path.relpath(path, root)] = "link " + os.readlink(path)
            elif os.path.isdir(path):
                state[os.path.relpath(path, root)] = "dir"
            else:
                with open(path, "rb") as f:
                    state[os.path.relpath(path, root)] = hashlib.sha256(f.read()).hexdigest()
    return state


# In a table of expected answer headers: a header that must be there,
# whatever its value, and one that must not be there.
ANY = object()
ABSENT = None


def check_headers(test, wanted, got):
    """Asserts on the unittest case `test` that the answer headers `got`
    (by lower-case name) hold `wanted`: a value, ANY or ABSENT each."""
    for header, value in wanted.items():
        if value is ABSENT:
            test.assertNotIn(header, got)
        elif value is ANY:
            test.assertIn(header, got)
        else:
            test.assertEqual(value, got.get(header))


def loopback_session(auth=None):
    """A requests session for the hosts on [::1]: it takes nothing from the
    environment and checks no certificate (a host's is its own). requests
    lets REQUESTS_CA_BUNDLE or CURL_CA_BUNDLE replace a session's verify
    False wherever a request names none, so each TLS call to a host failed
    in an environment that names a bundle; it would take proxies and .netrc
    credentials from there too."""
    import requests  # pylint: disable=import-outside-toplevel
    session = requests.Session()
    session.trust_env = False
    session.verify = False
    session.auth = auth
    return session


# What the sanitizers print when they find something.
SANITIZER_REPORT = re.compile(r"ERROR: (Address|Leak|UndefinedBehavior)Sanitizer|runtime error:")


# Ports this process holds for its hosts, by number: see reserve_port.
_RESERVED = {}


def reserve_port():
    """A TCP port that this test process holds for a host of its own.

    The kernel picks a port no socket is bound to, and the returned port
    stays bound here, on [::] for IPv6 and IPv4, with SO_REUSEADDR and not
    listening, until `release_port` or the process's end. The host binds it
    all the same, since its listener asks for SO_REUSEADDR too and Linux
    lets a socket bind beside one that is not listening; no other program
    can: the kernel hands the port to no one else, and a bind of it without
    SO_REUSEADDR fails. So a host restarted on the same profile gets it
    back, and no other test's host is ever told the same port."""
    holder = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
    holder.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    holder.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
    holder.bind(("::", 0))
    port = holder.getsockname()[1]
    _RESERVED[port] = holder
    return port


def release_port(port):
    """Lets go of a port that `reserve_port` gave (nothing for any other)."""
    holder = _RESERVED.pop(port, None)
    if holder is not None:
        holder.close()


# The kernel's TCP socket tables, read the way `ss` reads them but without
# starting it: every host start asks who owns its listener, and an exec of
# ss cost more CPU than the rest of that question.
_TCP_TABLES = ("/proc/net/tcp6", "/proc/net/tcp")
_TCP_LISTEN = "0A"


def _tcp_sockets(ports):
    """(state, receive queue, inode) of each TCP socket bound to one of
    `ports` on any address."""
    sockets = []
    for table in _TCP_TABLES:
        try:
            with open(table, encoding="ascii") as f:
                lines = f.read().splitlines()[1:]
        except FileNotFoundError:
            continue  # a kernel without IPv6
        for line in lines:
            fields = line.split()
            if int(fields[1].rsplit(":", 1)[1], 16) in ports:
                sockets.append((fields[3], int(fields[4].split(":")[1], 16), fields[9]))
    return sockets


def _holds_socket(pid, names):
    """Whether process `pid` has one of the sockets `names` (socket:[inode])
    open; False for a process that ended or hides its descriptors."""
    folder = "/proc/%d/fd" % pid
    try:
        descriptors = os.listdir(folder)
    except OSError:
        return False
    for fd in descriptors:
        try:
            if os.readlink(os.path.join(folder, fd)) in names:
                return True
        except OSError:
            pass  # closed meanwhile
    return False


def child_pids(pid):
    """The process ids of `pid`'s children, whichever of its threads started
    them; [] once it has ended."""
    pids = []
    try:
        tasks = os.listdir("/proc/%d/task" % pid)
    except (FileNotFoundError, ProcessLookupError):
        return pids
    for task in tasks:
        try:
            with open("/proc/%d/task/%s/children" % (pid, task), encoding="ascii") as f:
                pids += [int(child) for child in f.read().split()]
        except (FileNotFoundError, ProcessLookupError):
            pass  # a thread that ended meanwhile
    return pids


def _listener_owners(port, every):
    """The processes owning TCP listeners on `port`, lowest id first: the
    first found, or with `every` all of them."""
    names = {"socket:[%s]" % inode for state, _, inode in _tcp_sockets({port})
             if state == _TCP_LISTEN}
    owners = []
    if names:
        for pid in sorted(int(pid) for pid in os.listdir("/proc") if pid.isdigit()):
            if _holds_socket(pid, names):
                owners.append(pid)
                if not every:
                    break
    return owners


def listener_pid(port):
    """The process id owning the TCP listener on `port`, or None when
    nothing listens there."""
    owners = _listener_owners(port, every=False)
    return owners[0] if owners else None


def listener_pids(port):
    """Every process owning a TCP listener on `port` (a process that
    inherited one counts too)."""
    return set(_listener_owners(port, every=True))


def unread_at(*ports):
    """Bytes that clients sent to [::1] on `ports` and the server has not
    read yet, and connections it has not accepted yet: the receive queues
    of its sockets there (a listener's counts the connections waiting for
    their accept)."""
    return sum(queue for _, queue, _ in _tcp_sockets(set(ports)))


def connect(port):
    """A connection to [::1]:port, or None when nothing accepts it."""
    try:
        return socket.create_connection(("::1", port), timeout=ANSWER_TIMEOUT)
    except OSError:
        return None


# A curl request's bound, which only a hang reaches: far over what a loaded
# machine adds to the slowest request (a setting saved into a preference
# file of 16 MiB took over 20 s at load 45). A request that reaches it is a
# failure of its test, never an answer.
CURL_MAX_TIME = "300"
CURL_TIMEOUT = 330  # the bound of the curl process itself
# A Python client's wait for a host to accept or answer: the same hang's
# bound. A test that waits for silence, or times an answer, sets its own.
ANSWER_TIMEOUT = float(CURL_MAX_TIME)


def curl(url, *args, stdin=None):
    """(status, body) of one curl exchange with `url` (a Digest login is two
    requests; a TLS listener's certificate is not checked), `stdin` on its
    input. The status is 0 when curl failed (no connection, one cut, a
    bound of the caller's reached): the status curl last saw is then a step
    of the exchange, such as the challenge of a Digest login whose second
    request found the listener closed by a reload, never the answer. The
    hang bound reached fails the test."""
    result = subprocess.run(
        ["curl", "-s", "-g", "-k", "--max-time", CURL_MAX_TIME, *args, "-w", "\n%{http_code}", url],
        input=stdin, capture_output=True, text=True, timeout=CURL_TIMEOUT, check=False)
    if result.returncode == 28 and "--max-time" not in args:
        raise AssertionError("%s: no answer within %s s" % (url, CURL_MAX_TIME))
    body, _, status = result.stdout.rpartition("\n")
    return (int(status) if result.returncode == 0 else 0), body


# How long a host may take to open its listener: a bound on a hang. A host
# opens it two seconds after its start, and a two-process host once its
# second process is up; on a machine at load 80 that took more than 30 s.
LISTENER_BOUND = 120.0


def wait_for_listener(port, host):
    """Waits until [::1]:port accepts a connection; fails with the
    HostProcess `host`'s error output when it never does."""
    def listening():
        sock = connect(port)
        if sock:
            sock.close()
        return sock is not None
    if not wait_for(listening, LISTENER_BOUND, step=0.1):
        raise AssertionError("no listener:\n" + host.err.text())
    # Every owner, not the first found: a listener the host handed to a
    # process that left its tree shares the port with the host's own.
    strangers = sorted(owner for owner in listener_pids(port)
                       if not descends_from(owner, host.proc.pid))
    if strangers:
        raise AssertionError("port %d is held by process %s, not the host"
                             % (port, ", ".join(map(str, strangers))))


def descends_from(pid, ancestor):
    """Whether process `pid` is `ancestor` or one of its descendants (a host
    may run under a wrapper such as strace)."""
    while pid > 0:
        if pid == ancestor:
            return True
        try:
            with open("/proc/%d/stat" % pid, encoding="ascii") as f:
                pid = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, ValueError, IndexError):
            return False
    return False


class Strace:
    """strace attached to every thread of the host while it lives: `inject`
    (one injection or several) fails the calls it names, or signals the
    thread that makes them; `trace` notes the calls to `output` with the
    paths of their descriptors; with `path`, only the calls on that path
    are noted and failed."""

    def __init__(self, pid, output, trace, inject=None, path=None):
        self.args = ["strace", "-f", "-qq", "-y", "-o", output, "-e", "trace=" + trace]
        for each in [inject] if isinstance(inject, str) else inject or ():
            self.args += ["-e", "inject=" + each]
        if path:
            self.args += ["-P", path]
        self.args += ["-p", str(pid)]
        self.pid = pid

    def __enter__(self):
        self.proc = subprocess.Popen(self.args)  # pylint: disable=consider-using-with
        # strace attaches to the threads one after the other, and a request
        # may be served by any of them: attached once every thread shows it.
        wait_for(lambda: self.tracers() == {self.proc.pid}, 30)
        return self

    def tracers(self):
        """The tracers of the host's threads (0 for one not traced); none
        once the host has gone."""
        found = set()
        # A thread or the process that ends while it is read reads as gone
        # (ENOENT, or ESRCH once its entry is half taken down).
        try:
            tasks = os.listdir("/proc/%d/task" % self.pid)
        except (FileNotFoundError, ProcessLookupError):
            return found
        for task in tasks:
            try:
                with open("/proc/%d/task/%s/status" % (self.pid, task), encoding="ascii") as f:
                    found.update(int(line.split()[1]) for line in f
                                 if line.startswith("TracerPid:"))
            except (FileNotFoundError, ProcessLookupError):
                pass  # a thread that ended meanwhile
        return found

    def __exit__(self, *exc):
        self.proc.terminate()
        try:
            self.proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            # strace can stay waiting for the threads of a process that an
            # injected signal ended; killed, it lets go of them, so that
            # their parent can reap them.
            self.proc.kill()
            self.proc.wait(timeout=30)
        wait_for(lambda: self.tracers() <= {0}, 30)


# The calls by which a change of the storage tree reaches the disk, each of
# which a step row fails in turn.
CHANGE_CALLS = ("fsync", "link", "mkdir", "mkdirat", "rename", "renameat", "renameat2", "rmdir",
                "unlink", "unlinkat")


def served_calls(pid, kinds, action):
    """What `action` returns, and the calls of `kinds` that the host's
    thread that made the most of them (the one that served it) made while
    it ran, in their order: (kind, its number among the thread's calls of
    that kind, the call as strace notes it, descriptors with their paths)."""
    with tempfile.NamedTemporaryFile(mode="r") as trace:
        with Strace(pid, trace.name, ",".join(kinds)):
            result = action()
        calls = [line.split(None, 1) for line in trace.read().splitlines()
                 if re.match(r"^\d+ +\w+\(", line)]
    threads = [tid for tid, _ in calls]
    busiest = max(set(threads), key=threads.count) if threads else None
    numbered = []
    counts = dict.fromkeys(kinds, 0)
    for tid, call in calls:
        kind = call.split("(", 1)[0]
        if tid == busiest and kind in counts:
            counts[kind] += 1
            numbered.append((kind, counts[kind], call))
    return result, numbered


def calls_by_kind(pid, kinds, action):
    """What `action` returns, and how many calls of each of `kinds` the
    host's thread that made the most of them (the one that served it) made
    while it ran: the steps that `call_failing` can fail in turn."""
    result, calls = served_calls(pid, kinds, action)
    return result, {kind: sum(1 for made, _, _ in calls if made == kind) for kind in kinds}


def call_failing(pid, kind, step, action):
    """What `action` returns while the `step`th call of `kind` (from now on)
    of each of the host's threads fails with EIO and changes nothing."""
    with tempfile.NamedTemporaryFile(mode="r") as trace:
        with Strace(pid, trace.name, kind, inject="%s:error=EIO:when=%d" % (kind, step)):
            return action()


def stopped(pid):
    """Whether every thread of the process is stopped by a stop signal
    (traced, each shows as 't'): a thread that only waits for its tracer
    at one of its calls leaves the others running or asleep."""
    try:
        tasks = os.listdir("/proc/%d/task" % pid)
    except (FileNotFoundError, ProcessLookupError):
        return False
    states = []
    for task in tasks:
        try:
            with open("/proc/%d/task/%s/stat" % (pid, task), encoding="ascii") as f:
                states.append(f.read().rsplit(")", 1)[1].split()[0])
        except (FileNotFoundError, ProcessLookupError):
            pass  # a thread that ended meanwhile
    return bool(states) and all(state in "tT" for state in states)


def call_paused(pid, kind, step, action, while_paused, inject=()):
    """What `action` returns, and what `while_paused` returned (None when
    the host never stopped): the host stops right after the `step`th call
    of `kind` (from now on) of any of its threads returns, before that
    thread's next call, and goes on once `while_paused` has run. `inject`:
    further strace injections (such as a failing call) meanwhile."""
    answer = []
    runner = threading.Thread(target=lambda: answer.append(action()))
    paused = None
    with tempfile.NamedTemporaryFile(mode="r") as trace:
        traced = {kind} | {each.split(":", 1)[0] for each in inject}
        with Strace(pid, trace.name, ",".join(sorted(traced)),
                    inject=["%s:signal=SIGSTOP:when=%d" % (kind, step), *inject]):
            runner.start()
            try:
                if wait_for(lambda: not runner.is_alive() or stopped(pid), CURL_TIMEOUT) and \
                        runner.is_alive():
                    paused = while_paused()
            finally:
                # Every thread can show a tracing stop at once a moment before
                # the injected stop lands: the host is let go again until the
                # action ends, so that a stop landing late never holds it.
                deadline = time.monotonic() + CURL_TIMEOUT
                while True:
                    os.kill(pid, signal.SIGCONT)
                    runner.join(0.2)
                    if not runner.is_alive() or time.monotonic() > deadline:
                        break
        # A stop that came after the action (a later call of another thread)
        # must not outlast the tracer.
        os.kill(pid, signal.SIGCONT)
    if runner.is_alive() or not answer:
        raise AssertionError("no answer while the host was paused after %s %d" % (kind, step))
    return answer[0], paused


class ListeningHost:
    """Base of the hosts a test talks to over [::1]: set `self.tmp` (a
    TemporaryDirectory), `self.port` and `self.host` (a HostProcess) before
    entering. Entering waits for the listener; leaving stops the host,
    removes the folder and fails on a sanitizer report. A host whose
    listener never comes is stopped the same way before the error goes up.
    The port stays held, so a later host of the test may take it again."""

    def __enter__(self):
        self.host.__enter__()
        try:
            wait_for_listener(self.port, self.host)
        except BaseException:
            self._finish()
            raise
        return self

    def __exit__(self, *exc):
        errors = self._finish()
        if SANITIZER_REPORT.search(errors):
            raise AssertionError(errors)

    def _finish(self):
        """Stops the host (killed if a signal does not end it) and removes
        the folder; returns the host's error output."""
        try:
            if self.host.running():
                self.host.stop()
        except subprocess.TimeoutExpired:
            pass
        finally:
            self.host.__exit__(None, None, None)
            self.tmp.cleanup()
        return self.host.err.text()


# Basic credentials "u:p" on the plain listener.
BASIC_AUTH_PREFS = {
    "vemto.webserver.providers.http.authenticator": "@vemto/httpd/basicauthenticator;1",
    "vemto.webserver.realm": "R",
    "vemto.webserver.username": "u",
    "vemto.webserver.password": "p",
}


class RunTreeHost(ListeningHost):
    """A ListeningHost on a fresh temporary device root (`self.tmp.name`):
    the `modules` linked into its components folder, and `prefs` in its
    profile beside those of a plain listener on a free port of [::1]."""

    def __init__(self, host, modules, prefs, env=None, args=()):
        self.tmp = tempfile.TemporaryDirectory()  # pylint: disable=consider-using-with
        self.port = reserve_port()
        components = os.path.join(self.tmp.name, "components")
        profile = os.path.join(self.tmp.name, "profile")
        os.makedirs(components)
        os.makedirs(profile)
        for path in modules:
            os.symlink(path, os.path.join(components, os.path.basename(path)))
        write_user_prefs(profile, dict({
            "vemto.webserver.providers.http.port": self.port,
            "vemto.webserver.providers.http.enabled": True,
            "vemto.webserver.providers.http.local-only": True,
            "vemto.webserver.providers.https.enabled": False,
        }, **prefs))
        self.host = HostProcess(host, profile, self.tmp.name, components, env=env, args=args)

    def url(self, path):
        return "http://[::1]:%d%s" % (self.port, path)

    def restart(self, kill=True):
        """The host again on the same profile and device root, once the
        running one is killed (as a power cut would) or, with `kill` False,
        stopped; waits for its listener."""
        if kill:
            self.host.proc.kill()
            self.host.proc.wait()
        else:
            self.host.stop()
        self.host.__exit__(None, None, None)
        self.host = self.host.again()
        self.host.__enter__()
        wait_for_listener(self.port, self.host)


class StorageHost(RunTreeHost):
    """A RunTreeHost whose web folder (data/www of the device root,
    `self.www`) holds `files` (paths below it mapped to their bytes), every
    path behind Basic credentials USER:PASSWORD."""

    USER, PASSWORD = "admin", "pw"

    def __init__(self, host, modules, files=None, prefs=None):
        super().__init__(host, [os.path.abspath(path) for path in modules], dict({
            "vemto.webserver.providers.http.authenticator": "@vemto/httpd/basicauthenticator;1",
            "vemto.webserver.username": self.USER,
            "vemto.webserver.password": self.PASSWORD,
            "vemto.webserver.auth-domains": "/",
        }, **(prefs or {})))
        self.www = os.path.join(self.tmp.name, "data", "www")
        os.makedirs(self.www)
        for name, data in (files or {}).items():
            path = os.path.join(self.www, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)

    def url(self, path="/"):
        return super().url(path)


class DigestRpcHost(RunTreeHost):
    """A RunTreeHost whose /admin paths ask for Digest credentials
    USER:PASSWORD (realm `realm`), with `call` for one JSON-RPC call there."""

    USER, PATH = "admin", "/admin/rpc"

    def __init__(self, host, modules, password, realm, prefs=None, args=(), env=None):
        self.password = password
        super().__init__(host, modules, dict({
            "vemto.webserver.providers.http.authenticator": "@vemto/httpd/digestauthenticator;1",
            "vemto.webserver.realm": realm,
            "vemto.webserver.username": self.USER,
            "vemto.webserver.password": password,
            "vemto.webserver.auth-domains": "/admin",
        }, **(prefs or {})), env=env, args=args)

    def call(self, target, args):
        """(status, body) of one JSON-RPC call, by curl (the body on its
        input: one of a megabyte is more than a command line takes)."""
        return curl(self.url(self.PATH), "--digest", "-u", self.USER + ":" + self.password,
                    "-H", "Content-Type: application/json+rpc", "--data-binary", "@-",
                    stdin=json.dumps({"target": target, "args": args}))


def run_tests(extra=(), **options):
    """Runs the calling script's tests, or the part of them CTest names, so
    that a long host test runs as several tests side by side.
    VEMTO_TEST_PART names the tests of one part (classes, or
    Class.test_method, separated by spaces); VEMTO_TEST_REST names those of
    every other part, and this part runs all the rest, so that a test added
    later runs too. A name that is no test of the script is an error: a
    renamed test must not leave its part running nothing."""
    import __main__
    loader = unittest.TestLoader()
    tests = {}
    for name, value in vars(__main__).items():
        if isinstance(value, type) and issubclass(value, unittest.TestCase):
            methods = loader.getTestCaseNames(value)
            if methods:
                tests[name] = ["%s.%s" % (name, method) for method in methods]
    every = {test for ids in tests.values() for test in ids}

    def checked(variable):
        names = os.environ.get(variable, "").split()
        unknown = [n for n in names if n not in tests and n not in every]
        if unknown:
            raise SystemExit("%s names no test of %s: %s" % (variable, __main__.__file__,
                                                              " ".join(unknown)))
        return names

    part, others = checked("VEMTO_TEST_PART"), set(checked("VEMTO_TEST_REST"))
    if not part and others:
        part = [test for name, ids in tests.items() if name not in others
                for test in ids if test not in others]
        if not part:
            raise SystemExit("the other parts name every test of " + __main__.__file__)
    unittest.main(argv=[sys.argv[0]] + (part or list(extra)), **options)


def make_zip(members, links=()):
    """A zip of `members` (name: bytes; a name ending in "/" is a folder),
    plus Unix links named in `links` (name: target)."""
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, data in members.items():
            archive.writestr(name, data)
        for name, target in dict(links).items():
            info = zipfile.ZipInfo(name)
            info.create_system = 3
            info.external_attr = (stat.S_IFLNK | 0o777) << 16
            archive.writestr(info, target)
    return buffer.getvalue()


# The body of a LOCK asking for a local lock whose holder's changes are
# staged until its UNLOCK commits them, and that of such an UNLOCK.
TRANSACTION_LOCKINFO = (
    b'<?xml version="1.0"?><D:lockinfo xmlns:D="DAV:"><D:lockscope><D:local/></D:lockscope>'
    b"<D:locktype><D:transaction/></D:locktype><D:owner>t</D:owner></D:lockinfo>")
COMMIT_TRANSACTION = (b'<D:transactioninfo xmlns:D="DAV:"><D:transactionstatus><D:commit/>'
                      b"</D:transactionstatus></D:transactioninfo>")
