"""Pipelined requests on a Digest listener, for the floods of the host tests
and the benches: a storage host behind Digest credentials, requests sent
WINDOW at a time on each connection before their answers are read, and the
Digest credentials of a nonce count."""
import concurrent.futures
import hashlib
import os
import re
import socket

from vemtohost import ANSWER_TIMEOUT, StorageHost

REALM = "R"
# The sanitizer keeps freed blocks in a quarantine (256 MB by default), and
# the host's resident size counts it: the bounds hold where it is small.
SANITIZER_OPTIONS = "quarantine_size_mb=16"
# Connections each request flood runs on, and how many requests of one go
# out before their answers are read.
CONNECTIONS = 8
WINDOW = 64


def md5(text):
    return hashlib.md5(text.encode()).hexdigest()


def digest_host(host, modules, prefs=None):
    """A storage host (vemto-host `host` with `modules`) behind Digest
    credentials, its sessions kept long (so that anything a flood made would
    still be there when measured) and its connections open for any number of
    requests."""
    server = StorageHost(host, modules, files={"f.txt": b"file"}, prefs=dict({
        "vemto.webserver.providers.http.authenticator": "@vemto/httpd/digestauthenticator;1",
        "vemto.webserver.realm": REALM,
        "vemto.webserver.session-timeout": 600,
        "vemto.webserver.providers.http.keepalive.max-requests": 1 << 30,
    }, **(prefs or {})))
    options = ":".join(filter(None, (os.environ.get("ASAN_OPTIONS"), SANITIZER_OPTIONS)))
    server.host.env = dict(os.environ, ASAN_OPTIONS=options)
    return server


class Answers:
    """Answers read off one connection in order: status, head and body."""

    def __init__(self, sock):
        self.sock = sock
        self.buffer = b""

    def _fill(self):
        data = self.sock.recv(1 << 16)
        if not data:
            raise AssertionError("the connection ended with answers still owed")
        self.buffer += data

    def next(self):
        while b"\r\n\r\n" not in self.buffer:
            self._fill()
        head, self.buffer = self.buffer.split(b"\r\n\r\n", 1)
        length = re.search(rb"\r\ncontent-length:\s*(\d+)", head, re.I)
        length = int(length.group(1)) if length else 0
        while len(self.buffer) < length:
            self._fill()
        body, self.buffer = self.buffer[:length], self.buffer[length:]
        return int(head.split(b" ", 2)[1]), head.decode("latin-1"), body


def pipeline(port, requests):
    """Sends the requests on one connection, WINDOW at a time, and returns
    each answer's status and head."""
    sock = socket.create_connection(("::1", port), timeout=ANSWER_TIMEOUT)
    answers, reader = [], Answers(sock)
    try:
        for start in range(0, len(requests), WINDOW):
            batch = requests[start:start + WINDOW]
            sock.sendall(b"".join(batch))
            answers.extend(reader.next()[:2] for _ in batch)
    finally:
        sock.close()
    return answers


def flood(port, make_request, count):
    """`count` requests made by make_request(n), spread over CONNECTIONS
    connections at once; the statuses of their answers."""
    share = count // CONNECTIONS
    with concurrent.futures.ThreadPoolExecutor(CONNECTIONS) as pool:
        parts = pool.map(lambda c: pipeline(port, [make_request(c * share + n)
                                                   for n in range(share)]),
                         range(CONNECTIONS))
        return [status for part in parts for status, _ in part]


def challenge_of(head):
    nonce = re.search(r'nonce="([^"]+)"', head).group(1)
    opaque = re.search(r'opaque="([^"]+)"', head).group(1)
    return nonce, opaque


def digest_get(nonce, opaque, count, path="/f.txt"):
    """A GET with Digest credentials for nonce count `count`."""
    nc = "%08x" % count
    ha1 = md5("%s:%s:%s" % (StorageHost.USER, REALM, StorageHost.PASSWORD))
    response = md5("%s:%s:%s:c0ffee:auth:%s" % (ha1, nonce, nc, md5("GET:" + path)))
    return ("GET %s HTTP/1.1\r\nHost: h\r\nAuthorization: Digest username=\"%s\", realm=\"%s\", "
            "nonce=\"%s\", uri=\"%s\", algorithm=MD5, response=\"%s\", opaque=\"%s\", qop=auth, "
            "nc=%s, cnonce=\"c0ffee\"\r\n\r\n" % (path, StorageHost.USER, REALM, nonce, path,
                                                  response, opaque, nc)).encode()
