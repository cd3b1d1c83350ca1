"""The radio hub from outside: vemto-host with the run tree's server core,
HTTP engine and hub module, called over JSON-RPC by curl on [::1] with Digest
credentials. In a one-process host the player's hub answers its attributes
and refuses what belongs to the web-server process. In the two-process host
the server runs in the web-server process, whose hub keeps the registry; a
probe module in both processes records what the hubs send each other."""
import json
import os
import stat
import struct
import sys
import tempfile
import unittest

from vemtohost import (DigestRpcHost, HostProcess, SANITIZER_REPORT, console_log_config,
                       listener_pid, record_lines, wait_for, write_user_prefs)

HOST, NETSERVER, HTTPENGINE, RADIOHUB, LOGSERVICE, PROBE = sys.argv[1:7]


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
        status, body = call("nsIRadioHub.maxPairedDevices", [])
        self.assertEqual((200, 10), (status, json.loads(body)))
        status, body = call("nsIRadioHub.maintenanceMode", [])
        self.assertEqual((200, False), (status, json.loads(body)))
        # The player's hub has no registry: these belong to the other process.
        self.assertEqual(500, call("nsIRadioHub.internalError", [])[0])
        self.assertEqual(500, call("nsIRadioHub.GetPairableDevices_sensor", [])[0])
        self.assertTrue(self.server.host.running())
        self.assertEqual(200, call("nsIRadioHub.maxPairedDevices", [])[0])


PICTURE_NAME_PREF = "vemto.radio-hub.device.tavrin.*.pictureframe.picture.filename"


class TwoProcessHost(DigestRpcHost):
    """The server in the web-server process, the hub and the probe in both,
    every log line of INFO and above on the host's output, and the hub's
    own from DEBUG on; `serial_adapter` lists the hub's serial adapter for
    the stand-in system manager. Both processes' temporary directory (the
    screenshot tree's base) lies in the host's folder."""

    def __init__(self, serial_adapter, pair_sensor=False):
        # pylint: disable=consider-using-with
        self.log_config = tempfile.NamedTemporaryFile("w", suffix=".xml")
        self.log_config.write(console_log_config("%m%n").replace(
            "<root>", '<logger name="radioHub"><level value="DEBUG"/></logger><root>'))
        self.log_config.flush()
        super().__init__(HOST, (NETSERVER, HTTPENGINE, RADIOHUB, LOGSERVICE, PROBE), "hub-pw",
                         "hub", {"vemto.webserver.autostart": True,
                                 "vemto.ipc.nsIWebserver.enable": True,
                                 "vemto.log.conf-file": self.log_config.name,
                                 PICTURE_NAME_PREF: "picture.png",
                                 "radiohubprobe.pair-sensor": pair_sensor},
                         args=("--with-web-server-process",))
        self.tmpdir = os.path.join(self.tmp.name, "tmpd")
        os.makedirs(self.tmpdir)
        self.host.env = dict(os.environ, TMPDIR=self.tmpdir)
        if serial_adapter:
            os.makedirs(os.path.join(self.tmp.name, "platform"))
            with open(os.path.join(self.tmp.name, "platform", "serial.json"), "w",
                      encoding="utf-8") as f:
                json.dump({"adapters": [{"name": "board-to-board_1", "device": "/dev/null"}]}, f)

    def records(self, process_type):
        return record_lines(os.path.join(self.tmp.name, "radiohubprobe-%d.txt" % process_type))

    def __exit__(self, *exc):
        try:
            return super().__exit__(*exc)
        finally:
            self.log_config.close()


def keyboard_names(sink_path):
    """The names of the keyboards created in the keyboards' sink file:
    records of a 32-bit handle and kind, a creation (kind 0) followed by
    the kernel's uinput_user_dev (its name first, 80 bytes, 1116 bytes in
    all), an event (kind 1) by an input_event of 24 bytes."""
    names = []
    with open(sink_path, "rb") as f:
        data = f.read()
    at = 0
    while at + 8 <= len(data):
        _, kind = struct.unpack_from("<II", data, at)
        at += 8
        if kind == 0:
            names.append(data[at:at + 80].split(b"\0")[0].decode())
            at += 1116
        elif kind == 1:
            at += 24
    return names


