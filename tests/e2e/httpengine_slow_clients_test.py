"""Connections that wait and clients that crawl, end to end: vemto-host
serving a folder through the HTTP engine's GET provider on [::1], with more
kept-alive connections than worker threads, and with crowds of clients that
send their heads or bodies a byte at a time, never read their answer, leave
a pipelined request half-sent or a TLS handshake at its first byte, or ask
for a long answer that passes through the server (compressed, or over TLS)
and never read it, while a normal client asks for a small file. Bodies longer than a request may hold in
memory keep a worker as they come, a quarter of the workers at most for one
client. Three hundred waiting compressed answers hold bounded memory, as
many waiting answers from a file hold no read window each, and
connections that leave the TLS listener before their handshake is done keep
nothing once they close."""
import base64
import os
import re
import resource
import select
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import zlib

from vemtohost import (ANSWER_TIMEOUT, HostProcess, ListeningHost, connect, descriptors,
                       half_open_tls_run, reserve_port, memory_kib, run_tests, unread_at,
                       wait_for, wait_for_listener, write_user_prefs)

HOST, NETSERVER, HTTPENGINE = sys.argv[1:4]

SMALL = b"s" * 4096
BIG_SIZE = 1 << 30
# Longer than the default longest request held in memory (1 MiB).
LONG_BODY = 2 << 20
# Text that compresses to three quarters: its gzip answer is far longer
# than what socket buffers hold.
TEXT = base64.b64encode(os.urandom(6 << 20))
TLS = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
TLS.check_hostname = False
TLS.verify_mode = ssl.CERT_NONE


def plain_connect(port, window):
    """A connection to [::1]:port with a receive buffer of `window` bytes."""
    sock = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, window)
    sock.settimeout(ANSWER_TIMEOUT)
    sock.connect(("::1", port))
    return sock


def tls_connect(port, window):
    """The same over TLS, its handshake done."""
    return TLS.wrap_socket(plain_connect(port, window))


