"""Every text a settings setter takes is refused whole when it holds a NUL.

The setters are not listed here: they are read from the settings
interfaces' IDL through the IDL compiler's own reader (the type
information the module is built from), and each interface is called under
its own name, as the module registers it for remote calls. For every `Set*`
method with a text argument, the valid call of VALID is made with a NUL in
each text argument in turn, over JSON-RPC with Digest credentials: each
answers 400 and leaves every file of the device root's platform folder and
the preference file byte for byte as they were, and the administrator
still logs in. The valid call itself comes last and must be taken: a
setter the table cannot call is a failure. The valid values differ from
the device's state, so that a call taken in part shows."""
import json
import os
import sys
import unittest

from vemtohost import DigestRpcHost

HOST, NETSERVER, HTTPENGINE, DEVICESETTINGS, IDL_TOOLS, PUBLIC_IDL, SETTINGS_IDL = sys.argv[1:8]
sys.path.insert(0, IDL_TOOLS)
from idl_model import Interface, Tag  # noqa: E402  pylint: disable=wrong-import-position
from idl_resolve import Compiler  # noqa: E402  pylint: disable=wrong-import-position

PASSWORD = "settings-pw"
TEXT_TAGS = {Tag.DOMSTRING, Tag.CHAR_STR, Tag.WCHAR_STR, Tag.STRING_SIZE_IS,
             Tag.WSTRING_SIZE_IS, Tag.AUTF8STRING, Tag.ACSTRING, Tag.ASTRING}

# One valid call of each setter that takes a text, by argument name, each
# value another than the device holds (STAND_INS, the preferences' defaults)
# but for the credentials, which would lock the test out.
ADDRESS = {"address": "10.0.0.5", "netmask": "255.255.255.0", "gateway": "10.0.0.1",
           "addressFlag": True}
PROXY = {"enabled": True, "host": "proxy.example", "port": 3128, "login": "u", "password": "p"}
VALID = {
    "uiIAudio.SetAudioSettings": {"flag1": True, "flag2": False, "level1": 60, "level2": 60,
                                  "connectorName": "JACK"},
    "uiIAuthentication.SetUserAccess": {"userName": DigestRpcHost.USER, "password": PASSWORD},
    "uiIDisplay.SetDisplaySettings": {"mode": "1280x720", "output": "DVI"},
    "uiIDns.SetServer": {"primary": "192.0.2.8", "secondary": "192.0.2.9"},
    "uiILan.SetIPv4StaticAddress": ADDRESS,
    "uiINtp.SetServer": {"server": "ntp.example"},
    "uiIProxy.SetNoProxyFor": {"hosts": "localhost, .lan"},
    "uiIProxy.SetProxyHttp": PROXY,
    "uiIProxy.SetProxyHttps": PROXY,
    "uiIProxy.SetProxyFtp": PROXY,
    "uiISystem.SetDeviceInfos": {"hostName": "player-1"},
    "uiISystem.SetDate": {"timeZone": "Europe/Paris", "date": "2030-06-15 08:30:00"},
    "uiIVorndell.SetServer": {"host": "cms.example", "port": 8080},
    "uiIWlan.SetIPv4StaticAddress": ADDRESS,
    "uiIWlan.SetConnectionSettings": {"text": "office", "flag": True, "value1": 1, "value2": 2,
                                      "value3": 3, "eap": 4, "wpa1": 5, "wpa2": 6,
                                      "wpaText": "s3cret-psk"},
    "uiIWwan.SetIPv4StaticAddress": ADDRESS,
    "uiIWwan.SetWwanString": {"text": "apn.example"},
}

# The stand-ins' state the setters work on.
IP_ADAPTER = {"dhcp": True, "address": "192.0.2.10", "netmask": "255.255.255.0",
              "gateway": "192.0.2.1", "addressFlag": False, "adapterFlag": False,
              "igmpVersion": 2, "dnsEnabled": True, "automaticDns": False,
              "dns": ["192.0.2.53", "192.0.2.54"]}
