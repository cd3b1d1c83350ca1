"""What the generated settings tests share: every `Set*` method of the
settings interfaces, read from their IDL through the IDL compiler's own
reader (the type information the module is built from); one table of valid
arguments for each, each value another than the device holds (STAND_INS and
the preferences' defaults); what the matching getter answers once a call
was kept; and the stand-ins' state the setters work on."""
import json
import os
import sys

from vemtohost import curl


# The password every settings host starts with, and the one the
# credentials' setter gives.
PASSWORD = "settings-pw"
NEW_PASSWORD = "kept-Pw0rd"
USER = "admin"
MASK = "********"

ADDRESS = {"address": "10.0.0.5", "netmask": "255.255.255.0", "gateway": "10.0.0.1",
           "addressFlag": True}
PROXY = {"enabled": True, "host": "proxy.example", "port": 3128, "login": "u", "password": "p"}

# One valid call of every settings setter, by argument name.
VALID = {
    "uiIAudio.SetAudioSettings": {"flag1": True, "flag2": True, "level1": 60, "level2": 60,
                                  "connectorName": "JACK"},
    "uiIAuthentication.SetUserAccess": {"userName": USER, "password": NEW_PASSWORD},
    "uiIDisplay.SetDisplaySettings": {"mode": "1280x720", "output": "DVI"},
    "uiIDisplay.SetRotation": {"rotation": 90},
    "uiIDisplay.SetDisplayArea": {"left": -10, "top": 20, "width": 1280, "height": 720},
    "uiIDns.SetIsEnable": {"enabled": False},
    "uiIDns.SetIsStatic": {"isStatic": False},
    "uiIDns.SetServer": {"primary": "192.0.2.8", "secondary": "192.0.2.9"},
    "uiILan.SetIsStatic": {"isStatic": True},
    "uiILan.SetIgmpVersion": {"version": 3},
    "uiILan.SetIPv4StaticAddress": ADDRESS,
    "uiILan.SetConnectionSettings": {"connection": 2, "eap": 5},
    "uiINtp.SetIsEnable": {"enabled": False},
    "uiINtp.SetServer": {"server": "ntp.example"},
    "uiIProxy.SetIsEnable": {"enabled": True},
    "uiIProxy.SetNoProxyFor": {"hosts": "localhost, .lan"},
    "uiIProxy.SetProxyHttp": PROXY,
    "uiIProxy.SetProxyHttps": PROXY,
    "uiIProxy.SetProxyFtp": PROXY,
    "uiISystem.SetDeviceInfos": {"hostName": "player-1"},
    "uiISystem.SetDate": {"timeZone": "Europe/Paris", "date": "2030-06-15 08:30:00"},
    "uiIVorndell.SetIsEnable": {"enabled": True},
    "uiIVorndell.SetServer": {"host": "cms.example", "port": 8080},
    "uiIWlan.SetIsStatic": {"isStatic": True},
    "uiIWlan.SetAdapterFlag": {"flag": True},
    "uiIWlan.SetIgmpVersion": {"version": 3},
    "uiIWlan.SetIPv4StaticAddress": ADDRESS,
    "uiIWlan.SetConnectionSettings": {"text": "office", "flag": True, "value1": 1, "value2": 2,
                                      "value3": 3, "eap": 4, "wpa1": 5, "wpa2": 6,
                                      "wpaText": "s3cret-psk"},
    "uiIWwan.SetIsStatic": {"isStatic": True},
    "uiIWwan.SetAdapterFlag": {"flag": True},
    "uiIWwan.SetIPv4StaticAddress": ADDRESS,
    "uiIWwan.SetWwanString": {"text": "apn.example"},
}

KEPT = "vemto.test.kept."

# The remote preference service's changes, each with the calls that read
# it back and what they answer. The profile starts with the values the
# clearing verbs remove (INITIAL_PREFS).
PREF_CHANGES = (
    ("setCharPref", [KEPT + "text", "kept \"text\""],
     [("getCharPref", [KEPT + "text"], "kept \"text\"")]),
    ("setIntPref", [KEPT + "number", -42], [("getIntPref", [KEPT + "number"], -42)]),
    ("setBoolPref", [KEPT + "switch", True], [("getBoolPref", [KEPT + "switch"], True)]),
    ("clearUserPref", [KEPT + "cleared"], [("getPrefType", [KEPT + "cleared"], 0)]),
    ("deleteBranch", [KEPT + "deleted."],
     [("getPrefType", [KEPT + "deleted.a"], 0), ("getPrefType", [KEPT + "deleted.b"], 0)]),
    ("resetBranch", [KEPT + "reset."], [("prefHasUserValue", [KEPT + "reset.a"], False)]),
)
INITIAL_PREFS = {KEPT + "cleared": "x", KEPT + "deleted.a": 1, KEPT + "deleted.b": "b",
                 KEPT + "reset.a": True}


