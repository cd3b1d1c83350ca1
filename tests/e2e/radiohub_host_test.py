"""The radio hub from outside: vemto-host with the run tree's server core,
HTTP engine and hub module, called over JSON-RPC by curl on [::1] with Digest
credentials. One host process is the player process, where the hub answers
its attributes and refuses what belongs to the web-server process."""
import json
import sys
import unittest

from vemtohost import DigestRpcHost

HOST, NETSERVER, HTTPENGINE, RADIOHUB = sys.argv[1:5]


class RadioHubHost(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = DigestRpcHost(HOST, (NETSERVER, HTTPENGINE, RADIOHUB), "hub-pw", "hub")
        cls.server.__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.server.__exit__(None, None, None)

    def test_attributes_and_the_web_server_process_operations(self):
        call = self.server.call
        status, body = call("nsIRadioHub.GetMaxPairedDevices", [])
        self.assertEqual((200, 10), (status, json.loads(body)))
        status, body = call("nsIRadioHub.GetMaintenanceMode", [])
        self.assertEqual((200, False), (status, json.loads(body)))
        # The player's hub has no registry: these belong to the other process.
        self.assertEqual(500, call("nsIRadioHub.GetInternalError", [])[0])
        self.assertEqual(500, call("nsIRadioHub.GetPairableDevices_sensor", [])[0])
        self.assertTrue(self.server.host.running())
        self.assertEqual(200, call("nsIRadioHub.GetMaxPairedDevices", [])[0])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
