"""The display settings from outside: vemto-host with the run tree's server
core, HTTP engine and settings module, called over JSON-RPC by curl on [::1]
with Digest credentials; the saved preference file read back."""
import json
import os
import re
import subprocess
import sys
import unittest

from vemtohost import RunTreeHost

HOST, NETSERVER, HTTPENGINE, DEVICESETTINGS = sys.argv[1:5]
USER, PASSWORD = "admin", "settings-pw"
RPC = "/admin/rpc"
AREA_KEYS = ["vemto.player.display.%s" % edge for edge in ("left", "top", "width", "height")]


class DeviceSettingsHost(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = RunTreeHost(HOST, (NETSERVER, HTTPENGINE, DEVICESETTINGS), {
            "vemto.webserver.providers.http.authenticator": "@vemto/httpd/digestauthenticator;1",
            "vemto.webserver.realm": "settings",
            "vemto.webserver.username": USER,
            "vemto.webserver.password": PASSWORD,
            "vemto.webserver.auth-domains": "/admin",
        })
        cls.prefs = os.path.join(cls.server.tmp.name, "profile", "prefs.js")
        cls.server.__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.server.__exit__(None, None, None)

    def call(self, target, args):
        """(status, body) of one JSON-RPC call."""
        result = subprocess.run(
            ["curl", "-s", "-g", "--max-time", "20", "--digest", "-u", USER + ":" + PASSWORD,
             "-H", "Content-Type: application/json+rpc",
             "--data", json.dumps({"target": target, "args": args}),
             "-w", "\n%{http_code}", self.server.url(RPC)],
            capture_output=True, text=True, timeout=30, check=False)
        body, _, status = result.stdout.rpartition("\n")
        return int(status), body

    def saved_area(self):
        """The display-area keys of the saved preference file."""
        with open(self.prefs, encoding="utf-8") as f:
            text = f.read()
        found = re.findall(r'user_pref\("(vemto\.player\.display\.\w+)",\s*(-?\d+)\);', text)
        return {key: int(value) for key, value in found}

    def test_display_area_round_trip_refusals_and_the_flag(self):
        self.assertEqual(204, self.call("uiIDisplay.SetDisplayArea", [-10, 20, 1920, 1080])[0])
        status, body = self.call("uiIDisplay.GetDisplayArea", [])
        self.assertEqual(200, status)
        self.assertEqual([-10, 20, 1920, 1080], json.loads(body))
        expected = dict(zip(AREA_KEYS, [-10, 20, 1920, 1080]))
        self.assertEqual(expected, self.saved_area())

        # A negative size is refused and changes neither the values nor the file.
        self.assertEqual(400, self.call("uiIDisplay.SetDisplayArea", [0, 0, -1, 10])[0])
        self.assertEqual([-10, 20, 1920, 1080],
                         json.loads(self.call("uiIDisplay.GetDisplayArea", [])[1]))
        self.assertEqual(expected, self.saved_area())

        self.assertEqual(500, self.call("uiIDisplay.SetDisplayFlag", [True])[0])
        status, body = self.call("uiIDisplay.GetDisplayFlag", [])
        self.assertEqual((200, False), (status, json.loads(body)))
        self.assertTrue(self.server.host.running())
        # A later area still answers: the server stays up.
        self.assertEqual(200, self.call("uiIDisplay.GetDisplayArea", [])[0])

    def test_wrong_credentials_reach_nothing(self):
        result = subprocess.run(
            ["curl", "-s", "-g", "--max-time", "20", "--digest", "-u", USER + ":wrong",
             "-H", "Content-Type: application/json+rpc",
             "--data", '{"target":"uiIDisplay.SetDisplayArea","args":[1,1,1,1]}',
             "-o", "/dev/null", "-w", "%{http_code}", self.server.url(RPC)],
            capture_output=True, text=True, timeout=30, check=False)
        self.assertEqual("401", result.stdout)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
