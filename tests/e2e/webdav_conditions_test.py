"""Preconditions of changing requests end to end: vemto-host with the run
tree's server core and HTTP engine over a fixture folder, asked with
python's http.client on [::1] as the user "admin". Every method the server
lists in Allow is either one that changes nothing or one whose false
If-Match, If-Unmodified-Since, If-None-Match or If text answers 412 and
changes nothing; two clients that each write back what they read with the
tag they read lose no update."""
import base64
import email.utils
import http.client
import os
import sys
import threading
import time
import unittest

from vemtohost import ANSWER_TIMEOUT, StorageHost, tree_state

HOST, NETSERVER, HTTPENGINE = sys.argv[1:4]

AUTH = {"Authorization": "Basic " + base64.b64encode(b"admin:pw").decode()}
LOCKINFO = ('<?xml version="1.0"?><D:lockinfo xmlns:D="DAV:">'
            "<D:lockscope><D:exclusive/></D:lockscope><D:locktype><D:write/></D:locktype>"
            "<D:owner><D:href>me</D:href></D:owner></D:lockinfo>")
PROPPATCH = ('<?xml version="1.0"?><D:propertyupdate xmlns:D="DAV:"><D:set><D:prop>'
             "<D:getlastmodified>Mon, 01 Jan 2001 00:00:00 GMT</D:getlastmodified>"
             "</D:prop></D:set></D:propertyupdate>")
BOUNDARY = "b0undary"
FORM = ("--%s\r\nContent-Disposition: form-data; name=\"file\"; filename=\"f\"\r\n\r\n"
        "posted\r\n--%s--\r\n" % (BOUNDARY, BOUNDARY))
# Long before any file of the fixture was written.
OLD_DATE = "Sun, 06 Nov 1994 08:49:37 GMT"

# Methods that change nothing: preconditions decide nothing for them here.
UNCHANGING = {"GET", "HEAD", "OPTIONS", "PROPFIND"}


def exchange(conn, method, path, headers=None, body=None):
    conn.request(method, path, body=body, headers=dict(AUTH, **(headers or {})))
    response = conn.getresponse()
    data = response.read()
    return response.status, {k.lower(): v for k, v in response.getheaders()}, data


def request(port, method, path, headers=None, body=None):
    conn = http.client.HTTPConnection("::1", port, timeout=ANSWER_TIMEOUT)
    try:
        return exchange(conn, method, path, headers, body)
    finally:
        conn.close()


