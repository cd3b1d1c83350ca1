"""Connections that wait and clients that crawl, end to end: vemto-host
serving a folder through the HTTP engine's GET provider on [::1], with more
kept-alive connections than worker threads, and with crowds of clients that
send their heads or bodies a byte at a time or never read their answer,
while a normal client asks for a small file."""
import os
import select
import selectors
import socket
import sys
import tempfile
import time
import unittest

from vemtohost import (HostProcess, ListeningHost, connect, free_port, wait_for,
                       write_user_prefs)

HOST, NETSERVER, HTTPENGINE = sys.argv[1:4]

SMALL = b"s" * 4096
BIG_SIZE = 1 << 30


def read_answer(sock):
    """(head, body) of one answer with a Content-Length; (b"", b"") when the
    server closed without one."""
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
    while len(body) < length:
        chunk = sock.recv(65536)
        if not chunk:
            break
        body += chunk
    return head, body


def field(head, name):
    for line in head.split(b"\r\n")[1:]:
        key, _, value = line.partition(b":")
        if key.strip().lower() == name.lower():
            return value.strip().decode()
    return None


class FolderHost(ListeningHost):
    """The host serving a folder with a 4 KiB file and a sparse 1 GiB one."""

    def __init__(self, prefs):
        self.tmp = tempfile.TemporaryDirectory()  # pylint: disable=consider-using-with
        self.port = free_port()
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
        write_user_prefs(profile, dict({
            "vemto.webserver.providers.http.port": self.port,
            "vemto.webserver.providers.http.enabled": True,
            "vemto.webserver.providers.http.local-only": True,
            "vemto.webserver.providers.https.enabled": False,
            "vemto.webserver.providers.http.keepalive.max-requests": 100,
        }, **prefs))
        self.host = HostProcess(HOST, profile, self.tmp.name, components)


GET_SMALL = b"GET /small.bin HTTP/1.1\r\nHost: h\r\n\r\n"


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


class Crowd:
    """Clients that keep the server busy the slow way, each reconnecting
    when the server closes it, driven from one thread of the test: `heads`
    send their head a byte a second, `bodies` a PUT body a byte a second,
    and `readers` ask for the big file and never read."""

    def __init__(self, port, heads, bodies, readers):
        self.port = port
        self.selector = selectors.DefaultSelector()
        self.clients = []
        for kind, count in (("head", heads), ("body", bodies), ("reader", readers)):
            for _ in range(count):
                self.clients.append({"kind": kind, "sock": None, "left": b""})
        for client in self.clients:
            self.open(client)

    def open(self, client):
        sock = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
        if client["kind"] == "reader":
            # A small window: the answer stops at once and stays unread.
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        sock.connect(("::1", self.port))
        sock.setblocking(False)
        if client["kind"] == "head":
            client["left"] = b"GET /small.bin HTTP/1.1\r\nHost: h\r\nX-Slow: " + b"a" * 1000
        elif client["kind"] == "body":
            sock.sendall(b"PUT /up.bin HTTP/1.1\r\nHost: h\r\nContent-Length: 1000\r\n\r\n")
            client["left"] = b"b" * 1000
        else:
            sock.sendall(b"GET /big.bin HTTP/1.1\r\nHost: h\r\n\r\n")
        client["sock"] = sock

    def in_place(self):
        """Whether every reader's answer has begun to arrive (its worker is
        writing), closed clients brought back meanwhile."""
        self.tick(send=False)
        poller = select.poll()
        for client in self.clients:
            if client["kind"] == "reader":
                poller.register(client["sock"], select.POLLIN)
        started = sum(1 for _, events in poller.poll(0) if events & select.POLLIN)
        return started == sum(1 for c in self.clients if c["kind"] == "reader")

    def tick(self, send=True):
        """One byte from each slow sender; a closed client comes back."""
        for client in self.clients:
            sock = client["sock"]
            if client["kind"] == "reader":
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
    def test_a_normal_client_is_served_beside_a_crowd_of_slow_ones(self):
        # The slow ones are bounded only by the server's limits: the head
        # time, the body rate and the write time-out. Workers are enough for
        # the bodies and the unread answers, and stay in the pool between
        # the readers' reconnections; heads wait without one.
        with FolderHost({"vemto.webserver.max-threads": 128,
                         "vemto.webserver.max-idle-threads": 128,
                         "vemto.webserver.socket-timeout": 5}) as server:
            crowd = Crowd(server.port, heads=64, bodies=40, readers=40)
            try:
                # The crowd is at the server before the normal client comes.
                self.assertTrue(wait_for(crowd.in_place, 30), "the crowd never got in")
                for attempt in range(20):
                    crowd.tick()
                    started = time.monotonic()
                    with socket.create_connection(("::1", server.port), timeout=1) as sock:
                        sock.sendall(GET_SMALL)
                        head, body = read_answer(sock)
                    self.assertTrue(head.startswith(b"HTTP/1.1 200 "), (attempt, head))
                    self.assertEqual(SMALL, body)
                    # The rest of the second goes to the crowd's next byte.
                    time.sleep(max(0.0, 1.0 - (time.monotonic() - started)))
            finally:
                crowd.close()


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
