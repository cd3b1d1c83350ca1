"""The radio hub's registry driven from outside: vemto-host in two processes,
the server in the web-server process, JSON-RPC calls with Digest credentials
on [::1]. One run pairs an e-paper device and a pushbutton, changes the
e-paper device's configuration and asks for its pin-code reset, restarts
both processes, unpairs and leaves maintenance mode; bad input and two
clients at once in between. Profile, device root and TMPDIR are fresh;
the configured pin code appears in no answer and no log line."""
import atexit
import glob
import json
import os
import re
import stat
import subprocess
import sys
import tempfile
import threading
import unittest

import requests
from requests.auth import HTTPDigestAuth

from vemtohost import (HostProcess, SANITIZER_REPORT, Strace, console_log_config, listener_pid,
                       loopback_session, reserve_port, run_tests, wait_for, wait_for_listener,
                       write_user_prefs)

HOST, NETSERVER, HTTPENGINE, RADIOHUB, LOGSERVICE = (os.path.abspath(path)
                                                      for path in sys.argv[1:6])

USER, PASSWORD, RPC_PATH = "admin", "hub-rpc-pw", "/admin/rpc"
COMMON = "vemto.radio-hub.device.tavrin.*.pictureframe."
SLOT3 = "vemto.radio-hub.device.tavrin.3.pictureframe."
PIN = 583927
PERIOD_KEY = "pictureframe.wakeup.heartbeat.period"
# 01001-22136 and 01001-22137 in the hexadecimal form that names directories.
PSN_A, HEX_A = "01001-22136", "06415678"
PSN_B, HEX_B = "01001-22137", "06415679"
BUTTON = "E215001122AA"
OTHER_BUTTONS = ("E215001122BB", "E215001122AB")
SENSOR = "E50000112233"
# Every call is bounded; the test's steps add up to well under a minute.
CALL_SECONDS = 20
# The last lines of the hosts of each failed test.
HOST_OUTPUTS = []


def table(at):
    """Ten entries with the serial numbers `at` maps positions to."""
    return [at.get(i, "") for i in range(10)]


