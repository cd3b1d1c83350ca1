"""PROPFIND and PROPPATCH end to end: vemto-host with the run tree's server
core and HTTP engine over a fixture folder, asked with curl (answers shown
through xmllint) and raw sockets on [::1], with Basic credentials."""
import socket
import subprocess
import sys
import unittest
import xml.etree.ElementTree as ET

from vemtohost import ANSWER_TIMEOUT, CURL_MAX_TIME, CURL_TIMEOUT, StorageHost

HOST, NETSERVER, HTTPENGINE = sys.argv[1:4]
DAV = "{DAV:}"
SERVER_NS = "{ns.vemto.appli.server}"
AUTH = ("-u", "admin:pw")


class PropsHost(StorageHost):
    def __init__(self):
        super().__init__(HOST, (NETSERVER, HTTPENGINE), {
            "a.txt": b"hello", "dir/b.html": b"<p>b</p>", "dir/b.html.static-gzip": b"gz",
            "dir/sub/c": b"c"})

    def curl(self, *args):
        """(status, body) of one curl request with the credentials."""
        result = subprocess.run(["curl", "-s", "-g", "--max-time", CURL_MAX_TIME, "-w", "\n%{http_code}"]
                                + list(AUTH) + list(args),
                                capture_output=True, text=True, timeout=CURL_TIMEOUT, check=False)
        body, _, status = result.stdout.rpartition("\n")
        return int(status or 0), body


def propfind(props):
    return ('<?xml version="1.0"?><D:propfind xmlns:D="DAV:" xmlns:K="ns.vemto.appli.server">'
            "<D:prop>%s</D:prop></D:propfind>" % props)


def props_by_href(body):
    """{href: {property tag: (status line, element)}} of a multistatus."""
    answer = {}
    for response in ET.fromstring(body).findall(DAV + "response"):
        found = answer.setdefault(response.findtext(DAV + "href"), {})
        for propstat in response.findall(DAV + "propstat"):
            status = propstat.findtext(DAV + "status")
            for prop in propstat.find(DAV + "prop"):
                found[prop.tag] = (status, prop)
    return answer


class Properties(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = PropsHost()
        cls.server.__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.server.__exit__(None, None, None)

    def test_depth_one_allprop_through_xmllint(self):
        status, body = self.server.curl("-X", "PROPFIND", "-H", "Depth: 1",
                                        self.server.url("/dir/"))
        self.assertEqual(207, status)
        formatted = subprocess.run(["xmllint", "--format", "-"], input=body, capture_output=True,
                                   text=True, timeout=30, check=True).stdout
        self.assertIn("<D:multistatus", formatted)
        answer = props_by_href(formatted)
        self.assertEqual(["/dir/", "/dir/b.html", "/dir/sub/"], sorted(answer))
        self.assertEqual("text/html", answer["/dir/b.html"][DAV + "getcontenttype"][1].text)
        self.assertEqual("8", answer["/dir/b.html"][DAV + "getcontentlength"][1].text)
        self.assertIsNotNone(answer["/dir/sub/"][DAV + "resourcetype"][1].find(DAV + "collection"))
        for props in answer.values():
            self.assertNotIn(DAV + "current-user-privilege-set", props)
            self.assertTrue(all(s == "HTTP/1.1 200 OK" for s, _ in props.values()))

    def test_privileges_and_hidden_resources_when_named(self):
        status, body = self.server.curl(
            "-X", "PROPFIND", "-H", "Depth: 1", "--data-binary",
            propfind("<D:current-user-privilege-set/><K:hidden-resources/>"),
            self.server.url("/dir/"))
        self.assertEqual(207, status)
        answer = props_by_href(body)
        status_line, privileges = answer["/dir/"][DAV + "current-user-privilege-set"]
        self.assertEqual("HTTP/1.1 200 OK", status_line)
        self.assertEqual([DAV + "read"], [child.tag for child in privileges])
        self.assertEqual(("HTTP/1.1 200 OK", "false"),
                         (answer["/dir/"][SERVER_NS + "hidden-resources"][0],
                          answer["/dir/"][SERVER_NS + "hidden-resources"][1].text))
        self.assertEqual("HTTP/1.1 404 Not Found",
                         answer["/dir/b.html"][SERVER_NS + "hidden-resources"][0])

    def test_proppatch_sets_the_modification_time(self):
        date = "Wed, 02 Jan 2019 03:04:05 GMT"
        body = ('<D:propertyupdate xmlns:D="DAV:"><D:set><D:prop><D:getlastmodified>%s'
                "</D:getlastmodified></D:prop></D:set></D:propertyupdate>" % date)
        status, answer = self.server.curl("-X", "PROPPATCH", "--data-binary", body,
                                          self.server.url("/a.txt"))
        self.assertEqual(207, status)
        self.assertEqual("HTTP/1.1 200 OK",
                         props_by_href(answer)["/a.txt"][DAV + "getlastmodified"][0])
        status, answer = self.server.curl("-X", "PROPFIND", "--data-binary",
                                          propfind("<D:getlastmodified/>"),
                                          self.server.url("/a.txt"))
        self.assertEqual(date, props_by_href(answer)["/a.txt"][DAV + "getlastmodified"][1].text)

    def test_hostile_bodies_are_400_and_the_server_stays_up(self):
        entities = "".join('<!ENTITY e%d "%s">' % (i + 1, ("&e%d;" % i) * 10) for i in range(9))
        bodies = [
            '<?xml version="1.0"?><!DOCTYPE D:propfind [<!ENTITY x SYSTEM "file:///etc/passwd">]>'
            + propfind('<z:v xmlns:z="urn:z">&x;</z:v>')[len('<?xml version="1.0"?>'):],
            '<?xml version="1.0"?><!DOCTYPE D:propfind [<!ENTITY e0 "lol">' + entities + "]>"
            + propfind('<z:v xmlns:z="urn:z">&e9;</z:v>')[len('<?xml version="1.0"?>'):],
            propfind("<D:getetag/>")[:60],
            '<D:propfind xmlns:D="DAV:"><D:prop><bar:foo xmlns:bar=""/></D:prop></D:propfind>',
        ]
        for method in ("PROPFIND", "PROPPATCH"):
            for body in bodies:
                status, answer = self.server.curl("-X", method, "--data-binary", body,
                                                  self.server.url("/a.txt"))
                self.assertEqual(400, status, body)
                self.assertNotIn("root:", answer)
        # A body cut short: the connection ends before its announced length.
        with socket.create_connection(("::1", self.server.port), timeout=ANSWER_TIMEOUT) as sock:
            sock.sendall(b"PROPFIND /a.txt HTTP/1.1\r\nHost: h\r\n"
                         b"Authorization: Basic YWRtaW46cHc=\r\nContent-Length: 400\r\n\r\n"
                         + propfind("<D:getetag/>")[:100].encode())
            sock.shutdown(socket.SHUT_WR)
            reply = sock.recv(4096)
        self.assertTrue(reply.startswith(b"HTTP/1.1 400"), reply[:100])
        self.assertEqual(207, self.server.curl("-X", "PROPFIND", self.server.url("/a.txt"))[0])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
