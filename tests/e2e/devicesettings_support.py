"""The settings tests' JSON-RPC calls, made by a Digest client inside the
test's own process.

The generated rows make thousands of calls, and a call by curl costs an
exec and the loading of its libraries each time, far more than the
request. Here each thread of a test has a requests session of its own whose
Digest client keeps the nonce it was given (counting its uses), so that a
call is one request once the thread's first was challenged; a nonce the
host no longer takes is answered with a new challenge, which the client
answers once. No cookie is kept: each call carries its credentials alone,
as curl's did. Each request asks for its connection to be closed, so that
no call goes out on a connection that a kill or a reload of the host has
closed meanwhile.

As curl's calls were: the status is 0 when the exchange failed (no
connection, one cut), and a call without an answer within the hang bound
fails the test."""
import json
import threading

import requests
from requests.auth import HTTPDigestAuth

from vemtohost import ANSWER_TIMEOUT, loopback_session

RPC_HEADERS = {"Content-Type": "application/json+rpc", "Connection": "close"}


def post(session, url, body, auth):
    """(status, body bytes) of one POST of `body` to `url` by `session`."""
    try:
        response = session.post(url, data=body, auth=auth, headers=RPC_HEADERS,
                                timeout=ANSWER_TIMEOUT)
        content = response.content
    except requests.Timeout as error:
        raise AssertionError("%s: no answer within %s s" % (url, ANSWER_TIMEOUT)) from error
    except requests.RequestException:
        return 0, b""
    finally:
        session.cookies.clear()
    return response.status_code, content


class InProcessRpc:
    """Mixed into a DigestRpcHost, before it: its `call` made in this
    process. `post_rpc` sends a request body of bytes as it is."""

    def _client(self):
        """This thread's session and the Digest client of the credentials
        in use now (a new one when they changed)."""
        local = self.__dict__.setdefault("_rpc_threads", threading.local())
        if not hasattr(local, "session"):
            local.session, local.auths = loopback_session(), {}
        credentials = (self.USER, self.password)
        if credentials not in local.auths:
            local.auths[credentials] = HTTPDigestAuth(*credentials)
        return local.session, local.auths[credentials]

    def post_rpc(self, body):
        """(status, body bytes) of one JSON-RPC request of `body` (bytes)."""
        session, auth = self._client()
        return post(session, self.url(self.PATH), body, auth)

    def call(self, target, args):
        """(status, body) of one JSON-RPC call."""
        status, body = self.post_rpc(rpc_body(target, args))
        return status, body.decode("utf-8")


def rpc_body(target, args):
    """The bytes of a JSON-RPC request."""
    return json.dumps({"target": target, "args": args}).encode("utf-8")


def logs_in(server, user, password):
    """The status of the credentials' getter called on the DigestRpcHost
    `server` with `user` and `password`, by a client that has no nonce yet
    (challenged, then answering): 200 when the pair logs in."""
    with loopback_session() as session:
        return post(session, server.url(server.PATH),
                    rpc_body("uiIAuthentication.GetUserAccess", []),
                    HTTPDigestAuth(user, password))[0]
