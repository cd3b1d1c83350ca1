"""What WebDAV clients meet, end to end: vemto-host with the run tree's
server core and HTTP engine over a fixture folder, asked with python's
http.client and raw sockets on [::1] with Basic credentials: propname, a
slow body on one connection beside requests on others, the export of a
folder whose links lead back up, Depth 2, the LOCK and UNLOCK statuses, a
PROPPATCH of times the storage cannot hold, and a Destination of the other
scheme."""
import base64
import http.client
import io
import os
import socket
import sys
import tarfile
import threading
import unittest
import xml.etree.ElementTree as ET

from vemtohost import ANSWER_TIMEOUT, StorageHost

HOST, NETSERVER, HTTPENGINE = sys.argv[1:4]
DAV = "{DAV:}"
AUTH = {"Authorization": "Basic " + base64.b64encode(b"admin:pw").decode()}
LOCKINFO = ('<?xml version="1.0"?><D:lockinfo xmlns:D="DAV:">'
            "<D:lockscope><D:exclusive/></D:lockscope><D:locktype><D:write/></D:locktype>"
            "<D:owner><D:href>me</D:href></D:owner></D:lockinfo>")


def responses(body):
    """{href: {status line: [property tags]}} of a multistatus."""
    answer = {}
    for response in ET.fromstring(body).findall(DAV + "response"):
        found = answer.setdefault(response.findtext(DAV + "href"), {})
        for propstat in response.findall(DAV + "propstat"):
            found[propstat.findtext(DAV + "status")] = [
                prop.tag for prop in propstat.find(DAV + "prop")]
    return answer


def proppatch_time(text):
    return ('<D:propertyupdate xmlns:D="DAV:"><D:set><D:prop><D:getlastmodified>%s'
            "</D:getlastmodified></D:prop></D:set></D:propertyupdate>" % text)


class ClientsHost(StorageHost):
    def __init__(self):
        super().__init__(HOST, (NETSERVER, HTTPENGINE), {
            "a.txt": b"hello", "dir/b.html": b"<p>b</p>", "dir/sub/c": b"c",
            "top/g": b"g", "top/loop/f": b"f" * 1000,
        }, {
            # Long enough that a request held up by a slow client would show.
            "vemto.webserver.socket-timeout": 60,
        })
        loop = os.path.join(self.www, "top", "loop")
        for name in ("up1", "up2"):
            os.symlink("..", os.path.join(loop, name))

    def request(self, method, path, body=None, headers=None, timeout=ANSWER_TIMEOUT):
        """(status, headers, body) of one request on a new connection."""
        connection = http.client.HTTPConnection("::1", self.port, timeout=timeout)
        try:
            connection.request(method, path, body=body, headers=dict(AUTH, **(headers or {})))
            reply = connection.getresponse()
            return reply.status, dict(reply.getheaders()), reply.read()
        finally:
            connection.close()