class WebServerProcessAlone(unittest.TestCase):
    """`vemto-host --process-type 2` on an empty device root, as the
    web-server process starts: the hub makes its registry roots, the
    screenshot trees in the host's temporary directory and its thirty
    keyboards, and logs how the module's bring-up went."""

    def test_start_up_on_an_empty_device_root(self):
        for listed, outcome in ((False, ["Error getting serial adapter board-to-board_1"]),
                                (True, ["ConvertDecVemtoPsnToHex Wrong psn to convert",
                                        "Error processing InitBLE, retrying.",
                                        "Failed too many times to InitBLE"])):
            with self.subTest(serial_adapter=listed), tempfile.TemporaryDirectory() as tmp:
                device, profile, components, tmpd = (os.path.join(tmp, name) for name in
                                                     ("device", "profile", "components", "tmpd"))
                for folder in (device, profile, components, tmpd):
                    os.makedirs(folder)
                for module in (RADIOHUB, LOGSERVICE):
                    os.symlink(module, os.path.join(components, os.path.basename(module)))
                log_config = os.path.join(tmp, "log.xml")
                with open(log_config, "w", encoding="utf-8") as f:
                    f.write(console_log_config("%m%n"))
                write_user_prefs(profile, {"vemto.log.conf-file": log_config})
                if listed:
                    os.makedirs(os.path.join(device, "platform"))
                    with open(os.path.join(device, "platform", "serial.json"), "w",
                              encoding="utf-8") as f:
                        json.dump({"adapters": [{"name": "board-to-board_1",
                                                 "device": "/dev/null"}]}, f)
                env = dict(os.environ, TMPDIR=tmpd)
                with HostProcess(HOST, profile, device, components, env=env,
                                 args=("--process-type", "2")) as host:
                    self.assertTrue(wait_for(lambda: outcome[-1] in host.output()),
                                    host.output())
                    text = host.output()
                    for line in outcome:
                        self.assertIn(line, text)
                    self.assertEqual(0, host.stop(), host.output())
                    self.assertIsNone(SANITIZER_REPORT.search(host.output()), host.output())
                profile_root = os.path.join(device, "usr/tarsilo/profile/ux2100")
                for root in ("tavrin", "broadcaster_devices"):
                    mode = stat.S_IMODE(os.stat(os.path.join(profile_root, root)).st_mode)
                    self.assertEqual(0o700, mode, root)
                self.assertEqual(sorted(str(n) for n in range(1, 11)),
                                 sorted(os.listdir(os.path.join(tmpd, "screenshot"))))
                names = keyboard_names(os.path.join(profile, "virtual-keyboards"))
                self.assertEqual([prefix + str(n) for prefix in ("tavrin_", "wedge_",
                                                                 "wpan_pushbutton_")
                                  for n in range(1, 11)], names)