STAND_INS = {
    "lan": {"adapters": [dict(IP_ADAPTER, name="lan0", connection=1, eap=4)]},
    "wlan": {"adapters": [dict(IP_ADAPTER, name="wlan0", connectionText="home",
                               connectionFlag=False, connectionValue1=0, connectionValue2=0,
                               connectionValue3=0, eap=0,
                               wpa={"value1": 0, "value2": 0, "text": "old-psk"})]},
    "wwan": {"adapters": [dict(IP_ADAPTER, name="wwan0", text="old.apn")]},
    "audio": {"adapters": [
        {"name": "HDMI", "enabled": True, "flag1": True, "flag2": False, "level": 70},
        {"name": "JACK", "enabled": False, "flag1": False, "flag2": False, "level": 10}]},
    "display": {"adapters": [{
        "name": "out0", "mode": "1920x1080", "portType": 1, "rotation": 0,
        "modes": [{"label": "1920x1080"}, {"label": "1280x720"}],
        "portTypes": [{"type": 1, "text": "HDMI"}, {"type": 4, "text": "DVI"}]}]},
}


def settings_setters():
    """[(remote target, [(argument name, is a text)])] of every `Set*`
    method of every interface of the settings IDL, in file order."""
    setters = []
    for name in sorted(os.listdir(SETTINGS_IDL)):
        if not name.endswith(".idl"):
            continue
        # One compiler per file: each loads its includes once.
        idl = Compiler([PUBLIC_IDL, SETTINGS_IDL]).compile(os.path.join(SETTINGS_IDL, name))
        for interface in idl.productions:
            if not isinstance(interface, Interface):
                continue
            for method in interface.methods:
                if method.name.startswith("Set"):
                    setters.append((interface.name + "." + method.name,
                                    [(p.name, p.direction == "in" and p.desc.tag in TEXT_TAGS)
                                     for p in method.params]))
    return setters


class EverySettingsTextIsRefusedWithANul(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = DigestRpcHost(HOST, (NETSERVER, HTTPENGINE, DEVICESETTINGS), PASSWORD,
                                   "settings")
        cls.platform = os.path.join(cls.server.tmp.name, "platform")
        os.makedirs(cls.platform)
        for kind, document in STAND_INS.items():
            with open(os.path.join(cls.platform, kind + ".json"), "w", encoding="utf-8") as f:
                json.dump(document, f)
        cls.prefs = os.path.join(cls.server.tmp.name, "profile", "prefs.js")
        cls.server.__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.server.__exit__(None, None, None)

    def device_state(self):
        """The bytes of every file below the platform folder, and of prefs.js."""
        state = {}
        paths = [self.prefs]
        for folder, _, names in os.walk(self.platform):
            paths += [os.path.join(folder, name) for name in names]
        for path in sorted(paths):
            if os.path.isfile(path):
                with open(path, "rb") as f:
                    state[path] = f.read()
        return state

    def test_a_nul_in_any_text_of_any_setter_is_refused_and_changes_nothing(self):
        setters = settings_setters()
        with_texts = [(target, params) for target, params in setters
                      if any(is_text for _, is_text in params)]
        self.assertTrue(with_texts, "no settings setter takes a text: the IDL was not read")
        # A row for a setter the interfaces no longer have is a stale table.
        self.assertEqual([], sorted(set(VALID) - {target for target, _ in with_texts}))
        texts_tried = 0
        for target, params in with_texts:
            with self.subTest(target=target):
                valid = VALID.get(target)
                self.assertIsNotNone(valid, "no valid arguments for " + target)
                missing = [name for name, _ in params if name not in valid]
                self.assertEqual([], missing, target + ": arguments without a valid value")
                args = [valid[name] for name, _ in params]
                before = self.device_state()
                for index, (name, is_text) in enumerate(params):
                    if not is_text:
                        continue
                    texts_tried += 1
                    # Cut at the NUL, the text would be the valid one.
                    for text in (args[index] + "\u0000", args[index] + "\u0000evil"):
                        with self.subTest(argument=name, text=text):
                            bad = list(args)
                            bad[index] = text
                            self.assertEqual(400, self.server.call(target, bad)[0])
                            self.assertEqual(before, self.device_state())
                            status, body = self.server.call("uiIAuthentication.GetUserAccess", [])
                            self.assertEqual((200, [DigestRpcHost.USER, "********"]),
                                             (status, json.loads(body)))
                status, body = self.server.call(target, args)
                self.assertEqual(204, status, "the valid call of %s fails: %s" % (target, body))
        print("\n%d settings setters with %d text arguments tried (each with two texts); "
              "%d setters take no text" % (len(with_texts), texts_tried,
                                            len(setters) - len(with_texts)), file=sys.stderr)
        self.assertTrue(self.server.host.running())


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