def read_answer(sock, pause=0.0):
    """(head, body) of one answer with a Content-Length; (b"", b"") when the
    server closed without one. `pause`: seconds between two reads of the
    body, for a client that takes it slowly."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(65536)
        if not chunk:
            return b"", b""
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.lower() == b"content-length":
            length = int(value)
    chunks, got = [body], len(body)
    while got < length:
        chunk = sock.recv(65536)
        if not chunk:
            break
        chunks.append(chunk)
        got += len(chunk)
        if pause:
            time.sleep(pause)
    return head, b"".join(chunks)


def read_chunked_answer(sock, pause):
    """(head, body) of one chunked answer, the body without its framing,
    read with `pause` seconds between two reads."""
    data = b""

    def need(count):
        nonlocal data
        while len(data) < count:
            chunk = sock.recv(65536)
            if not chunk:
                raise ConnectionError("closed within the answer")
            data += chunk
            time.sleep(pause)

    def line():
        nonlocal data
        while b"\r\n" not in data:
            need(len(data) + 1)
        text, _, data = data.partition(b"\r\n")
        return text

    head = b"\r\n".join(iter(line, b""))
    body = []
    while True:
        size = int(line(), 16)
        need(size + 2)
        body.append(data[:size])
        if data[size:size + 2] != b"\r\n":
            raise ValueError("chunk of %d not closed" % size)
        data = data[size + 2:]
        if size == 0:
            return head, b"".join(body)


def field(head, name):
    for line in head.split(b"\r\n")[1:]:
        key, _, value = line.partition(b":")
        if key.strip().lower() == name.lower():
            return value.strip().decode()
    return None


class FolderHost(ListeningHost):
    """The host serving a folder with a 4 KiB file and a sparse 1 GiB one."""

    def __init__(self, prefs, env=None):
        self.tmp = tempfile.TemporaryDirectory()  # pylint: disable=consider-using-with
        self.port = reserve_port()
        components = os.path.join(self.tmp.name, "components")
        profile = os.path.join(self.tmp.name, "profile")
        www = os.path.join(self.tmp.name, "data", "www")
        for folder in (components, profile, www):
            os.makedirs(folder)
        for path in (NETSERVER, HTTPENGINE):
            os.symlink(path, os.path.join(components, os.path.basename(path)))
        with open(os.path.join(www, "small.bin"), "wb") as f:
            f.write(SMALL)
        with open(os.path.join(www, "big.bin"), "wb") as f:
            f.truncate(BIG_SIZE)
        with open(os.path.join(www, "big.txt"), "wb") as f:
            f.write(TEXT)
        self.tls_port = reserve_port()
        write_user_prefs(profile, dict({
            "vemto.webserver.providers.http.port": self.port,
            "vemto.webserver.providers.http.enabled": True,
            "vemto.webserver.providers.http.local-only": True,
            "vemto.webserver.providers.https.port": self.tls_port,
            "vemto.webserver.providers.https.local-only": True,
            "vemto.webserver.providers.https.enabled": True,
            "vemto.webserver.providers.http.keepalive.max-requests": 100,
        }, **prefs))
        self.host = HostProcess(HOST, profile, self.tmp.name, components, env=env)


GET_SMALL = b"GET /small.bin HTTP/1.1\r\nHost: h\r\n\r\n"

# How long a normal client's GET beside a crowd may take. A worker held by a
# slow client shows as an answer that waits for that client's time-out (30 s
# for a head or a write) or longer; a busy machine adds well under a second
# (0.6 s at most seen at load 60). So the bound sits between the two, and
# measures the server rather than the machine.
NORMAL_ANSWER_BOUND = 10.0


class KeptAliveConnections(unittest.TestCase):
    def test_more_connections_than_workers_are_all_served(self):
        # Three times as many kept-alive connections as workers, each asked
        # again after waiting idle: none is closed, none loses keep-alive.
        with FolderHost({"vemto.webserver.max-threads": 4}) as server:
            socks = [connect(server.port) for _ in range(12)]
            try:
                for served in range(1, 4):
                    for sock in socks:
                        sock.sendall(GET_SMALL)
                        head, body = read_answer(sock)
                        self.assertTrue(head.startswith(b"HTTP/1.1 200 "), head)
                        self.assertEqual(SMALL, body)
                        self.assertEqual("Keep-Alive", field(head, b"Connection"))
                        self.assertEqual("timeout=15,max=%d" % (100 - served),
                                         field(head, b"Keep-Alive"))
                    # Idle for a while, well within the keep-alive time.
                    time.sleep(1)
            finally:
                for sock in socks:
                    sock.close()


class SlowReader(unittest.TestCase):
    """The client takes a long answer a little at a time through a small
    window: the server waits for it again and again without a worker, and
    every byte comes, in order, before the next answer on the same
    connection."""

    PART = 16 << 20
    RANGE = b"GET /big.bin HTTP/1.1\r\nHost: h\r\nRange: bytes=0-%d\r\n\r\n" % (PART - 1)

    def take_slowly(self, sock, request, chunked=False):
        """(head, body) of the answer to `request`, taken slowly; the next
        answer on the connection comes after it."""
        sock.sendall(request)
        head, body = (read_chunked_answer if chunked else read_answer)(sock, pause=0.001)
        sock.sendall(GET_SMALL)
        again, small = read_answer(sock)
        self.assertTrue(again.startswith(b"HTTP/1.1 200 "), again)
        self.assertEqual(SMALL, small)
        return head, body

    def assert_range_of_zeros(self, head, body):
        self.assertTrue(head.startswith(b"HTTP/1.1 206 "), head)
        self.assertEqual(self.PART, len(body))
        self.assertEqual(b"", body.strip(b"\0"))

    def test_an_answer_taken_slowly_arrives_whole_and_the_connection_goes_on(self):
        with FolderHost({}) as server:
            with plain_connect(server.port, window=65536) as sock:
                self.assert_range_of_zeros(*self.take_slowly(sock, self.RANGE))

    def test_an_answer_over_tls_taken_slowly_arrives_whole(self):
        with FolderHost({}) as server:
            wait_for_listener(server.tls_port, server.host)
            with tls_connect(server.tls_port, window=65536) as sock:
                self.assert_range_of_zeros(*self.take_slowly(sock, self.RANGE))

    def test_a_compressed_answer_taken_slowly_inflates_to_the_file(self):
        with FolderHost({}) as server:
            with plain_connect(server.port, window=65536) as sock:
                head, body = self.take_slowly(
                    sock, b"GET /big.txt HTTP/1.1\r\nHost: h\r\nAccept-Encoding: gzip\r\n\r\n",
                    chunked=True)
                self.assertTrue(head.startswith(b"HTTP/1.1 200 "), head)
                self.assertEqual("gzip", field(head, b"Content-Encoding"))
                self.assertEqual(TEXT, zlib.decompress(body, 31))


class Crowd:
    """Clients that keep the server busy the slow way, each reconnecting
    when the server closes it, driven from one thread of the test: `heads`
    send their head a byte a second, `long_heads` 20 KiB of head at once
    and then a byte a second, `bodies` a PUT body a byte a second,
    `long_bodies` the same of a body longer than a request may hold in memory,
    `readers` ask for the big file and never read, `gzip_readers` the same
    of the text compressed, `tls_readers` of the big file over TLS,
    `pipelined` send a whole request and the first bytes of a second one,
    and `handshakes` send the first byte of a TLS handshake to the TLS
    listener and nothing more."""

    KINDS = ("head", "long_head", "body", "long_body", "reader", "gzip_reader", "tls_reader",
             "pipelined", "handshake")
    # Whose answer shows that the server has them: a reader's answer has
    # begun, a pipelined client's first answer has come.
    ANSWERED = ("reader", "gzip_reader", "tls_reader", "pipelined")

    def __init__(self, server, **counts):
        self.server = server
        self.clients = []
        for kind in self.KINDS:
            for _ in range(counts.get(kind, 0)):
                self.clients.append({"kind": kind, "sock": None, "left": b""})
        for client in self.clients:
            self.open(client)

    def open(self, client):
        kind = client["kind"]
        if kind == "tls_reader":
            client["sock"] = tls_connect(self.server.tls_port, window=4096)
            client["sock"].sendall(b"GET /big.bin HTTP/1.1\r\nHost: h\r\n\r\n")
            client["sock"].setblocking(False)
            return
        sock = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
        if kind in ("reader", "gzip_reader"):
            # A small window: the answer stops at once and stays unread.
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        sock.connect(("::1", self.server.tls_port if kind == "handshake" else self.server.port))
        if kind == "head":
            client["left"] = b"GET /small.bin HTTP/1.1\r\nHost: h\r\nX-Slow: " + b"a" * 1000
        elif kind == "long_head":
            sock.sendall(b"GET /small.bin HTTP/1.1\r\nHost: h\r\nX-Long: " + b"a" * 20480)
            client["left"] = b"a" * 1000
        elif kind == "body":
            sock.sendall(b"PUT /up.bin HTTP/1.1\r\nHost: h\r\nContent-Length: 1000\r\n\r\n")
            client["left"] = b"b" * 1000
        elif kind == "long_body":
            sock.sendall(b"PUT /up.bin HTTP/1.1\r\nHost: h\r\nContent-Length: %d\r\n\r\n"
                         % LONG_BODY)
            client["left"] = b"b" * 1000
        elif kind == "reader":
            sock.sendall(b"GET /big.bin HTTP/1.1\r\nHost: h\r\n\r\n")
        elif kind == "gzip_reader":
            sock.sendall(b"GET /big.txt HTTP/1.1\r\nHost: h\r\nAccept-Encoding: gzip\r\n\r\n")
        elif kind == "pipelined":
            sock.sendall(GET_SMALL + b"GET /small.bin HTTP/1.1\r\nHo")
        else:
            sock.sendall(b"\x16")
        sock.setblocking(False)
        client["sock"] = sock

    def in_place(self):
        """Whether the server has accepted every client and read what each
        sent, every reader's and pipelined client's answer has begun to
        arrive and, among long bodies, one was refused for its address's
        share of the workers; closed clients brought back meanwhile. Until
        then the server is still taking the crowd in, a burst of work that a
        loaded machine stretches past a second."""
        self.tick(send=False)
        poller = select.poll()
        for client in self.clients:
            if client["kind"] in self.ANSWERED:
                poller.register(client["sock"], select.POLLIN)
        started = sum(1 for _, events in poller.poll(0) if events & select.POLLIN)
        long_bodies = [c for c in self.clients if c["kind"] == "long_body"]
        return (started == sum(1 for c in self.clients if c["kind"] in self.ANSWERED)
                and unread_at(self.server.port, self.server.tls_port) == 0
                and (not long_bodies or any(map(self.refused_for_share, long_bodies))))

    @staticmethod
    def refused_for_share(client):
        """Whether the client's answer, unread, is a 503 that names when to
        try again."""
        try:
            answer = client["sock"].recv(4096, socket.MSG_PEEK)
        except OSError:
            return False
        head = answer.partition(b"\r\n\r\n")[0]
        return head.startswith(b"HTTP/1.1 503 ") and field(head, b"Retry-After") == "10"

    def tick(self, send=True):
        """One byte from each slow sender; a closed client comes back."""
        for client in self.clients:
            sock = client["sock"]
            if client["kind"] in self.ANSWERED:
                # Its unread answer fills the window: only a hang-up shows
                # that the server closed it, bytes unread or not.
                poller = select.poll()
                poller.register(sock, select.POLLRDHUP)
                if poller.poll(0):
                    sock.close()
                    self.open(client)
                continue
            try:
                if sock.recv(4096, socket.MSG_PEEK) == b"":
                    raise ConnectionError
                raise BlockingIOError
            except BlockingIOError:
                try:
                    if client["left"] and send:
                        sock.send(client["left"][:1])
                        client["left"] = client["left"][1:]
                    continue
                except OSError:
                    pass
            except OSError:
                pass
            sock.close()
            self.open(client)

    def close(self):
        for client in self.clients:
            client["sock"].close()


class SlowClients(unittest.TestCase):
    """A normal client asks for the small file twenty times beside a crowd
    of slow ones, at the server's default limits (32 workers, 30 s for a
    head and for a write): no answer waits for a slow client's time-out
    (NORMAL_ANSWER_BOUND). Whoever waits on its client waits without a
    worker. The slowest attempt is printed."""

    def serve_beside(self, **counts):
        with FolderHost({}) as server:
            wait_for_listener(server.tls_port, server.host)
            crowd = Crowd(server, **counts)
            try:
                # The crowd is at the server before the normal client comes.
                self.assertTrue(wait_for(crowd.in_place, 60), "the crowd never got in")
                slowest = 0.0
                for attempt in range(20):
                    crowd.tick()
                    started = time.monotonic()
                    try:
                        with socket.create_connection(("::1", server.port),
                                                      timeout=NORMAL_ANSWER_BOUND) as sock:
                            sock.sendall(b"GET /small.bin HTTP/1.1\r\nHost: h\r\n"
                                         b"Connection: close\r\n\r\n")
                            head, body = read_answer(sock)
                    except socket.timeout:
                        self.fail("no answer within %g s, attempt %d"
                                  % (NORMAL_ANSWER_BOUND, attempt))
                    took = time.monotonic() - started
                    slowest = max(slowest, took)
                    self.assertTrue(head.startswith(b"HTTP/1.1 200 "), (attempt, head))
                    self.assertEqual(SMALL, body)
                    # The rest of the second goes to the crowd's next byte.
                    time.sleep(max(0.0, 1.0 - took))
                print("%s: slowest of 20 normal GETs %.3f s"
                      % (", ".join("%d %s" % (n, k) for k, n in counts.items()), slowest))
            finally:
                crowd.close()

    def test_each_kind_of_slow_client_beside_a_normal_one(self):
        for kind in Crowd.KINDS:
            with self.subTest(kind):
                self.serve_beside(**{kind: 40})

    def test_every_kind_at_once_beside_a_normal_one(self):
        self.serve_beside(head=32, long_head=32, body=40, reader=40, gzip_reader=40,
                          tls_reader=40, pipelined=40, handshake=40)


class CompressedCrowd(unittest.TestCase):
    """Three hundred clients ask for the 8 MiB text compressed and never
    read: what their waiting answers hold together is bounded (the host
    grows by less than 96 MB; past the budget of compressed answers a new
    one goes out as it is), a normal client's GET does not wait for their
    time-out (NORMAL_ANSWER_BOUND; both figures are printed), and once
    they are gone answers are compressed again. Past the budget a file's
    answer goes straight from the file: three hundred clients that never
    read a plain file's answer make the host grow by less than 60 MB (what
    their connections hold, some 40 MB here; a read window kept for each
    answer adds 100 KiB each)."""

    CLIENTS = 300
    GROWTH_BOUND_KIB = 96 * 1024
    FILE_GROWTH_BOUND_KIB = 60 * 1024

    # The sanitizer keeps freed blocks in a quarantine (256 MB by default)
    # that a loaded machine's churn fills further, and the host's resident
    # size counts it: the bound is on what the answers hold, so this host's
    # quarantine is kept small.
    SANITIZER_OPTIONS = "quarantine_size_mb=16"

    def host(self):
        options = ":".join(filter(None, (os.environ.get("ASAN_OPTIONS"), self.SANITIZER_OPTIONS)))
        return FolderHost({}, env=dict(os.environ, ASAN_OPTIONS=options))

    def crowd_growth(self, server, before, **counts):
        """(crowd, KiB the host grew by) once every answer of the crowd of
        `counts` waits on its client: a state, so the figure is the same on
        a quiet machine and a loaded one."""
        pid = server.host.proc.pid
        crowd = Crowd(server, **counts)
        try:
            self.assertTrue(wait_for(crowd.in_place, 120), "the crowd never got in")
            # Every answer goes on until the kernel takes no more of it, and
            # waits for its socket to turn writable again: once none of them
            # is writable, each holds what it will while it waits.
            clients = sum(counts.values())
            self.assertTrue(wait_for(lambda: full_senders(server.port) >= clients, 120),
                            "the answers never filled their sockets")
            grown = memory_kib(pid, "VmRSS") - before
        except BaseException:
            crowd.close()
            raise
        return crowd, grown

    def test_waiting_file_answers_hold_no_window(self):
        with self.host() as server:
            # The first answer sets up what any answer from a file does.
            with socket.create_connection(("::1", server.port), timeout=ANSWER_TIMEOUT) as sock:
                sock.sendall(b"GET /big.bin HTTP/1.1\r\nHost: h\r\nRange: bytes=0-65535\r\n\r\n")
                self.assertEqual(65536, len(read_answer(sock)[1]))
            before = memory_kib(server.host.proc.pid, "VmRSS")
            crowd, grown = self.crowd_growth(server, before, reader=self.CLIENTS)
            crowd.close()
            print("%d waiting file answers: host grew %.1f MB (%.0f KiB each)"
                  % (self.CLIENTS, grown / 1024, grown / self.CLIENTS))
            self.assertLess(grown, self.FILE_GROWTH_BOUND_KIB)

    def test_waiting_compressed_answers_hold_bounded_memory(self):
        with self.host() as server:
            pid = server.host.proc.pid
            # What any first answer sets up (the file's, compression's) is
            # in place before the crowd comes.
            with socket.create_connection(("::1", server.port), timeout=ANSWER_TIMEOUT) as sock:
                sock.sendall(b"GET /big.txt HTTP/1.1\r\nHost: h\r\nAccept-Encoding: gzip\r\n\r\n")
                _, body = read_chunked_answer(sock, 0)
                self.assertEqual(TEXT, zlib.decompress(body, 31))
            before = memory_kib(pid, "VmRSS")
            crowd, grown = self.crowd_growth(server, before, gzip_reader=self.CLIENTS)
            try:
                started = time.monotonic()
                with socket.create_connection(("::1", server.port),
                                              timeout=NORMAL_ANSWER_BOUND) as sock:
                    sock.sendall(b"GET /small.bin HTTP/1.1\r\nHost: h\r\n"
                                 b"Connection: close\r\n\r\n")
                    head, body = read_answer(sock)
                took = time.monotonic() - started
            finally:
                crowd.close()

            # The crowd gone, its answers' shares come back: a new answer
            # is compressed again.
            def compressed_again():
                with socket.create_connection(("::1", server.port), timeout=ANSWER_TIMEOUT) as sock:
                    sock.sendall(b"GET /big.txt HTTP/1.1\r\nHost: h\r\nAccept-Encoding: gzip\r\n"
                                 b"Connection: close\r\n\r\n")
                    data = b""
                    while b"\r\n\r\n" not in data:
                        chunk = sock.recv(4096)
                        if not chunk:
                            return False
                        data += chunk
                    return field(data.partition(b"\r\n\r\n")[0], b"Content-Encoding") == "gzip"
            self.assertTrue(wait_for(compressed_again, 60, step=0.5))
            print("%d waiting gzip answers: host grew %.1f MB (%.0f KiB each); normal GET %.3f s"
                  % (self.CLIENTS, grown / 1024, grown / self.CLIENTS, took))
            self.assertTrue(head.startswith(b"HTTP/1.1 200 "), head)
            self.assertEqual(SMALL, body)
            self.assertLess(grown, self.GROWTH_BOUND_KIB)
            self.assertLess(took, NORMAL_ANSWER_BOUND)


def full_senders(port):
    """How many of the server's established connections on local `port`
    have a send buffer the server waits on: the kernel calls a socket
    writable again only once at least half of what it queues is free, and
    it stops queueing short of the buffer's size when the machine's TCP
    memory runs short (300 answers of 4 MB each do on some machines)."""
    listing = subprocess.run(["ss", "-tmH", "state", "established", "( sport = :%d )" % port],
                             capture_output=True, text=True, check=True).stdout
    return sum(1 for size, queued in re.findall(r"\btb(\d+),f\d+,w(\d+)", listing)
               if int(size) - int(queued) < int(queued) // 2)


def connections_of(port):
    """The TCP connections to local `port` still open on either side (those
    only waiting out their closed state left out)."""
    listing = subprocess.run(["ss", "-tnH", "state", "connected", "exclude", "time-wait",
                              "( sport = :%d )" % port],
                             capture_output=True, text=True, check=True).stdout
    return [line for line in listing.splitlines() if line.strip()]


class HeldConnections(unittest.TestCase):
    """Clients that connect to the TLS listener, send the first byte of a
    handshake and hold their connections, more of them at once than may
    wait: at every moment the host's descriptors stay within what waits
    without a worker (1,024 at this descriptor limit), what the closing
    thread holds (as many), the workers (32) and the few accepted
    connections on their way to the server's thread (a burst accepted faster
    than that thread took them went past the bound). The host answers again
    once they have gone."""

    CLIENTS = 3000

    def test_held_connections_stay_within_the_bound(self):
        with FolderHost({}) as server:
            pid = server.host.proc.pid
            # What may wait, and what the closing thread may hold: a quarter
            # of the descriptor limit, 1,024 at most.
            budget = min(max(resource.prlimit(pid, resource.RLIMIT_NOFILE)[0] // 4, 16), 1024)
            # Waiting, closing, workers, two listeners' accepts on their way,
            # and the host's own descriptors that come and go (logs,
            # libraries).
            bound = 2 * budget + 32 + 2 * 16 + 64
            clients = min(self.CLIENTS, resource.getrlimit(resource.RLIMIT_NOFILE)[0] - 64)
            self.assertGreater(clients, bound, "too few descriptors for this test's clients")
            # One connection served sets up what the first one does (the
            # idle poller among them).
            self.get_small(server.port)
            wait_for_listener(server.tls_port, server.host)
            tls_connect(server.tls_port, 65536).close()
            idle = descriptors(pid)
            most = [0]
            done = threading.Event()

            def watch():
                while not done.is_set():
                    try:
                        most[0] = max(most[0], descriptors(pid) - idle)
                    except OSError:
                        return

            watcher = threading.Thread(target=watch)
            watcher.start()
            socks = []
            try:
                for _ in range(clients):
                    sock = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
                    socks.append(sock)
                    sock.settimeout(ANSWER_TIMEOUT)
                    sock.connect(("::1", server.tls_port))
                    sock.sendall(b"\x16")
                # The host has dealt with every one: holds it, or closed it.
                ends = select.poll()
                for sock in socks:
                    ends.register(sock, select.POLLIN)
                wait_for(lambda: descriptors(pid) - idle + len(ends.poll(0)) >= clients,
                         30, step=0.05)
            finally:
                done.set()
                watcher.join()
                for sock in socks:
                    sock.close()
            self.assertTrue(wait_for(lambda: not connections_of(server.tls_port), 60, step=0.1),
                            "connections still open: %s" % connections_of(server.tls_port))
            print("%d connections held at once: at most %d host descriptors more than idle"
                  % (clients, most[0]))
            self.assertLessEqual(most[0], bound)
            self.get_small(server.port)

    def get_small(self, port):
        with plain_connect(port, 65536) as sock:
            sock.sendall(b"GET /small.bin HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n")
            head, body = read_answer(sock)
        self.assertTrue(head.startswith(b"HTTP/1.1 200 "), head)
        self.assertEqual(SMALL, body)


class HalfOpenTls(unittest.TestCase):
    """Connections that reach the TLS listener and go before their handshake
    is done (a ClientHello cut short, its first byte, or nothing) give back
    what they took once they close: they come in batches within the bound
    of waiting connections; after each run the host is back to its
    descriptors and, once the server has been idle for its quiet spell (it
    then gives back what the allocator holds free), back near its resident
    size before the first run, run after run. 3,000 a run; 12,000 with
    VEMTO_FLOOD_FULL=1."""

    PER_RUN = 12000 if os.environ.get("VEMTO_FLOOD_FULL") == "1" else 3000
    BATCH = 500
    # What the host may keep after a run once idle, over its size before
    # the first: pages of the allocator that live blocks pin, and on the
    # sanitized build the shadow of the heap it grew to. Seen once idle
    # after each run: plain +13 to +16 MiB, five runs of 12,000, flat;
    # sanitized +26 to +37 MiB (runs of 3,000) and +48 to +49 MiB (12,000).
    # Without the trim once idle the sanitized host kept +56 and +64 MiB
    # after runs of 3,000 (+46 to +55 with the sanitizer's own release of
    # free memory every few seconds, which this host goes without, so that
    # only the server's trim gives memory back).
    KEPT_BOUND_KIB = (72 if PER_RUN > 3000 else 48) * 1024
    # A bound on a hang: the server's quiet spell (6 s) on a loaded machine.
    GIVE_BACK_BOUND = 60.0
    # Freed blocks would otherwise wait in the sanitizer's quarantine and
    # count in the resident size.
    SANITIZER_OPTIONS = "quarantine_size_mb=0:allocator_release_to_os_interval_ms=-1"

    def run_once(self, port, pid, idle, before):
        self.assertTrue(half_open_tls_run(port, pid, idle, self.PER_RUN, self.BATCH),
                        "connections still open: %d descriptors, %d idle"
                        % (descriptors(pid), idle))
        wait_for(lambda: memory_kib(pid, "VmRSS") - before < self.KEPT_BOUND_KIB,
                 self.GIVE_BACK_BOUND, step=0.5)
        return memory_kib(pid, "VmRSS")

    def test_half_open_tls_connections_give_back_what_they_took(self):
        options = ":".join(filter(None, (os.environ.get("ASAN_OPTIONS"), self.SANITIZER_OPTIONS)))
        with FolderHost({}, env=dict(os.environ, ASAN_OPTIONS=options)) as server:
            wait_for_listener(server.tls_port, server.host)
            pid = server.host.proc.pid
            # One handshake done sets up what the listener's first one does.
            tls_connect(server.tls_port, 65536).close()
            idle = descriptors(pid)
            before = memory_kib(pid, "VmRSS")
            first = self.run_once(server.tls_port, pid, idle, before)
            second = self.run_once(server.tls_port, pid, idle, before)
            with plain_connect(server.port, 65536) as sock:
                sock.sendall(b"GET /small.bin HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n")
                head, body = read_answer(sock)
            print("%d half-open TLS connections a run: once idle, the host kept %.1f MB after "
                  "the first run, %.1f MB after the second" % (
                      self.PER_RUN, (first - before) / 1024, (second - before) / 1024))
            self.assertTrue(head.startswith(b"HTTP/1.1 200 "), head)
            self.assertEqual(SMALL, body)
            self.assertLess(first - before, self.KEPT_BOUND_KIB)
            self.assertLess(second - before, self.KEPT_BOUND_KIB)


if __name__ == "__main__":
    run_tests()