class TwoProcesses(unittest.TestCase):
    def test_the_web_server_processs_hub_answers_from_outside(self):
        # This build has no bring-up of the Bluetooth module: with or without
        # its serial adapter the link stays down (1), each logged as such.
        for listed, line in ((False, "Error getting serial adapter board-to-board_1"),
                             (True, "Failed too many times to InitBLE")):
            internal_error = 1
            with self.subTest(serial_adapter=listed), TwoProcessHost(listed) as server:
                [child] = server.host.children()
                self.assertEqual(child, listener_pid(server.port), server.host.output())
                call = server.call
                self.assertEqual((200, "10"), call("nsIRadioHub.maxPairedDevices", []))
                self.assertEqual((200, str(internal_error)),
                                 call("nsIRadioHub.internalError", []))
                self.assertIn(line, server.host.output())
                self.assertEqual((200, "false"), call("nsIRadioHub.maintenanceMode", []))
                # Maintenance mode is off: no pairable sensors to list.
                self.assertEqual(500, call("nsIRadioHub.GetPairableDevices_sensor", [])[0])
                self.assertTrue(server.host.running())
                self.assertEqual((200, "10"), call("nsIRadioHub.maxPairedDevices", []))

    def test_button_configurations_and_picture_statuses_cross_between_the_hubs(self):
        with TwoProcessHost(True, pair_sensor=True) as server:
            self.assertTrue(wait_for(lambda: "done" in server.records(2)), server.host.output())
            self.assertTrue(wait_for(lambda: "asked" in server.records(0)), server.host.output())
            web_server, player = server.records(2), server.records(0)
            # The player's request reaches the web-server process as the
            # bag's JSON text, the unsigned 32-bit location intact, and
            # turns slot 3's left button off and its right one on there.
            self.assertIn("player SetButtonConfiguration 0x00000000", player)
            self.assertEqual(
                ['topic radioHub.setButtonConfiguration {"location":2147483651,'
                 '"boutonConfigurations":[{"buttonId":1,"enable":false},'
                 '{"buttonId":3,"enable":true}]}'],
                [l for l in web_server if l.startswith("topic radioHub.setButtonConfiguration")])
            self.assertIn("slot 3 buttons 011", web_server)
            # A sensor paired at position 3 in the web-server process: its
            # telegram reaches the player's page once, as sensor 3.
            self.assertIn("sensor heard 0x00000000 paired 0x00000000 told 0x00000000", web_server)
            self.assertEqual(["sensor 134217731 0A0B"],
                             [l for l in player if l.startswith("sensor ")])
            # The web-server process's own hub refuses the request.
            self.assertIn("web-server SetButtonConfiguration 0x80004005", web_server)
            self.assertTrue(wait_for(lambda: "Webserver Process type"
                                     in server.host.out.snapshot()), server.host.output())
            # Device 3's picture status reaches the player; an etag that
            # would forge a field goes out empty, with an error line.
            [etag] = [l[len("picture etag "):] for l in web_server
                      if l.startswith("picture etag ")]
            self.assertRegex(etag, "^[0-9a-f]{8}$")
            self.assertEqual(
                ["topic radioHub.tavrinStatusById "
                 "TavrinId:3,BaseUri:0,Etag:0a1b2c3d,UpdateTime:2026-01-02T03:04:05Z",
                 "topic radioHub.tavrinStatusById "
                 "TavrinId:3,BaseUri:0,Etag:,UpdateTime:2026-01-02T03:04:05Z",
                 "topic radioHub.tavrinStatusById "
                 "TavrinId:3,BaseUri:0,Etag:%s,UpdateTime:2026-01-02T03:04:05Z" % etag],
                [l for l in player if l.startswith("topic radioHub.tavrinStatusById")])
            # The last status names the picture the web-server process
            # wrote: the player's hub finds it in sync; base URIs that do
            # not name device 3's directory plainly are refused.
            self.assertEqual(
                ["GetFileInfo 3/picture.png 0x00000000 true 2026-01-02T03:04:05Z",
                 "GetFileInfo 03/picture.png 0x80004005 false untouched",
                 "GetFileInfo 3/.. 0x80004005 false untouched"],
                [l for l in player if l.startswith("GetFileInfo ")])
            self.assertTrue(wait_for(lambda: "Picture etag of tavrin 3 is no etag: sent empty"
                                     in server.host.out.snapshot()), server.host.output())
            self.assertEqual(0, server.host.stop(), server.host.output())
            output = server.host.out.snapshot()
            self.assertEqual(1, output.count("Webserver Process type"))
            # One configuration, one engine event.
            self.assertEqual(1, output.count("******ConfigurationInputEvent******"), output)
            errors = server.host.err.text()
        self.assertNotRegex(errors, SANITIZER_REPORT)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