class Conditions(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = StorageHost(HOST, (NETSERVER, HTTPENGINE)).__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.server.__exit__(None, None, None)

    def ask(self, method, path, headers=None, body=None):
        return request(self.server.port, method, path, headers, body)

    def fixture(self, folder):
        """A folder /<folder>/ holding the file f and the folder d/ with a member."""
        base = os.path.join(self.server.www, folder)
        os.makedirs(os.path.join(base, "d"))
        for name, data in (("f", b"old"), ("d/m", b"member")):
            with open(os.path.join(base, name), "wb") as f:
                f.write(data)
        return "/" + folder

    def lock(self, path):
        status, fields, _ = self.ask("LOCK", path, {"Timeout": "Second-60"}, LOCKINFO)
        self.assertEqual(200, status)
        return fields["lock-token"]

    def test_false_conditions_answer_412_and_change_nothing_on_every_changing_method(self):
        status, fields, _ = self.ask("OPTIONS", "/")
        self.assertEqual(200, status)
        allowed = {name.strip() for name in fields["allow"].split(",")}
        base = self.fixture("c")
        # Each changing method's request on an existing target: (path,
        # headers, body); a folder target too where the method takes one.
        changing = {
            "PUT": [("/f", {}, "new")],
            "POST": [("/f", {"Content-Type": "multipart/form-data; boundary=" + BOUNDARY},
                      FORM)],
            "DELETE": [("/f", {}, None), ("/d/", {}, None)],
            "COPY": [("/f", {"Destination": base + "/copy"}, None),
                     ("/d/", {"Destination": base + "/dcopy/"}, None)],
            "MOVE": [("/f", {"Destination": base + "/moved"}, None),
                     ("/d/", {"Destination": base + "/dmoved/"}, None)],
            "PROPPATCH": [("/f", {}, PROPPATCH)],
            "LOCK": [("/f", {"Timeout": "Second-60"}, LOCKINFO)],
            "UNLOCK": [("/f", {"Lock-Token": None}, None)],
            "MKCOL": [("/new/", {}, None)],
        }
        unknown = allowed - UNCHANGING - set(changing)
        self.assertFalse(unknown, "methods neither changing nor unchanging here: %s" % unknown)
        conditions = {
            "If-Match": {"If-Match": '"nope"'},
            "If-Unmodified-Since": {"If-Unmodified-Since": OLD_DATE},
            "If-None-Match": {"If-None-Match": "*"},
            "If": {"If": '(["nope"])'},
        }
        token = self.lock(base + "/f")
        for method in sorted(allowed - UNCHANGING):
            for target, headers, body in changing[method]:
                for name, condition in conditions.items():
                    # A target that is not there has no date to be compared
                    # and matches no "*" of If-None-Match.
                    if target == "/new/" and name in ("If-Unmodified-Since", "If-None-Match"):
                        continue
                    fields = dict(headers, **condition)
                    if "Lock-Token" in fields:
                        fields["Lock-Token"] = token
                    else:
                        # The fixture's lock is named, so only the condition
                        # under test can refuse the change.
                        fields["If"] = "(<%s>%s)" % (token.strip("<>"),
                                                     ' ["nope"]' if name == "If" else "")
                    with self.subTest(method=method, target=target, condition=name):
                        before = tree_state(self.server.www)
                        status, _, _ = self.ask(method, base + target, fields, body)
                        self.assertEqual(412, status)
                        self.assertEqual(before, tree_state(self.server.www))
        # The fixture's lock is the only one: the false LOCKs placed none,
        # the false UNLOCKs took it away from no one.
        self.assertEqual(423, self.ask("PUT", base + "/f", {}, "x")[0])
        self.assertEqual(204, self.ask("UNLOCK", base + "/f", {"Lock-Token": token})[0])
        self.assertEqual(204, self.ask("PUT", base + "/f", {}, "x")[0])

    def test_two_clients_writing_back_what_they_read_lose_no_update(self):
        base = self.fixture("race")
        path = base + "/counter"
        self.assertEqual(201, self.ask("PUT", path, {}, "0")[0])
        # Each client reads the counter and its tag, then writes the next
        # value on the condition that the tag is still the file's.
        wins = []
        errors = []
        deadline = time.monotonic() + 5

        def client(spelling):
            conn = http.client.HTTPConnection("::1", self.server.port, timeout=ANSWER_TIMEOUT)
            won = 0
            try:
                for _ in range(400):
                    if time.monotonic() > deadline:
                        break
                    status, fields, data = exchange(conn, "GET", path)
                    if status != 200:
                        errors.append(("GET", status))
                        break
                    tag = fields.get("etag", "")
                    condition = ({"If": "([%s])" % tag} if spelling == "If"
                                 else {"If-Match": tag})
                    status, _, _ = exchange(conn, "PUT", path, condition, str(int(data) + 1))
                    if status in (200, 201, 204):
                        won += 1
                    elif status != 412:
                        errors.append(("PUT", status))
                        break
            finally:
                conn.close()
                wins.append(won)

        threads = [threading.Thread(target=client, args=(spelling,))
                   for spelling in ("If", "If", "If-Match")]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        self.assertEqual([], errors)
        self.assertGreater(sum(wins), 0)
        with open(os.path.join(self.server.www, "race", "counter"), "rb") as f:
            self.assertEqual(sum(wins), int(f.read()))


class Dates(unittest.TestCase):
    """Last-Modified and If-Range dates of files dated in the past and in
    the future."""

    PAST = 1000000000  # 2001-09-09 01:46:40 GMT
    FUTURE = 4102444800  # 2100-01-01 00:00:00 GMT

    @classmethod
    def setUpClass(cls):
        cls.server = StorageHost(HOST, (NETSERVER, HTTPENGINE), {
            "past": b"0123456789", "future": b"0123456789"}).__enter__()
        for name, when in (("past", cls.PAST), ("future", cls.FUTURE)):
            os.utime(os.path.join(cls.server.www, name), (when, when))

    @classmethod
    def tearDownClass(cls):
        cls.server.__exit__(None, None, None)

    def test_last_modified_is_never_later_than_the_answers_date(self):
        for name, when in (("past", self.PAST), ("future", self.FUTURE)):
            with self.subTest(name=name):
                status, fields, _ = request(self.server.port, "GET", "/" + name)
                self.assertEqual(200, status)
                modified = email.utils.parsedate_to_datetime(fields["last-modified"])
                date = email.utils.parsedate_to_datetime(fields["date"])
                self.assertLessEqual(modified, date)
                if name == "past":
                    self.assertEqual(when, modified.timestamp())

    def test_if_range_takes_a_strong_date_only(self):
        rows = [
            ("past", email.utils.formatdate(self.PAST, usegmt=True), 206, b"0"),
            # A date the answer's own Date does not pass by a second may
            # stand for two versions of the file.
            ("future", email.utils.formatdate(self.FUTURE, usegmt=True), 200, b"0123456789"),
            ("past", email.utils.formatdate(self.PAST + 1, usegmt=True), 200, b"0123456789"),
        ]
        for name, when, status, body in rows:
            with self.subTest(name=name, when=when):
                got = request(self.server.port, "GET", "/" + name,
                              {"Range": "bytes=0-0", "If-Range": when})
                self.assertEqual((status, body), (got[0], got[2]))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