class Clients(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = ClientsHost()
        cls.server.__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.server.__exit__(None, None, None)

    def test_propname_answers_the_names_under_200(self):
        body = '<?xml version="1.0"?><D:propfind xmlns:D="DAV:"><D:propname/></D:propfind>'
        for path, present, absent in (
                ("/a.txt", ["getcontentlength", "getetag", "getlastmodified", "resourcetype",
                            "getcontenttype", "supportedlock", "lockdiscovery"], []),
                ("/dir/", ["resourcetype", "getcontenttype"], ["getcontentlength"])):
            with self.subTest(path=path):
                status, _, answer = self.server.request("PROPFIND", path, body, {"Depth": "0"})
                self.assertEqual(207, status)
                found = responses(answer)[path]
                self.assertEqual(["HTTP/1.1 200 OK"], list(found))
                names = found["HTTP/1.1 200 OK"]
                for name in present:
                    self.assertIn(DAV + name, names)
                for name in absent:
                    self.assertNotIn(DAV + name, names)
                # Names only: every property element is empty.
                for prop in ET.fromstring(answer).iter(DAV + "prop"):
                    for element in prop:
                        self.assertEqual((None, []), (element.text, list(element)))

    def test_depth_two_walks_two_levels(self):
        status, _, answer = self.server.request("PROPFIND", "/", None, {"Depth": "2"})
        self.assertEqual(207, status)
        hrefs = set(responses(answer))
        self.assertTrue({"/", "/a.txt", "/dir/", "/dir/b.html", "/dir/sub/"} <= hrefs, hrefs)
        self.assertNotIn("/dir/sub/c", hrefs)
        # A missing path is 404 whatever the Depth says; a Depth that is no
        # number of levels is 400 on one that exists.
        self.assertEqual(404, self.server.request("PROPFIND", "/none", None, {"Depth": "2"})[0])
        self.assertEqual(404, self.server.request("PROPFIND", "/none", None, {"Depth": "x"})[0])
        self.assertEqual(400, self.server.request("PROPFIND", "/a.txt", None, {"Depth": "x"})[0])

    def test_lock_and_unlock_statuses(self):
        self.assertEqual(400, self.server.request("LOCK", "/a.txt", LOCKINFO, {"Depth": "1"})[0])
        status, headers, _ = self.server.request("LOCK", "/a.txt", LOCKINFO, {"Depth": "0"})
        self.assertEqual(200, status)
        token = headers["Lock-Token"]
        for path, value in (("/a.txt", "<opaquelocktoken:none>"), ("/dir/b.html", token)):
            with self.subTest(path=path, token=value):
                self.assertEqual(409, self.server.request("UNLOCK", path, None,
                                                          {"Lock-Token": value})[0])
        self.assertEqual(204, self.server.request("UNLOCK", "/a.txt", None,
                                                  {"Lock-Token": token})[0])

    def test_proppatch_of_times_the_storage_cannot_hold_changes_nothing(self):
        # To the second: the storage keeps no finer time to put back.
        path = os.path.join(self.server.www, "dir", "b.html")
        before = int(os.stat(path).st_mtime)
        for text in ("Thu, 01 Jan 1970 00:00:00 GMT", "Mon, 01 Jan 1900 00:00:00 GMT",
                     "Fri, 31 Dec 9999 23:59:59 GMT"):
            with self.subTest(text=text):
                status, _, answer = self.server.request("PROPPATCH", "/dir/b.html",
                                                        proppatch_time(text))
                self.assertEqual(207, status)
                self.assertEqual({"HTTP/1.1 409 Conflict": [DAV + "getlastmodified"]},
                                 responses(answer)["/dir/b.html"])
                self.assertEqual(before, int(os.stat(path).st_mtime))

    def test_a_destination_of_the_other_scheme_is_another_server(self):
        for scheme in ("https", "ftp"):
            with self.subTest(scheme=scheme):
                destination = "%s://[::1]:%d/copy.txt" % (scheme, self.server.port)
                self.assertEqual(502, self.server.request("COPY", "/a.txt", None,
                                                          {"Destination": destination})[0])
        self.assertFalse(os.path.exists(os.path.join(self.server.www, "copy.txt")))

    def test_the_export_of_a_folder_linking_to_its_parent_ends(self):
        status, _, body = self.server.request("GET", "/top/loop/?export", timeout=ANSWER_TIMEOUT)
        self.assertEqual(200, status)
        self.assertLess(len(body), 1 << 20)
        with tarfile.open(fileobj=io.BytesIO(body), mode="r:*") as tar:
            names = tar.getnames()
        # The folder's own file, and its parent entered once, through the
        # link listed first (listings come in the file system's order): the
        # folder itself is not entered again below it.
        self.assertIn(sorted(names), (["f", "up1", "up1/g"], ["f", "up2", "up2/g"]))

    def test_a_slow_body_holds_up_no_other_client(self):
        head = ("PROPFIND /a.txt HTTP/1.1\r\nHost: h\r\nAuthorization: %s\r\n"
                "Content-Length: 100\r\n\r\n" % AUTH["Authorization"]).encode()
        slow = socket.create_connection(("::1", self.server.port), timeout=60)
        try:
            slow.sendall(head + b"<")
            # The other clients' answers are bounded: a held-up main thread
            # would keep them until the slow client's socket times out (60 s),
            # while a loaded machine adds at most a second or two.
            results = {}

            def ask(name, method, path, body, headers):
                results[name] = self.server.request(method, path, body, headers, timeout=15)[0]
            askers = [
                threading.Thread(target=ask, args=("propfind", "PROPFIND", "/dir/", None,
                                                   {"Depth": "1"})),
                threading.Thread(target=ask, args=("lock", "LOCK", "/unmade", LOCKINFO,
                                                   {"Depth": "0"})),
            ]
            for asker in askers:
                asker.start()
            for asker in askers:
                asker.join(timeout=45)
            self.assertEqual({"propfind": 207, "lock": 200}, results)
        finally:
            slow.close()


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
