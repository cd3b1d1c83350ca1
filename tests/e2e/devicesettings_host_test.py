"""The settings areas from outside: vemto-host with the run tree's server
core, HTTP engine and settings module, called over JSON-RPC by curl on [::1]
with Digest credentials; the saved preference file read back."""
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import requests
from requests.auth import HTTPDigestAuth

from vemtohost import (ANSWER_TIMEOUT, CURL_MAX_TIME, CURL_TIMEOUT, RunTreeHost, SANITIZER_REPORT,
                       curl, loopback_session, wait_for, wait_for_listener)

HOST, NETSERVER, HTTPENGINE, DEVICESETTINGS, FAKE_REBOOT_COUNTER = sys.argv[1:6]
USER, PASSWORD = "admin", "settings-pw"
RPC = "/admin/rpc"
# The settings under Digest authentication on /admin.
DIGEST_PREFS = {
    "vemto.webserver.providers.http.authenticator": "@vemto/httpd/digestauthenticator;1",
    "vemto.webserver.realm": "settings",
    "vemto.webserver.username": USER,
    "vemto.webserver.password": PASSWORD,
    "vemto.webserver.auth-domains": "/admin",
}
AREA_KEYS = ["vemto.player.display.%s" % edge for edge in ("left", "top", "width", "height")]


def rpc(server, target, args, credentials=(USER, PASSWORD)):
    """(status, body) of one JSON-RPC call to `server`."""
    user, password = credentials
    # The body goes through standard input: a command line argument cannot
    # hold a megabyte.
    return curl(server.url(RPC), "--digest", "-u", user + ":" + password,
                "-H", "Content-Type: application/json+rpc", "--data-binary", "@-",
                stdin=json.dumps({"target": target, "args": args}))


def session_caller(server, session, credentials=(USER, PASSWORD)):
    """A JSON-RPC call, (status, body), in the one session of `session`: a
    Digest client whose later requests reuse the nonce (the session's name)
    and its cookies."""
    session.auth = HTTPDigestAuth(*credentials)

    def call(target, args):
        response = session.post(server.url(RPC), timeout=ANSWER_TIMEOUT,
                                headers={"Content-Type": "application/json+rpc"},
                                data=json.dumps({"target": target, "args": args}))
        return response.status_code, response.text
    return call