class HubRun:
    """The two-process host on a folder that outlives one start: device root
    `device` (the profile inside it), TMPDIR `tmpd` and the modules beside
    it, so that what the hub writes anywhere but the device root shows.
    Every log line from DEBUG on goes to the host's output."""

    def __init__(self, folder):
        self.device = os.path.join(folder, "device")
        self.tmpd = os.path.join(folder, "tmpd")
        profile = os.path.join(self.device, "profile")
        components = os.path.join(folder, "components")
        for path in (profile, components, self.tmpd):
            os.makedirs(path)
        for module in (NETSERVER, HTTPENGINE, RADIOHUB, LOGSERVICE):
            os.symlink(module, os.path.join(components, os.path.basename(module)))
        log_config = os.path.join(folder, "log.xml")
        with open(log_config, "w", encoding="utf-8") as f:
            f.write(console_log_config("%c %p %m%n").replace('"INFO"', '"DEBUG"'))
        self.port = reserve_port()
        # Pairing needs each slot's authentication method.
        methods = {"vemto.radio-hub.device.tavrin.%d.pictureframe.wpan1.authentication.method"
                   % slot: "none" for slot in range(1, 11)}
        write_user_prefs(profile, dict(methods, **{
            "vemto.webserver.autostart": True,
            "vemto.ipc.nsIWebserver.enable": True,
            "vemto.webserver.providers.http.port": self.port,
            "vemto.webserver.providers.http.enabled": True,
            "vemto.webserver.providers.http.local-only": True,
            "vemto.webserver.providers.https.enabled": False,
            "vemto.webserver.providers.http.authenticator": "@vemto/httpd/digestauthenticator;1",
            "vemto.webserver.realm": "hub",
            "vemto.webserver.username": USER,
            "vemto.webserver.password": PASSWORD,
            "vemto.webserver.auth-domains": "/admin",
            "vemto.log.conf-file": log_config,
            COMMON + "wakeup.heartbeat.period": 15,
            COMMON + "wakeup.heartbeat.mode": "period",
            COMMON + "picture.filename": "picture.ppk",
            # Slot 3's own period hides the common one.
            SLOT3 + "wakeup.heartbeat.period": 30,
            SLOT3 + "wpan1.authentication.method": "pincode",
            SLOT3 + "wpan1.authentication.pincode": PIN,
        }))
        self.host = HostProcess(HOST, profile, self.device, components,
                                env=dict(os.environ, TMPDIR=self.tmpd),
                                args=("--with-web-server-process",))
        self.answers = []
        self.outputs = []

    def start(self):
        self.host.__enter__()
        wait_for_listener(self.port, self.host)

    def stop(self):
        """Stops both processes; returns the exit code."""
        code = self.host.stop()
        self.host.__exit__(None, None, None)
        self.outputs.append(self.host.output())
        return code

    def call(self, name, args, session=requests):
        """(status, body) of `nsIRadioHub.<name>` (or a call naming its own
        object) with `args`; every body is kept."""
        target = name if "." in name else "nsIRadioHub." + name
        response = session.post(
            "http://[::1]:%d%s" % (self.port, RPC_PATH), timeout=CALL_SECONDS,
            auth=HTTPDigestAuth(USER, PASSWORD), headers={"Content-Type": "application/json+rpc"},
            data=json.dumps({"target": target, "args": args}))
        self.answers.append(response.text)
        return response.status_code, response.text

    def listed(self, name, session=requests):
        status, body = self.call(name, [], session)
        if status != 200:
            raise AssertionError("%s: %d %s" % (name, status, body))
        return json.loads(body)

    def profile_dir(self, hex_psn):
        return os.path.join(self.device, "usr/tarsilo/profile/ux2100/tavrin", hex_psn)

    def transfer_dir(self, hex_psn):
        return os.path.join(self.device, "tmp/tavrin/file_transfer", hex_psn)

    def appli(self, hex_psn=HEX_A):
        return os.path.join(self.profile_dir(hex_psn), "appli.cfg")

    def broadcaster_root(self):
        return os.path.join(self.device, "usr/tarsilo/profile/ux2100/broadcaster_devices")

    def restart(self):
        """Both processes again, in maintenance mode; the web-server process
        may have been killed."""
        self.stop()
        self.start()
        if self.call("maintenanceMode", [True])[0] != 204:
            raise AssertionError("maintenance mode refused")


def stamp(path):
    """What a rewrite changes: the file's inode and modification time."""
    info = os.stat(path)
    return info.st_ino, info.st_mtime_ns


