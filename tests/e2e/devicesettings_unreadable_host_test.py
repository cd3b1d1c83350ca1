"""A setter never decides from a state file it could not read.

For every `Set*` of the settings interfaces (their IDL, valid arguments
from settings_calls.VALID) and every state file of the stand-ins, the file
is made unreadable (a link to itself: every open fails) and the setter
called. A setter that reads the file answers 500, never 2xx or 400 (the
caller's arguments are fine); one that answers 2xx has not written the file
either. With the file back, its bytes and the setter's getter answer as
before. A state file no setter reads fails the test; the counts are
printed. Then the first setter found reading each file is called while
strace fails the file's open for lack of descriptors (EMFILE): 503, and
the file and the getter as before."""
import os
import sys
import tempfile
import unittest

import settings_calls
from settings_calls import INITIAL_PREFS, PASSWORD, STAND_INS, VALID
from vemtohost import DigestRpcHost, Strace

HOST, NETSERVER, HTTPENGINE, DEVICESETTINGS, IDL_TOOLS, PUBLIC_IDL, SETTINGS_IDL = sys.argv[1:8]


class UnreadableStateFiles(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = DigestRpcHost(HOST, (NETSERVER, HTTPENGINE, DEVICESETTINGS), PASSWORD,
                                   "settings", prefs=INITIAL_PREFS)
        cls.server.__enter__()
        cls.platform = os.path.join(cls.server.tmp.name, "platform")
        settings_calls.write_stand_ins(cls.platform)

    @classmethod
    def tearDownClass(cls):
        cls.server.__exit__(None, None, None)

    def getter(self, target, args):
        getter = settings_calls.readback(target, args)[0]
        status, body = self.server.call(getter, [])
        return status, body

    def test_a_setter_fails_on_a_state_file_it_cannot_read(self):
        setters = settings_calls.settings_setters(IDL_TOOLS, PUBLIC_IDL, SETTINGS_IDL)
        self.assertTrue(setters, "no settings setter: the IDL was not read")
        readers = {kind: [] for kind in STAND_INS}
        for target, params in setters:
            if (target.startswith(settings_calls.AREA_OBJECT_SETTERS)
                    or target in settings_calls.KEEPS_NOTHING
                    or target == "uiIAuthentication.SetUserAccess"):
                continue
            args = [VALID[target][name] for name, _ in params]
            for kind in STAND_INS:
                with self.subTest(target=target, kind=kind):
                    path = os.path.join(self.platform, kind + ".json")
                    with open(path, "rb") as f:
                        before = f.read()
                    answer = self.getter(target, args)
                    os.unlink(path)
                    os.symlink(path, path)
                    try:
                        status, body = self.server.call(target, args)
                        written = not os.path.islink(path)
                    finally:
                        os.unlink(path)
                        with open(path, "wb") as f:
                            f.write(before)
                    if status in (200, 204):
                        self.assertFalse(written, "%s wrote %s.json without reading it"
                                         % (target, kind))
                        continue
                    self.assertEqual(500, status, "%s with %s.json unreadable: %s"
                                     % (target, kind, body))
                    readers[kind].append((target, args))
                    self.assertEqual(answer, self.getter(target, args),
                                     "%s changed its getter's answer" % target)
        for kind, targets in readers.items():
            self.assertTrue(targets, "no setter reads %s.json" % kind)
            target, args = targets[0]
            with self.subTest(target=target, kind=kind, descriptors="spent"):
                self.descriptors_spent(target, args, kind)
        print("\nsetters failed on each unreadable state file: %s"
              % "; ".join("%s %d" % (kind, len(targets)) for kind, targets in readers.items()),
              file=sys.stderr)

    def descriptors_spent(self, target, args, kind):
        """`target` called while every open of `kind`'s state file fails
        with EMFILE: 503, the file and the getter unchanged."""
        path = os.path.join(self.platform, kind + ".json")
        with open(path, "rb") as f:
            before = f.read()
        answer = self.getter(target, args)
        with tempfile.TemporaryDirectory() as folder:
            output = os.path.join(folder, "trace")
            with Strace(self.server.host.proc.pid, output, "openat",
                        inject="openat:error=EMFILE", path=path):
                status, body = self.server.call(target, args)
            with open(output, encoding="utf-8", errors="replace") as f:
                self.assertIn("EMFILE (Too many open files) (INJECTED)", f.read())
        self.assertEqual(503, status, "%s with %s.json's open failing: %s" % (target, kind, body))
        with open(path, "rb") as f:
            self.assertEqual(before, f.read())
        self.assertEqual(answer, self.getter(target, args))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