class DeviceSettingsHost(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # The reboot-counter tool is a recording stand-in on the host's PATH.
        cls.tools = tempfile.TemporaryDirectory()  # pylint: disable=consider-using-with
        shutil.copy(FAKE_REBOOT_COUNTER, os.path.join(cls.tools.name, "bootwatch_nb_reboots"))
        cls.record = os.path.join(cls.tools.name, "record")
        env = dict(os.environ, PATH=cls.tools.name + ":" + os.environ.get("PATH", ""),
                   VEMTO_FAKE_RECORD=cls.record)
        cls.server = RunTreeHost(HOST, (NETSERVER, HTTPENGINE, DEVICESETTINGS), DIGEST_PREFS,
                                 env=env)
        cls.prefs = os.path.join(cls.server.tmp.name, "profile", "prefs.js")
        # The network adapters' stand-ins keep their state in the device root.
        cls.platform = os.path.join(cls.server.tmp.name, "platform")
        os.makedirs(cls.platform)
        cls.write_state("lan", {"adapters": [{
            "name": "lan0", "dhcp": True, "address": "192.0.2.10", "netmask": "255.255.255.0",
            "gateway": "192.0.2.1", "addressFlag": False,
            "dnsEnabled": True, "automaticDns": False, "dns": ["192.0.2.53", "192.0.2.54"]}]})
        cls.write_state("wlan", {"adapters": [{
            "name": "wlan0", "connectionText": "office", "connectionFlag": True,
            "connectionValue1": 1, "connectionValue2": 2, "connectionValue3": 3, "eap": 4,
            "wpa": {"value1": 5, "value2": 6, "text": "s3cret-psk"}}]})
        cls.write_state("audio", {"adapters": [
            {"name": "HDMI", "enabled": True, "flag1": True, "flag2": False, "level": 70},
            {"name": "JACK", "enabled": False, "flag1": False, "flag2": False, "level": 10}]})
        cls.write_state("dvb", {"adapters": [{"name": "dvb0", "countries": [
            {"shortName": "FR", "fullName": "France"}, {"shortName": "DE", "fullName": "Germany"}]}]})
        cls.server.__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.server.__exit__(None, None, None)
        cls.tools.cleanup()

    @classmethod
    def write_state(cls, kind, document):
        with open(os.path.join(cls.platform, kind + ".json"), "w", encoding="utf-8") as f:
            json.dump(document, f)

    @classmethod
    def state(cls, kind):
        with open(os.path.join(cls.platform, kind + ".json"), encoding="utf-8") as f:
            return json.load(f)

    # The credentials the calls use; a test that changes them puts them back.
    credentials = (USER, PASSWORD)

    def call(self, target, args, credentials=None):
        """(status, body) of one JSON-RPC call."""
        return rpc(self.server, target, args, credentials or self.credentials)

    def saved_text(self):
        with open(self.prefs, encoding="utf-8") as f:
            return f.read()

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

    def test_new_credentials_replace_the_old_and_are_never_answered(self):
        new = ("ops", "Str0ng!pw")
        self.assertEqual(204, self.call("uiIAuthentication.SetUserAccess", list(new))[0])
        try:
            self.assertEqual(401, self.call("uiIDisplay.GetDisplayArea", [])[0])
            self.assertEqual(200, self.call("uiIDisplay.GetDisplayArea", [], new)[0])
            status, body = self.call("uiIAuthentication.GetUserAccess", [], new)
            self.assertEqual((200, ["ops", "********"]), (status, json.loads(body)))
            saved = self.saved_text()
            self.assertNotIn("Str0ng!pw", saved)
            self.assertNotIn(PASSWORD, saved)
            self.assertIn('"vemto.webserver.password-crypted", true', saved)
            # The mask written back keeps the password.
            self.assertEqual(204, self.call("uiIAuthentication.SetUserAccess",
                                            ["ops", "********"], new)[0])
            self.assertEqual(200, self.call("uiIDisplay.GetDisplayArea", [], new)[0])
            self.assertEqual(400, self.call("uiIAuthentication.SetUserAccess", ["ops", ""],
                                            new)[0])
        finally:
            self.assertEqual(204, self.call("uiIAuthentication.SetUserAccess",
                                            [USER, PASSWORD], new)[0])
        self.assertEqual(200, self.call("uiIDisplay.GetDisplayArea", [])[0])

    def test_proxy_passwords_answer_the_mask(self):
        self.assertEqual(204, self.call("uiIProxy.SetProxyHttps",
                                        [False, "proxy.example", 3128, "u", "p"])[0])
        status, body = self.call("uiIProxy.GetProxyHttps", [])
        self.assertEqual((200, [False, "proxy.example", 3128, "u", "********"]),
                         (status, json.loads(body)))
        self.assertIn('"network.proxy.ssl", ""', self.saved_text())

    def test_server_names_are_checked_and_ports_take_sixteen_bits(self):
        for refused in ("a b;c", "ntp_1.example", "", "a\\b", "$(id)"):
            self.assertEqual(400, self.call("uiINtp.SetServer", [refused])[0], refused)
        for server in ("ntp-1.example", "fd00::1"):
            self.assertEqual(204, self.call("uiINtp.SetServer", [server])[0])
            self.assertEqual((200, server),
                             (self.call("uiINtp.GetServer", [])[0],
                              json.loads(self.call("uiINtp.GetServer", [])[1])))
        self.assertEqual(204, self.call("uiIVorndell.SetServer", ["cms.example", 50000])[0])
        status, body = self.call("uiIVorndell.GetServer", [])
        self.assertEqual((200, ["cms.example", 50000]), (status, json.loads(body)))
        self.assertEqual(400, self.call("uiIVorndell.SetServer", ["cms.example", 0])[0])
        self.assertEqual(400, self.call("uiIVorndell.SetServer", ["cms/x", 80])[0])

    def test_network_settings_reach_the_adapters(self):
        # The time server is saved before its setter answers.
        self.assertEqual(204, self.call("uiINtp.SetServer", ["saved.example"])[0])
        self.assertIn("saved.example", self.saved_text())
        self.assertEqual(204, self.call("uiILan.SetIPv4StaticAddress",
                                        ["10.0.0.5", "255.255.255.0", "10.0.0.1", True])[0])
        lan = self.state("lan")["adapters"][0]
        self.assertEqual(("10.0.0.5", "255.255.255.0", "10.0.0.1", True),
                         (lan["address"], lan["netmask"], lan["gateway"], lan["addressFlag"]))
        with open(os.path.join(self.platform, "lan.json"), encoding="utf-8") as f:
            kept = f.read()
        self.assertEqual(400, self.call("uiILan.SetIPv4StaticAddress",
                                        ["10.0.0.999", "255.255.255.0", "10.0.0.1", True])[0])
        with open(os.path.join(self.platform, "lan.json"), encoding="utf-8") as f:
            self.assertEqual(kept, f.read())

        status, body = self.call("uiIWlan.GetConnectionSettings", [])
        self.assertEqual((200, ["office", True, 1, 2, 3, 4, 5, 6, "********"]),
                         (status, json.loads(body)))
        status, body = self.call("uiIDns.GetServer", [])
        self.assertEqual((200, ["192.0.2.53", "192.0.2.54"]), (status, json.loads(body)))
        self.assertNotIn("s3cret-psk", self.server.host.output())

    def restarts(self):
        path = os.path.join(self.platform, "restarts.log")
        if not os.path.exists(path):
            return 0
        with open(path, encoding="utf-8") as f:
            return len(f.read().splitlines())

    def recorded(self):
        """The reboot-counter stand-in's lines so far."""
        try:
            with open(self.record, encoding="utf-8") as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def test_reboot_runs_the_counter_once_and_restarts_two_seconds_later(self):
        # The second request must come while the first one's restart is
        # pending. A loaded machine may answer it only after that restart,
        # when running the counter again is right: such a pair proves
        # nothing and is tried again.
        for _ in range(5):
            before, counted = self.restarts(), len(self.recorded())
            start = time.monotonic()
            self.assertEqual(204, self.call("uiISystem.Reboot", [])[0])
            self.assertEqual(["bootwatch_nb_reboots -d"], self.recorded()[counted:])
            self.assertEqual(204, self.call("uiISystem.Reboot", [])[0])
            answered = time.monotonic()
            pending = self.restarts() == before
            self.assertTrue(wait_for(lambda: self.restarts() >= before + 1, seconds=15))
            if not pending:
                # Each run of the counter arms one restart: let them all
                # come before the next try.
                runs = len(self.recorded()) - counted
                self.assertTrue(wait_for(lambda: self.restarts() >= before + runs, seconds=15))
                continue
            self.assertGreater(time.monotonic() - start, 1.5)
            # Within the 2 s, the second request added nothing.
            self.assertEqual(["bootwatch_nb_reboots -d"], self.recorded()[counted:])
            # A restart the second request had armed would be due 2 s after
            # its answer: the time it must stay away is the point, so it is
            # waited out (with a margin), counted from that answer rather than
            # from the first restart, which a loaded machine may have run late.
            time.sleep(max(0.0, answered + 2.0 + 1.0 - time.monotonic()))
            self.assertEqual(before + 1, self.restarts())
            return
        self.fail("no second request came while the first restart was pending")

    def test_root_service_areas_receiver_and_self_test(self):
        # An area handed out by the root service comes back as a session key,
        # callable in the session that asked for it: one Digest client whose
        # later requests reuse the nonce (the session's name) and its cookies.
        with loopback_session() as session:
            session_call = session_caller(self.server, session, self.credentials)
            status, body = session_call("uiIService.GetAudio", [])
            self.assertEqual(200, status)
            key = json.loads(body)
            self.assertRegex(key, r"^@[0-9a-fA-F]{16}$")
            status, body = session_call(key + ".GetAudioSettings", [])
            self.assertEqual((200, [True, False, 70, 70, "HDMI"]), (status, json.loads(body)))
        # Another session does not know the key.
        self.assertEqual(404, self.call(key + ".GetAudioSettings", [])[0])
        status, body = self.call("uiIAudio.GetAudioSettings", [])
        self.assertEqual((200, [True, False, 70, 70, "HDMI"]), (status, json.loads(body)))
        self.assertEqual(400, self.call("uiIDigitalTvReceiver.StartScan", [2])[0])
        self.assertEqual(204, self.call("uiIDigitalTvReceiver.StartScan", [1])[0])
        self.assertEqual(204, self.call("uiIService.Test", [])[0])
        self.assertTrue(self.server.host.running())

    def device_state(self):
        """The bytes of the preference file and of every stand-in's state."""
        state = {}
        for folder in (os.path.dirname(self.prefs), self.platform):
            for name in sorted(os.listdir(folder)):
                path = os.path.join(folder, name)
                if os.path.isfile(path):
                    with open(path, "rb") as f:
                        state[path] = f.read()
        return state

    # Calls that would lock the administrator out, store a text cut short or
    # take the server off the network: each is refused and changes nothing.
    BIG = "x" * 70000
    REFUSED = (
        ("uiIAuthentication.SetUserAccess", ["ops\u0000x", "pw"], 400),
        ("uiIAuthentication.SetUserAccess", ["ops\nx", "pw"], 400),
        ("uiIAuthentication.SetUserAccess", [BIG, "pw"], 400),
        ("uiIAuthentication.SetUserAccess", ["u" * 65, "pw"], 400),
        ("uiIAuthentication.SetUserAccess", ["", "pw"], 400),
        ("uiIAuthentication.SetUserAccess", ["ops:x", "pw"], 400),
        ("uiIAuthentication.SetUserAccess", ["ops\"x", "pw"], 400),
        ("uiIAuthentication.SetUserAccess", ["ops\\x", "pw"], 400),
        ("uiIAuthentication.SetUserAccess", ["ops\u007f", "pw"], 400),
        ("uiIAuthentication.SetUserAccess", ["ops", "p\u0000w"], 400),
        ("uiIAuthentication.SetUserAccess", ["ops", "p" * 1025], 400),
        ("uiIAuthentication.SetUserAccess", ["ops", "p\r\nw"], 400),
        ("uiIProxy.SetNoProxyFor", ["a\u0000b"], 400),
        ("uiIProxy.SetNoProxyFor", ["a\r\nb"], 400),
        ("uiIProxy.SetNoProxyFor", ["x" * 100000], 400),
        ("uiIProxy.SetProxyHttp", [True, BIG, 3128, "u", "p"], 400),
        ("uiIProxy.SetProxyHttps", [True, "proxy\nexample", 3128, "u", "p"], 400),
        ("uiIProxy.SetProxyFtp", [True, "proxy.example", 3128, "u\r\nx", "p"], 400),
        ("uiIProxy.SetProxyHttp", [True, "proxy.example", 3128, "u" * 4097, "p"], 400),
        ("uiIProxy.SetProxyHttp", [True, "proxy.example", 3128, "u", "p\u0000w"], 400),
        ("uiIProxy.SetProxyHttps", [True, "proxy.example", 3128, "u", "p" * 900000], 400),
        ("uiIProxy.SetProxyFtp", [True, "proxy.example", 3128, "u", "p\nw"], 400),
        ("uiINtp.SetServer", ["n" * 254], 400),
        ("uiINtp.SetServer", ["ntp\u0000.example"], 400),
        ("uiIVorndell.SetServer", ["c" * 254, 80], 400),
        ("uiIVorndell.SetServer", ["cms\u0000.example", 80], 400),
        ("uiISystem.SetDate", ["Europe/Paris", "2026-02-30 00:00:00"], 400),
        ("uiIWlan.SetConnectionSettings", ["off\u0000ice", True, 1, 2, 3, 4, 5, 6, "k"], 400),
        # The credentials change through the authentication area only.
        ("nsIPref.setCharPref", ["vemto.webserver.username", "x"], 403),
        ("nsIPref.setCharPref", ["vemto.webserver.password", "x"], 403),
        ("nsIPref.setBoolPref", ["vemto.webserver.password-crypted", False], 403),
        ("nsIPref.clearUserPref", ["vemto.webserver.username"], 403),
        ("nsIPref.deleteBranch", ["vemto.webserver.password"], 403),
        # What no connection of the listener could work with.
        ("nsIPref.setIntPref", ["vemto.webserver.httpd.max-request-size", -1], 400),
        ("nsIPref.deleteBranch", ["vemto.webserver.httpd.max-request-size"], 400),
        ("nsIPref.deleteBranch", ["vemto.webserver.realm"], 400),
        ("nsIPref.deleteBranch", ["vemto.webserver.auth-domains"], 400),
        ("nsIPref.setCharPref",
         ["vemto.webserver.providers.http.authenticator", "@vemto/no-such-authenticator;1"], 400),
        ("nsIPref.setCharPref",
         ["vemto.webserver.providers.http.authenticator", "@vemto/ipc/prefs;1"], 400),
    )
    # Preferences whose value a refused call must leave as it is.
    WATCHED = (("getIntPref", "vemto.webserver.httpd.max-request-size"),
               ("getCharPref", "vemto.webserver.realm"),
               ("getCharPref", "vemto.webserver.auth-domains"),
               ("getCharPref", "vemto.webserver.providers.http.authenticator"),
               ("getCharPref", "vemto.webserver.username"))

    def watched(self):
        return [self.call("nsIPref." + getter, [key]) for getter, key in self.WATCHED]

    def test_refused_calls_change_nothing_and_the_administrator_still_logs_in(self):
        values = self.watched()
        for target, args, status in self.REFUSED:
            with self.subTest(target=target, args=str(args)[:60]):
                before = self.device_state()
                self.assertEqual(status, self.call(target, args)[0])
                self.assertEqual(before, self.device_state())
                status, body = self.call("uiIAuthentication.GetUserAccess", [])
                self.assertEqual((200, [USER, "********"]), (status, json.loads(body)))
                if target.startswith("nsIPref."):  # the remote service does not save
                    self.assertEqual(values, self.watched())
        self.assertTrue(self.server.host.running())

    def test_listener_settings_that_pass_the_check_are_taken(self):
        key = "vemto.webserver.httpd.max-request-size"
        self.assertEqual(204, self.call("nsIPref.setIntPref", [key, 2 << 20])[0])
        self.assertEqual((200, "2097152"), self.call("nsIPref.getIntPref", [key]))
        self.assertEqual(204, self.call("nsIPref.clearUserPref", [key])[0])
        self.assertEqual((200, "1048576"), self.call("nsIPref.getIntPref", [key]))

    def test_texts_at_their_bounds_come_back_whole_across_a_restart(self):
        def wide(length):  # "é" is two bytes: the bounds are bytes
            return "\u00e9" * (length // 2) + "x" * (length % 2)
        label = "h" * 63  # a host name is ASCII: four labels, 253 bytes
        # A user name is printable ASCII: what every Digest client sends alike.
        host, text, user = ".".join([label] * 3 + ["h" * 61]), wide(4096), "u" * 64
        writes = [
            ("uiINtp.SetServer", [host], "uiINtp.GetServer", host),
            ("uiIVorndell.SetServer", [host, 8080], "uiIVorndell.GetServer", [host, 8080]),
            ("uiIProxy.SetNoProxyFor", [text], "uiIProxy.GetNoProxyFor", text),
        ]
        for word in ("Http", "Https", "Ftp"):
            writes.append(("uiIProxy.SetProxy" + word, [True, host, 3128, text, "pw"],
                           "uiIProxy.GetProxy" + word, [True, host, 3128, text, "********"]))
        for setter, args, _, _ in writes:
            self.assertEqual(204, self.call(setter, args)[0], setter)
        new = (user, "p\u00e9" * 341 + "p")  # 1,024 bytes
        self.assertEqual(1024, len(new[1].encode()))
        self.assertEqual(204, self.call("uiIAuthentication.SetUserAccess", list(new))[0])
        try:
            self.restart()
            for _, _, getter, expected in writes:
                status, body = self.call(getter, [], new)
                self.assertEqual((200, expected), (status, json.loads(body)), getter)
            status, body = self.call("uiIAuthentication.GetUserAccess", [], new)
            self.assertEqual((200, [user, "********"]), (status, json.loads(body)))
        finally:
            self.assertEqual(204, self.call("uiIAuthentication.SetUserAccess",
                                            [USER, PASSWORD], new)[0])

    def restart(self):
        """Stops the host and starts it again on the same profile and port."""
        host = self.server.host
        self.assertEqual(0, host.stop(), host.output())
        host.__exit__(None, None, None)
        self.assertFalse(SANITIZER_REPORT.search(host.err.text()), host.err.text())
        host.__enter__()
        wait_for_listener(self.server.port, host)

    def test_wrong_credentials_reach_nothing(self):
        result = subprocess.run(
            ["curl", "-s", "-g", "--max-time", CURL_MAX_TIME, "--digest", "-u", USER + ":wrong",
             "-H", "Content-Type: application/json+rpc",
             "--data", '{"target":"uiIDisplay.SetDisplayArea","args":[1,1,1,1]}',
             "-o", "/dev/null", "-w", "%{http_code}", self.server.url(RPC)],
            capture_output=True, text=True, timeout=CURL_TIMEOUT, check=False)
        self.assertEqual("401", result.stdout)


class AbsentDeviceThroughItsKey(unittest.TestCase):
    """A settings object whose device is not there (no receiver, or one that
    went away while the object was held), reached through the session key
    the root service gave: each call answers the failure it answers by name,
    and the key stays the session's, for the same object."""

    def test_a_failure_is_answered_as_by_name_and_the_key_stays(self):
        server = RunTreeHost(HOST, (NETSERVER, HTTPENGINE, DEVICESETTINGS), DIGEST_PREFS)
        self.check_failures_through_the_key(server, lambda: None)

    def test_a_receiver_gone_while_held_is_answered_as_by_name_and_the_key_stays(self):
        server = RunTreeHost(HOST, (NETSERVER, HTTPENGINE, DEVICESETTINGS), DIGEST_PREFS)
        state = os.path.join(server.tmp.name, "platform", "dvb.json")
        os.makedirs(os.path.dirname(state))
        with open(state, "w", encoding="utf-8") as f:
            json.dump({"adapters": [{"name": "dvb0", "countries": [
                {"shortName": "FR", "fullName": "France"}]}]}, f)
        # The receiver's stand-in loses its device once the key is given:
        # its state is gone.
        self.check_failures_through_the_key(server, lambda: os.remove(state), present=True)

    def check_failures_through_the_key(self, server, lose_the_device, present=False):
        """The receiver's key from the root service; `lose_the_device` run;
        then each call through the key answers as by name (500), and the
        root service gives the same key again."""
        with server, loopback_session() as session:
            session_call = session_caller(server, session)
            status, body = session_call("uiIService.GetDigitalTvReceiver", [])
            self.assertEqual(200, status)
            key = json.loads(body)
            if present:
                self.assertEqual(200, session_call(key + ".GetStatus", [])[0])
            lose_the_device()
            for method, args in (("StartScan", [0]), ("GetStatus", []), ("StartScan", [0])):
                with self.subTest(method):
                    by_name = rpc(server, "uiIDigitalTvReceiver." + method, args)[0]
                    self.assertEqual(500, by_name)
                    self.assertEqual(by_name, session_call(key + "." + method, args)[0])
            status, body = session_call("uiIService.GetDigitalTvReceiver", [])
            self.assertEqual((200, key), (status, json.loads(body)))


class RebootToolOutlivingTheHost(unittest.TestCase):
    """A reboot-counter tool that is still running when the host stops holds
    none of its ports: the next host binds the same port at once."""

    def test_the_next_host_binds_the_port_at_once(self):
        tools = tempfile.TemporaryDirectory()  # pylint: disable=consider-using-with
        self.addCleanup(tools.cleanup)
        pid_file = os.path.join(tools.name, "pid")
        tool = os.path.join(tools.name, "bootwatch_nb_reboots")
        with open(tool, "w", encoding="utf-8") as f:
            # Standard streams are the host's by design; the stand-in lets go
            # of them so that reading the host's output to its end does not
            # wait for it.
            f.write("#!/bin/sh\necho $$ > \"%s.tmp\"\nmv \"%s.tmp\" \"%s\"\n"
                    "exec sleep 600 </dev/null >/dev/null 2>&1\n" % (pid_file, pid_file, pid_file))
        os.chmod(tool, 0o755)
        env = dict(os.environ, PATH=tools.name + ":" + os.environ.get("PATH", ""))
        prefs = DIGEST_PREFS
        first = RunTreeHost(HOST, (NETSERVER, HTTPENGINE, DEVICESETTINGS), prefs, env=env)
        with first:
            self.assertEqual(204, rpc(first, "uiISystem.Reboot", [])[0])
            self.assertTrue(wait_for(lambda: os.path.exists(pid_file)))
        with open(pid_file, encoding="ascii") as f:
            tool_pid = int(f.read())
        self.addCleanup(self.end_tool, tool_pid)
        self.assertTrue(os.path.exists("/proc/%d" % tool_pid), "the tool outlives the host")

        second = RunTreeHost(HOST, (NETSERVER, HTTPENGINE, DEVICESETTINGS),
                             dict(prefs, **{"vemto.webserver.providers.http.port": first.port}))
        second.port = first.port
        with second:
            status, body = rpc(second, "uiIAuthentication.GetUserAccess", [])
            self.assertEqual((200, [USER, "********"]), (status, json.loads(body)))

    @staticmethod
    def end_tool(pid):
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
