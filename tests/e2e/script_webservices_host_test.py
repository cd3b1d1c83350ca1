"""Script-served remote calls end to end: vemto-host with the run tree's
server core and HTTP engine and the test module, whose C++ script provider
serves the object "scriptSvc"; JSON-RPC calls with Basic credentials on
[::1], from several clients at once."""
import concurrent.futures
import json
import sys
import unittest

import requests

from vemtohost import ANSWER_TIMEOUT, BASIC_AUTH_PREFS, RunTreeHost

HOST, NETSERVER, HTTPENGINE, TESTSVC = sys.argv[1:5]
RPC = "application/json+rpc"


class ScriptHost(RunTreeHost):
    def __init__(self):
        super().__init__(HOST, (NETSERVER, HTTPENGINE, TESTSVC),
                         dict(BASIC_AUTH_PREFS, **{"vemto.webserver.auth-domains": "/admin"}))

    def call(self, target, args):
        return requests.post(self.url("/admin/rpc"), auth=("u", "p"),
                             headers={"Content-Type": RPC}, timeout=ANSWER_TIMEOUT,
                             data=json.dumps({"target": target, "args": args}))


class ScriptCallsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = ScriptHost().__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.server.__exit__(None, None, None)

    def test_statuses_and_results(self):
        rows = [
            ("scriptSvc.echo", [{"a": [1, "x"]}], 200, {"a": [1, "x"]}),
            ("scriptSvc.failing", [5], 400, None),
            ("scriptSvc.refusing", [], 403, None),
            ("scriptSvc.nested", ["nsITestSvc.add", 2, 3], 200, 5),
            # The nested call runs with the request's user, who gets the report.
            ("scriptSvc.nested", ["nsITestSvc.reportError", "disk is full", 507], 424,
             {"errorDescription": "disk is full", "errorCode": 507}),
            ("scriptSvc.nested", [], 400, None),
        ]
        for target, args, status, answer in rows:
            with self.subTest(target=target, args=args):
                response = self.server.call(target, args)
                self.assertEqual(status, response.status_code, response.text[:200])
                if answer is not None:
                    self.assertEqual(answer, json.loads(response.text))

    def test_concurrent_callers_get_their_own_answers(self):
        with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
            answers = list(pool.map(
                lambda n: self.server.call("scriptSvc.nested", ["nsITestSvc.add", n, n]).text,
                range(40)))
        self.assertEqual([str(2 * n) for n in range(40)], answers)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