def read_json(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def tree(top):
    """Every file under `top` with its bytes, every folder and link."""
    found = {}
    for root, dirs, files in os.walk(top):
        for name in dirs + files:
            path = os.path.join(root, name)
            if os.path.islink(path):
                found[path] = ("link", os.readlink(path))
            elif os.path.isdir(path):
                found[path] = ("dir",)
            else:
                with open(path, "rb") as f:
                    found[path] = ("file", f.read())
    return found


def ended(pid):
    """Whether process `pid` is gone or waits to be reaped."""
    try:
        with open("/proc/%d/stat" % pid, encoding="ascii") as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except FileNotFoundError:
        return True


def outside(folder, device, marker):
    """What `find` shows changed under `folder` after `marker`, outside the
    device root."""
    found = subprocess.run(["find", folder, "-newer", marker], capture_output=True, text=True,
                           check=True, timeout=30).stdout.split()
    return [path for path in found if path != device and not path.startswith(device + "/")]


class RadioHubFromOutside(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()  # pylint: disable=consider-using-with
        self.run_ = HubRun(self.folder.name)
        self.finished = False

    def tearDown(self):
        if self.run_.host.proc and self.run_.host.running():
            self.run_.stop()
        if not self.finished:
            # What the hosts said up to the failure, for its reader: after
            # the run's own report, so that the failure itself is read first.
            HOST_OUTPUTS.extend("\n".join(output.splitlines()[-300:]) for output in self.run_.outputs)
        self.folder.cleanup()

    def assert_modes(self, top):
        """Every directory from `top` down is 0700 and every file 0600."""
        for root, dirs, files in os.walk(top):
            self.assertEqual(0o700, stat.S_IMODE(os.stat(root).st_mode), root)
            for name in files:
                path = os.path.join(root, name)
                if not os.path.islink(path):
                    self.assertEqual(0o600, stat.S_IMODE(os.stat(path).st_mode), path)
            self.assertEqual([], [d for d in dirs if os.path.islink(os.path.join(root, d))])

    def assert_paired_a(self, tavrins):
        self.assertEqual(10, len(tavrins), tavrins)
        self.assertEqual(2, tavrins[2]["pairingState"], tavrins[2])
        self.assertEqual(PSN_A, tavrins[2]["psn"])
        self.assertEqual(0, tavrins[2]["connectionQuality"])
        self.assertNotIn("centralPsn", tavrins[2])
        self.assertEqual([{"psn": ""}] * 9, tavrins[:2] + tavrins[3:])

    def refuse_bad_input(self, run):
        """Bad tables are refused whole: nothing written outside the device
        root, device A's files as they were, the server still answering."""
        call = run.call
        marker = os.path.join(self.folder.name, "marker")
        with open(marker, "w", encoding="ascii"):
            pass
        # Making the marker changes its folder, at times a clock tick after the
        # marker's own time: the folder counts as changed only after that.
        made = os.stat(self.folder.name).st_mtime_ns
        if made > os.stat(marker).st_mtime_ns:
            os.utime(marker, ns=(made, made))
        devices = os.path.dirname(run.profile_dir(HEX_A))

        def files():
            return stamp(run.appli()), sorted(os.listdir(devices))
        before = files()
        for name, args, status in (
                ("setPairedDevices_tavrin", [table({2: PSN_A})[:9]], 500),
                ("setPairedDevices_tavrin", [table({2: PSN_A, 4: "01001-2213x"})], 400),
                ("setPairedDevices_pushbutton", [[BUTTON, "../../x"] + [""] * 8], 400),
                ("setPairedDevices_sensor", [["../../../../../../../x"] + [""] * 9], 400)):
            with self.subTest(name=name, args=args):
                self.assertEqual(status, call(name, args)[0])
        self.assertEqual([], outside(self.folder.name, run.device, marker))
        self.assertEqual(before, files())
        self.assert_paired_a(run.listed("getPairedDevices_tavrin"))

    def refuse_enocean_tables(self, run):
        """A table holds addresses of its own kind, none paired in the other
        table: anything else is refused whole. A device left out of a new
        table is unpaired with its files."""
        call = run.call
        before = tree(run.broadcaster_root())
        for name, mac in (("setPairedDevices_sensor", OTHER_BUTTONS[0]),
                          ("setPairedDevices_pushbutton", SENSOR),
                          ("setPairedDevices_pushbutton", "AABBCCDDEEFF"),
                          ("setPairedDevices_sensor", "AABBCCDDEEFF"),
                          ("setPairedDevices_sensor", BUTTON)):
            with self.subTest(name=name, mac=mac):
                self.assertEqual(400, call(name, [[""] * 3 + [mac] + [""] * 6])[0])
                self.assertEqual(before, tree(run.broadcaster_root()))
        self.assertEqual([""] * 10,
                         [d["macAddr"] for d in run.listed("getPairedDevices_sensor")])
        buttons = {0: BUTTON, 5: OTHER_BUTTONS[0]}
        self.assertEqual(204, call("setPairedDevices_pushbutton", [table(buttons)])[0])
        buttons[5] = OTHER_BUTTONS[1]
        self.assertEqual(204, call("setPairedDevices_pushbutton", [table(buttons)])[0])
        self.assertEqual(sorted(buttons.values()), sorted(os.listdir(run.broadcaster_root())))
        self.assertEqual(table(buttons),
                         [d["macAddr"] for d in run.listed("getPairedDevices_pushbutton")])

    def switch_while_listing(self, run):
        """Two clients at once: one switches the table between two layouts,
        the other lists it; each list shows one layout whole."""
        call = run.call
        layouts = [table({2: PSN_A, 5: PSN_B}), table({2: PSN_B, 5: PSN_A})]
        switched = []
        lists = []
        failures = []

        def switch():
            try:
                with loopback_session() as session:
                    for n in range(50):
                        switched.append(call("setPairedDevices_tavrin", [layouts[n % 2]],
                                             session)[0])
            except Exception as error:  # pylint: disable=broad-except
                failures.append(repr(error))

        def list_while_switching():
            try:
                with loopback_session() as session:
                    while switcher.is_alive() or not lists:
                        lists.append([device["psn"] for device in
                                      run.listed("getPairedDevices_tavrin", session)])
            except Exception as error:  # pylint: disable=broad-except
                failures.append(repr(error))
        switcher = threading.Thread(target=switch)
        lister = threading.Thread(target=list_while_switching)
        switcher.start()
        lister.start()
        switcher.join(timeout=120)
        lister.join(timeout=30)
        self.assertFalse(switcher.is_alive() or lister.is_alive())
        self.assertEqual([], failures)
        self.assertEqual([204] * 50, switched)
        # The lister may begin before the first switch lands.
        start = table({2: PSN_A})
        while lists and lists[0] == start:
            lists.pop(0)
        self.assertEqual([], [psns for psns in lists if psns not in layouts])
        self.assertTrue(run.host.running())

    def test_pairing_configuration_restart_and_unpairing(self):
        run = self.run_
        run.start()
        call = run.call

        # 1. Maintenance mode on.
        self.assertEqual(204, call("maintenanceMode", [True])[0])
        self.assertEqual((200, "true"), call("maintenanceMode", []))

        # 2. An e-paper device paired at entry 2: its profile files, its
        # transfer trees with their status files and the "appli.cfg" links to
        # the profile's file, and its screenshot folder in TMPDIR.
        self.assertEqual(204, call("setPairedDevices_tavrin", [table({2: PSN_A})])[0])
        profile, transfer = run.profile_dir(HEX_A), run.transfer_dir(HEX_A)
        for name in (".pairing", ".config", "appli.cfg"):
            self.assertTrue(os.path.isfile(os.path.join(profile, name)), name)
        for kind in ("normal", "pairing"):
            self.assertTrue(os.path.isfile(os.path.join(transfer, kind, ".pairing")), kind)
            self.assertEqual(run.appli(), os.readlink(os.path.join(transfer, kind, "appli.cfg")))
        for top in (profile, transfer, os.path.join(run.tmpd, "screenshot", "3")):
            self.assert_modes(top)

        # 3. Listed in slot 3, the others free.
        self.assert_paired_a(run.listed("getPairedDevices_tavrin"))

        # 4. A pushbutton at entry 0 with its configuration.
        self.assertEqual(204, call("setPairedDevices_pushbutton", [[BUTTON] + [""] * 9])[0])
        button_dir = os.path.join(run.device, "usr/tarsilo/profile/ux2100/broadcaster_devices",
                                  BUTTON)
        # Never heard: its maker and type are not known yet.
        self.assertEqual({"vemto.radio-hub.device.id": 1,
                          "vemto.radio-hub.device.manufacturer": "",
                          "vemto.radio-hub.device.type": ""},
                         read_json(os.path.join(button_dir, ".config")))
        self.assert_modes(button_dir)
        buttons = run.listed("getPairedDevices_pushbutton")
        self.assertEqual(BUTTON, buttons[0]["macAddr"])
        self.assertEqual({"macAddr", "rxPower", "manufacturerName", "deviceType"},
                         set(buttons[0]))

        self.refuse_enocean_tables(run)
        self.refuse_bad_input(run)
        self.switch_while_listing(run)
        # Back to device A alone in slot 3: device B leaves the table.
        self.assertEqual(204, call("setPairedDevices_tavrin", [table({2: PSN_A})])[0])
        self.assert_paired_a(run.listed("getPairedDevices_tavrin"))

        def set_period(seconds):
            return call("nsIPref.setIntPref", [SLOT3 + "wakeup.heartbeat.period", seconds])[0]

        # 5. A changed slot-3 preference reaches "appli.cfg"; a repeat keeps
        # the file although both branches set the period; an unknown device
        # makes a request do nothing.
        self.assertEqual(204, set_period(45))
        self.assertEqual(204, call("hasUpdatedConfigurationPreferences", [[PSN_A]])[0])
        self.assertEqual(45, read_json(run.appli())[PERIOD_KEY])
        written = stamp(run.appli())
        self.assertEqual(204, call("hasUpdatedConfigurationPreferences", [[PSN_A]])[0])
        self.assertEqual(written, stamp(run.appli()))
        self.assertEqual(400, call("hasUpdatedConfigurationPreferences", [[PSN_B]])[0])
        self.assertEqual(204, set_period(60))
        self.assertEqual(400, call("hasUpdatedConfigurationPreferences", [[PSN_A, PSN_B]])[0])
        self.assertEqual(written, stamp(run.appli()))
        self.assertEqual(45, read_json(run.appli())[PERIOD_KEY])
        # The period back to what the file holds, so that the start below
        # finds it up to date.
        self.assertEqual(204, set_period(45))

        # Device B in slot 6, whose method "none" needs no pin: a request
        # naming both handles both.
        self.assertEqual(204, call("setPairedDevices_tavrin", [table({2: PSN_A, 5: PSN_B})])[0])
        self.assertEqual(0, os.path.getsize(run.appli(HEX_B)))
        self.assertEqual(204, call("hasUpdatedConfigurationPreferences", [[PSN_B, PSN_A]])[0])
        self.assertEqual(15, read_json(run.appli(HEX_B))[PERIOD_KEY])
        self.assertEqual(written, stamp(run.appli()))
        self.assertEqual(204, call("setPairedDevices_tavrin", [table({2: PSN_A})])[0])

        # 6. The pin-code reset is asked for.
        self.assertEqual(204, call("resetPairedDevicesVeve2Pincode", [[PSN_A]])[0])
        self.assertTrue(wait_for(lambda: "Set request to reset veve2 mincode setup mode, will do "
                                 "at next connection" in run.host.out.text()), run.host.output())
        self.assertTrue(run.listed("getPairedDevices_tavrin")[2]["configurationPending"])

        # 7. Both processes stopped and started again: the registry comes
        # back from the device root and "appli.cfg" is left as it was.
        self.assertEqual(0, run.stop(), run.outputs[-1])
        run.start()
        self.assertEqual(204, call("maintenanceMode", [True])[0])
        self.assert_paired_a(run.listed("getPairedDevices_tavrin"))
        self.assertEqual(table({0: BUTTON, 5: OTHER_BUTTONS[1]}),
                         [d["macAddr"] for d in run.listed("getPairedDevices_pushbutton")])
        self.assertEqual(written, stamp(run.appli()))

        # 8. Unpaired: both of its directories go, its slot is free.
        self.assertEqual(204, call("deletePairedDevices_tavrin", [[PSN_A]])[0])
        self.assertFalse(os.path.exists(profile))
        self.assertFalse(os.path.exists(transfer))
        self.assertEqual([{"psn": ""}] * 10, run.listed("getPairedDevices_tavrin"))

        # 9. Maintenance off: the list is refused, the information is not.
        self.assertEqual(204, call("maintenanceMode", [False])[0])
        self.assertEqual(500, call("getPairedDevices_tavrin", [])[0])
        self.assertEqual(200, call("getPairedDevicesInfo_tavrin", [])[0])

        # The pin is a secret remote callers cannot read either.
        self.assertEqual(403, call("nsIPref.getIntPref",
                                   [SLOT3 + "wpan1.authentication.pincode"])[0])
        self.assertEqual(0, run.stop(), run.outputs[-1])
        # Standing alone: inside a longer number or an address it is no pin.
        pin = re.compile(r"(?<![0-9A-Fa-f])%d(?![0-9A-Fa-f])" % PIN)
        for text in run.answers + run.outputs:
            self.assertNotRegex(text, pin)
        for output in run.outputs:
            self.assertNotRegex(output, SANITIZER_REPORT)
        self.finished = True

    def test_table_swap_killed_at_each_write(self):
        """The web-server process killed at each rename of a table swap
        (e-paper devices, then pushbuttons), both processes started again
        each time: the old table or the new one whole, a directory for
        every device it lists and for no other, and no record of the change
        left."""
        run = self.run_
        run.start()
        self.assertEqual(204, run.call("maintenanceMode", [True])[0])
        kinds = (
            ("tavrin", "psn", {2: PSN_A, 5: PSN_B}, {2: PSN_B, 5: PSN_A},
             os.path.dirname(run.profile_dir(HEX_A)), {PSN_A: HEX_A, PSN_B: HEX_B}),
            ("pushbutton", "macAddr", {0: BUTTON, 5: OTHER_BUTTONS[0]},
             {0: OTHER_BUTTONS[0], 5: BUTTON}, run.broadcaster_root(), {}))
        for kind, field, old, new, root, names in kinds:
            setter, lister = "setPairedDevices_" + kind, "getPairedDevices_" + kind
            self.assertEqual(204, run.call(setter, [table(old)])[0])
            killed_at = []
            for write in range(1, 40):
                if not self.swap_killed_at(run, setter, table(new), write):
                    break
                killed_at.append(write)
                run.restart()
                listed = [device[field] for device in run.listed(lister)]
                with self.subTest(kind=kind, write=write):
                    self.assertIn(listed, (table(old), table(new)))
                    self.assertEqual(sorted(names.get(d, d) for d in listed if d),
                                     sorted(os.listdir(root)))
                    # The record of the change, and a write of it the kill
                    # cut short, are gone after the start.
                    self.assertEqual([], glob.glob(os.path.join(
                        run.device, "usr/tarsilo/profile/ux2100/*.journal*")))
                self.assertEqual(204, run.call(setter, [table(old)])[0])
            # Every write of a swap was cut once; the swap made whole at last.
            self.assertGreater(len(killed_at), 2, kind)
            self.assertEqual(table(new), [device[field] for device in run.listed(lister)])
        self.assertEqual(0, run.stop(), run.outputs[-1])
        for output in run.outputs:
            self.assertNotRegex(output, SANITIZER_REPORT)
        self.finished = True

    def test_removals_failed_and_killed_at_each_step(self):
        """Each removal (e-paper devices, a pushbutton, a sensor, every
        device) with each of its folder steps failed in turn (EIO), and the
        web-server process killed at each in turn: after the answer, and
        after both processes started again, the tables and the folders are
        the old state or the new one whole, the old one after a failure
        answer and the new one after a success."""
        run = self.run_
        run.start()
        self.assertEqual(204, run.call("maintenanceMode", [True])[0])
        profile_root = os.path.join(run.device, "usr/tarsilo/profile/ux2100")
        tavrin_root = os.path.join(profile_root, "tavrin")
        old_tables = {"tavrin": table({2: PSN_A, 5: PSN_B}), "pushbutton": table({0: BUTTON}),
                      "sensor": table({3: SENSOR})}
        fields = {"tavrin": "psn", "pushbutton": "macAddr", "sensor": "macAddr"}

        def restore():
            for kind, wanted in old_tables.items():
                self.assertEqual(204, run.call("setPairedDevices_" + kind, [wanted])[0], kind)

        def state():
            tables = {kind: [d[fields[kind]] for d in run.listed("getPairedDevices_" + kind)]
                      for kind in old_tables}
            folders = {root: sorted(os.listdir(path)) if os.path.isdir(path) else []
                       for root, path in (("tavrin", tavrin_root),
                                          ("broadcaster", run.broadcaster_root()))}
            return tables, folders

        restore()
        old = state()
        self.assertEqual(({"tavrin": old_tables["tavrin"], "pushbutton": old_tables["pushbutton"],
                           "sensor": old_tables["sensor"]},
                          {"tavrin": sorted([HEX_A, HEX_B]),
                           "broadcaster": sorted([BUTTON, SENSOR])}), old)

        def without(kinds, roots):
            tables = dict(old[0], **{kind: [""] * 10 for kind in kinds})
            folders = dict(old[1], **roots)
            return tables, folders
        removals = (
            ("deletePairedDevices_tavrin", [PSN_A, PSN_B],
             without(["tavrin"], {"tavrin": []})),
            ("deletePairedDevices_pushbutton", [BUTTON],
             without(["pushbutton"], {"broadcaster": [SENSOR]})),
            ("deletePairedDevices_sensor", [SENSOR.lower()],
             without(["sensor"], {"broadcaster": [BUTTON]})),
            ("deleteAllDevices", None,
             without(["tavrin", "pushbutton", "sensor"], {"tavrin": [], "broadcaster": []})))
        # The steps of a removal: the staging folder made, each folder
        # renamed into it and the deciding rename, the flushes, and the
        # deletions after it (the first ones: every later one is alike).
        # Each is failed in turn; each that changes what is on disk is also
        # killed in turn (a killed flush leaves what the rename before it
        # left). Up to how many of each, failed and killed.
        steps = (("mkdir,mkdirat", 4, 4), ("rename,renameat,renameat2", 10, 10),
                 ("fsync", 10, 0), ("unlink,unlinkat,rmdir", 2, 1))
        rows = 0
        for name, args, new in removals:
            answers = set()
            for calls, most_failed, most_killed in steps:
                for kill, most in ((False, most_failed), (True, most_killed)):
                    for step in range(1, most + 1):
                        status = self.removal_injected(run, name, args, calls, step, kill)
                        if status is False:
                            # Done without such a step: the new state, whole.
                            self.assertEqual(new, state())
                            restore()
                            break
                        rows += 1
                        answers.add(status)
                        where = dict(name=name, calls=calls, step=step, kill=kill)
                        with self.subTest(answered=True, **where):
                            if status is not None:
                                self.assertIn(status, (204, 500))
                                self.assertEqual(new if status == 204 else old, state())
                        # What a failure leaves on disk is what the state
                        # above read; a start has more to do only where a
                        # hidden folder is left, or after a kill.
                        hidden = glob.glob(os.path.join(profile_root, ".remov*"))
                        if status is None or hidden:
                            run.restart()
                        with self.subTest(answered=False, **where):
                            after = state()
                            if status is None:
                                self.assertIn(after, (old, new))
                            else:
                                self.assertEqual(new if status == 204 else old, after)
                            self.assertEqual([], glob.glob(os.path.join(profile_root, ".remov*")))
                        if after != old:
                            restore()
            # Failures before the deciding rename and after it, and kills.
            self.assertEqual({204, 500, None}, answers, name)
        self.assertGreater(rows, 40)
        self.assertEqual(0, run.stop(), run.outputs[-1])
        for output in run.outputs:
            self.assertNotRegex(output, SANITIZER_REPORT)
        self.finished = True

    def test_fifos_in_place_of_device_files(self):
        """A FIFO in the place of each file the hub reads of a device (an
        e-paper device's ".config" and "appli.cfg", a pushbutton's and a
        sensor's ".config"), with no writer ever to come: every call
        answers, the process starts again within its usual time, and each
        such device is left out of its table with its folder as it is."""
        run = self.run_
        run.start()
        self.assertEqual(204, run.call("maintenanceMode", [True])[0])
        tables = {"tavrin": table({2: PSN_A, 5: PSN_B}), "pushbutton": table({0: BUTTON}),
                  "sensor": table({3: SENSOR})}
        for kind, wanted in tables.items():
            self.assertEqual(204, run.call("setPairedDevices_" + kind, [wanted])[0], kind)
        fifos = [os.path.join(run.profile_dir(HEX_A), ".config"), run.appli(HEX_B),
                 os.path.join(run.broadcaster_root(), BUTTON, ".config"),
                 os.path.join(run.broadcaster_root(), SENSOR, ".config")]
        for path in fifos:
            os.remove(path)
            os.mkfifo(path, 0o600)
        # Each call reads one of them; each answers, the failures as such.
        for name, args in (("hasUpdatedConfigurationPreferences", [[PSN_A]]),
                           ("hasUpdatedConfigurationPreferences", [[PSN_B]]),
                           ("setPairedDevices_tavrin", [table({3: PSN_A, 5: PSN_B})]),
                           ("setPairedDevices_pushbutton", [table({1: BUTTON})]),
                           ("setPairedDevices_sensor", [table({4: SENSOR})])):
            with self.subTest(name=name, args=args):
                self.assertEqual(500, run.call(name, args)[0])
        for kind in tables:
            self.assertEqual(tables[kind],
                             [d["psn" if kind == "tavrin" else "macAddr"]
                              for d in run.listed("getPairedDevices_" + kind)], kind)
        run.restart()
        for kind in tables:
            self.assertEqual([""] * 10, [d["psn" if kind == "tavrin" else "macAddr"]
                                         for d in run.listed("getPairedDevices_" + kind)], kind)
        for path in fifos:
            self.assertTrue(stat.S_ISFIFO(os.lstat(path).st_mode), path)
        output = run.host.output()
        for device in (HEX_A, HEX_B):
            self.assertIn("Tavrin %s not loaded, its directory kept as it is" % device, output)
        for device in (BUTTON, SENSOR):
            self.assertIn("Device %s not loaded, its directory kept as it is" % device, output)
        self.assertEqual(0, run.stop(), run.outputs[-1])
        for output in run.outputs:
            self.assertNotRegex(output, SANITIZER_REPORT)
        self.finished = True

    def removal_injected(self, run, name, args, calls, step, kill):
        """Calls `name` with the `step`-th of the system calls `calls` made
        to fail with EIO by the web-server process (and the process killed
        there with `kill`): the answer's status, None when the process
        went, False when the call made no such step."""
        action = "error=EIO" + (":signal=SIGKILL" if kill else "")
        status, injected = self.call_injected(run, calls, "%s:when=%d" % (action, step), name,
                                              [args] if args is not None else [])
        if status is not None and not injected:
            self.assertEqual(204, status)
            return False
        return status

    def swap_killed_at(self, run, setter, new_table, write):
        """Sets `new_table` with the web-server process killed at its
        `write`-th rename; False when the call ended without a kill."""
        status, _ = self.call_injected(run, "rename,renameat,renameat2",
                                       "error=EIO:signal=SIGKILL:when=%d" % write, setter,
                                       [new_table])
        if status is not None:
            self.assertEqual(204, status)
            return False
        return True

    def call_injected(self, run, calls, injection, name, args):
        """Calls `name` with `args` while strace tampers with the system
        calls `calls` of the web-server process as `injection` says:
        (status, whether a call was tampered with); the status is None when
        the process went, once it is gone."""
        server = listener_pid(run.port)
        if server is None:
            raise AssertionError("no listener on port %d:\n%s" % (run.port, run.host.err.text()))
        trace = os.path.join(self.folder.name, "trace")
        with Strace(server, trace, calls, inject="%s:%s" % (calls, injection)):
            try:
                status = run.call(name, args)[0]
            except requests.RequestException:
                status = None  # the process went with the connection
        with open(trace, encoding="utf-8", errors="replace") as f:
            injected = "(INJECTED" in f.read()
        if status is None:
            self.assertTrue(wait_for(lambda: ended(server)))
        return status, injected


def write_host_outputs():
    for output in HOST_OUTPUTS:
        sys.stderr.write("--- a host's last lines ---\n" + output + "\n")


if __name__ == "__main__":
    atexit.register(write_host_outputs)
    run_tests()
