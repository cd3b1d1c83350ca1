"""JSON-RPC over POST end to end: vemto-host with the run tree's server core,
HTTP engine, the test service registered as the web service "nsITestSvc" and
the stub method providers (whose GET stands in for the GET provider), driven
by curl and python requests on [::1] with Basic credentials."""
import json
import os
import subprocess
import sys
import unittest

import requests

from vemtohost import (ANSWER_TIMEOUT, BASIC_AUTH_PREFS, CURL_MAX_TIME, CURL_TIMEOUT, RunTreeHost,
                       loopback_session)

HOST, NETSERVER, HTTPENGINE, TESTSVC, STUBS = sys.argv[1:6]
MAX_CALLS = 4
MAX_REQUEST_SIZE = 65536
RPC = "application/json+rpc"
ALLOWED = "192.0.2.1"


class WebservicesHost(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = RunTreeHost(HOST, (NETSERVER, HTTPENGINE, TESTSVC, STUBS), {
            **BASIC_AUTH_PREFS,
            "vemto.webserver.auth-domains": "/admin",
            "vemto.webserver.httpd.max-request-size": MAX_REQUEST_SIZE,
            "vemto.webserver.httpd.webservices.max-calls": MAX_CALLS,
            "vemto.webserver.httpd.proxy.allow": ALLOWED,
            "vemto.log.conf-file": "file:///device/log.xml",
        })
        cls.port = cls.server.port
        # What the GET provider serves a POST of no known media type.
        page = os.path.join(cls.server.tmp.name, "data", "www", "files", "page")
        os.makedirs(os.path.dirname(page))
        with open(page, "w", encoding="utf-8") as f:
            f.write("the page")
        cls.server.__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.server.__exit__(None, None, None)

    def url(self, path="/admin/rpc"):
        return "http://[::1]:%d%s" % (self.port, path)

    def post(self, body, content_type=RPC, path="/admin/rpc", auth=("u", "p")):
        headers = {"Content-Type": content_type} if content_type is not None else {}
        if isinstance(body, str):
            body = body.encode()
        return requests.post(self.url(path), data=body, headers=headers, auth=auth,
                             timeout=ANSWER_TIMEOUT)

    def test_curl_call_answers_the_result_as_json(self):
        for content_type in (RPC, "Application/JSON+RPC ; charset=utf-8"):
            with self.subTest(content_type=content_type):
                result = subprocess.run(
                    ["curl", "-s", "-g", "--max-time", CURL_MAX_TIME, "-u", "u:p", "-H",
                     "Content-Type: " + content_type, "-d",
                     '{"target":"nsITestSvc.add","args":[1,2]}', "-w",
                     "\\n%{http_code} %{content_type}", self.url()],
                    capture_output=True, text=True, timeout=CURL_TIMEOUT, check=False)
                body, _, tail = result.stdout.rpartition("\n")
                self.assertEqual("3", body)
                self.assertEqual("200 application/json; charset=UTF-8", tail)

    def test_statuses_of_single_calls_and_batches(self):
        cases = [
            ('{"target":"nsITestSvc.fail","args":[0]}', 204, ""),
            ('[{"target":"nsITestSvc.add","args":[1,2]},{"target":"nobody.add"}]', 207,
             [{"code": 200, "result": 3}, {"code": 404}]),
            ('{"target":"nsITestSvc.reportError","args":["disk is full",507]}', 424,
             {"errorDescription": "disk is full", "errorCode": 507}),
            ('{"target":"nsITestSvc.reportError","args":["gone",0]}', 424,
             {"errorDescription": "gone"}),
            ("[]", 400, None), ('"x"', 400, None), ("42", 400, None), ("{", 400, None),
            ("[" * 10000 + "]" * 10000, 400, None),
            ("[" + ",".join(['{"target":"nsITestSvc.add","args":[1,1]}'] * (MAX_CALLS + 1)) + "]",
             413, None),
            ("x" * (MAX_REQUEST_SIZE + 1), 413, None),
        ]
        for body, status, answer in cases:
            with self.subTest(body=body[:60]):
                response = self.post(body)
                self.assertEqual(status, response.status_code, response.text[:200])
                if answer == "":
                    self.assertEqual(b"", response.content)
                elif answer is not None:
                    self.assertEqual(answer, json.loads(response.text))
        # The server is still up.
        self.assertEqual("3", self.post('{"target":"nsITestSvc.add","args":[1,2]}').text)

    def test_calls_outside_the_authentication_domains_are_refused(self):
        response = self.post('{"target":"nsITestSvc.add","args":[1,2]}', path="/rpc", auth=None)
        self.assertEqual(403, response.status_code)

    def test_a_returned_object_is_reached_through_the_session_cookie(self):
        with loopback_session() as session:
            def call(target, args, client=session):
                return client.post(self.url(), timeout=ANSWER_TIMEOUT, auth=("u", "p"),
                                   headers={"Content-Type": RPC},
                                   data=json.dumps({"target": target, "args": args}))
            response = call("nsITestSvc.makePeer", [])
            self.assertEqual(200, response.status_code, response.text)
            key = json.loads(response.text)
            self.assertRegex(key, r"^@[0-9a-f]{16}$")
            self.assertIn("session", session.cookies.get_dict())

            # Without the cookie the object is out of reach, and stays as it was.
            self.assertEqual(500, call(key + ".counter", [5], client=requests).status_code)
            self.assertEqual("0", call(key + ".counter", []).text)
            self.assertEqual(204, call(key + ".counter", [5]).status_code)
            self.assertEqual("5", call(key + ".counter", []).text)

    def call(self, target, args, client=requests):
        return client.post(self.url(), timeout=ANSWER_TIMEOUT, auth=("u", "p"),
                           headers={"Content-Type": RPC}, data=json.dumps({"target": target, "args": args}))

    def test_the_preference_service_answers_by_its_category_name(self):
        response = self.call("nsIPref.getCharPref", ["vemto.webserver.realm"])
        self.assertEqual((200, "R"), (response.status_code, json.loads(response.text)))
        self.assertEqual(204, self.call("nsIPref.setCharPref", ["vemto.test.remote", "x"])
                         .status_code)
        self.assertEqual("x", json.loads(self.call("nsIPref.getCharPref",
                                                   ["vemto.test.remote"]).text))

    def test_every_refusal_of_the_preference_filter_is_403(self):
        refusals = [
            ("getCharPref", ["vemto.webserver.password"]),
            ("getIntPref", ["vemto.webserver.password"]),
            ("getBoolPref", ["vemto.webserver.password"]),
        ]
        for key in ("vemto.log.conf-file", "vemto.webserver.httpd.proxy.allow"):
            parent = key[:key.rfind(".") + 1]
            refusals += [
                ("setCharPref", [key, "127.0.0.1"]), ("setIntPref", [key, 1]),
                ("setBoolPref", [key, True]), ("clearUserPref", [key]), ("lockPref", [key]),
                ("unlockPref", [key]), ("deleteBranch", [key]), ("resetBranch", [key]),
                ("deleteBranch", [parent]), ("resetBranch", [parent]),
            ]
        with loopback_session() as session:
            # The service itself, and the same object reached through its
            # interface as a session object.
            response = self.call("nsIPref.QueryInterface", ["nsIPrefBranch"], client=session)
            self.assertEqual(200, response.status_code, response.text)
            key = json.loads(response.text)
            for target in ("nsIPref", key):
                for method, args in refusals:
                    with self.subTest(target=target, method=method, args=args):
                        response = self.call(target + "." + method, args, client=session)
                        self.assertEqual(403, response.status_code, response.text)
                        self.assertNotIn('"p"', response.text)
        for key, value in (("vemto.webserver.httpd.proxy.allow", ALLOWED),
                           ("vemto.log.conf-file", "file:///device/log.xml")):
            self.assertEqual(value, json.loads(self.call("nsIPref.getCharPref", [key]).text))

    def test_wrong_arguments_are_400(self):
        for target, args in (("nsITestSvc.takeIID", ["zzz"]), ("nsITestSvc.takeChar", ["ab"]),
                             ("nsITestSvc.takeObject", [5]), ("nsITestSvc.add", ["x", 1]),
                             ("nsITestSvc.add", [1])):
            with self.subTest(target=target, args=args):
                self.assertEqual(400, self.call(target, args).status_code)

    def test_other_posts_are_answered_like_a_get(self):
        for content_type in ("application/x-unknown", None):
            with self.subTest(content_type=content_type):
                response = self.post("abc", content_type=content_type, path="/files/page")
                self.assertEqual(200, response.status_code)
                self.assertEqual("the page", response.text)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