# Setters that keep nothing, and why: the test checks that these, and only
# these, are left out.
KEEPS_NOTHING = {
    "uiIDisplay.SetDisplayFlag": "the platform has no such flag: it always answers an error",
}
# The root service's setters replace an area object of this run, which no
# remote caller can hand over as a value.
AREA_OBJECT_SETTERS = "uiIService."


def readback(target, args):
    """(getter, what it answers) once `target` kept `args`: the getter is
    the setter's name with "Get", its answer the arguments in order (one
    argument alone, not in a list), but for what the getter cannot show."""
    getter = target.replace(".Set", ".Get", 1)
    if target == "uiIAudio.SetAudioSettings":
        # One level, answered twice.
        return getter, args[:3] + [args[2], args[4]]
    if target == "uiIAuthentication.SetUserAccess":
        return getter, [args[0], MASK]
    if target.startswith("uiIProxy.SetProxy"):
        return getter, args[:4] + [MASK if args[4] else ""]
    if target == "uiIWlan.SetConnectionSettings":
        return getter, args[:8] + [MASK if args[8] else ""]
    return getter, args if len(args) != 1 else args[0]


def answers_match(target, expected, answer):
    """Whether the getter's `answer` shows what `expected` says; the host
    name is the first of the device information, the clock goes on."""
    if target == "uiISystem.SetDeviceInfos":
        return isinstance(answer, list) and answer[0] == expected
    if target == "uiISystem.SetDate":
        return (isinstance(answer, list) and answer[0] == expected[0]
                and answer[1][:10] == expected[1][:10])
    return answer == expected


def logs_in_by_curl(server, user, password):
    """The status of the credentials' getter called by curl on the
    DigestRpcHost `server` with `user` and `password`: 200 when the pair
    logs in from a client whose command line takes no NUL."""
    return curl(server.url(server.PATH), "--digest", "-u", user + ":" + password,
                "-H", "Content-Type: application/json+rpc", "--data-binary", "@-",
                stdin=json.dumps({"target": "uiIAuthentication.GetUserAccess", "args": []}))[0]


def settings_setters(idl_tools, public_idl, settings_idl):
    """[(remote target, [(argument name, is a text)])] of every `Set*`
    method of every interface of the settings IDL, in file order."""
    sys.path.insert(0, idl_tools)
    # pylint: disable=import-outside-toplevel,import-error
    from idl_model import Interface, Tag
    from idl_resolve import Compiler
    text_tags = {Tag.DOMSTRING, Tag.CHAR_STR, Tag.WCHAR_STR, Tag.STRING_SIZE_IS,
                 Tag.WSTRING_SIZE_IS, Tag.AUTF8STRING, Tag.ACSTRING, Tag.ASTRING}
    setters = []
    for name in sorted(os.listdir(settings_idl)):
        if not name.endswith(".idl"):
            continue
        # One compiler per file: each loads its includes once.
        idl = Compiler([public_idl, settings_idl]).compile(os.path.join(settings_idl, name))
        for interface in idl.productions:
            if not isinstance(interface, Interface):
                continue
            for method in interface.methods:
                if method.name.startswith("Set"):
                    setters.append((interface.name + "." + method.name,
                                    [(p.name, p.direction == "in" and p.desc.tag in text_tags)
                                     for p in method.params]))
    return setters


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
                               wpa={"value1": 0, "value2": 0, "text": "old-psk-1"})]},
    "wwan": {"adapters": [dict(IP_ADAPTER, name="wwan0", text="old.apn")]},
    "audio": {"adapters": [
        {"name": "HDMI", "enabled": True, "flag1": True, "flag2": False, "level": 70},
        {"name": "JACK", "enabled": False, "flag1": False, "flag2": False, "level": 10}]},
    "display": {"adapters": [{
        "name": "out0", "mode": "1920x1080", "portType": 1, "rotation": 0,
        "modes": [{"label": "1920x1080"}, {"label": "1280x720"}],
        "portTypes": [{"type": 1, "text": "HDMI"}, {"type": 4, "text": "DVI"}]}]},
}


def write_stand_ins(platform):
    """Writes STAND_INS into the device root's platform folder."""
    os.makedirs(platform, exist_ok=True)
    for kind, document in STAND_INS.items():
        with open(os.path.join(platform, kind + ".json"), "w", encoding="utf-8") as f:
            json.dump(document, f)
