"""Every text a settings setter takes is within what its field can be: a
text of any kind is refused whole, or kept whole.

The setters are not listed here: they are read from the settings
interfaces' IDL through the IDL compiler's own reader (the type
information the module is built from), and each interface is called under
its own name, as the module registers it for remote calls. For every `Set*`
method with a text argument, the valid call of settings_calls.VALID is made
with each kind of text of KINDS in each text argument in turn, over
JSON-RPC with Digest credentials. Each answers 400 and leaves every file of
the device root's platform folder and the preference file byte for byte as
they were; or it answers 204, and the getter shows the value whole after a
kill and a start on the same profile. Either way the area still takes its
valid call, and the administrator still logs in. A setter the table cannot
call is a failure; the valid values differ from the device's state, so
that a call taken in part shows."""
import json
import os
import sys
import unittest

import settings_calls
from devicesettings_support import InProcessRpc
from settings_calls import PASSWORD, VALID
from vemtohost import DigestRpcHost

HOST, NETSERVER, HTTPENGINE, DEVICESETTINGS, IDL_TOOLS, PUBLIC_IDL, SETTINGS_IDL = sys.argv[1:8]

# The kinds of text tried in each text argument: name, and the text made
# from the argument's valid one. Bytes are sent as they are, in the JSON
# text of the request (invalid UTF-8 cannot be written otherwise).
KINDS = (
    ("NUL", lambda valid: valid + "\u0000"),
    ("NUL within", lambda valid: valid + "\u0000evil"),
    ("CR/LF", lambda valid: valid + "\r\nx=1"),
    ("64 KiB", lambda valid: "a" * 65536),
    ("invalid UTF-8", lambda valid: valid.encode() + b"\xff\xfe\xc3"),
    ("quotes and backslash", lambda valid: valid + "\"'\\"),
    ("empty", lambda valid: ""),
)


def request_body(target, args):
    """The JSON-RPC request's bytes; bytes arguments go in as they are."""
    marks = {}
    shown = []
    for index, arg in enumerate(args):
        if isinstance(arg, bytes):
            mark = "@@BYTES%d@@" % index
            marks[mark] = arg
            arg = mark
        shown.append(arg)
    body = json.dumps({"target": target, "args": shown}).encode()
    for mark, raw in marks.items():
        body = body.replace(mark.encode(), raw)
    return body


class TextHost(InProcessRpc, DigestRpcHost):
    """The settings host, called with request bodies as bytes."""

    def raw_call(self, target, args):
        """(status, body) of one JSON-RPC call; see request_body."""
        return self.post_rpc(request_body(target, args))


class EverySettingsTextIsWithinItsField(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = TextHost(HOST, (NETSERVER, HTTPENGINE, DEVICESETTINGS), PASSWORD,
                              "settings")
        cls.platform = os.path.join(cls.server.tmp.name, "platform")
        settings_calls.write_stand_ins(cls.platform)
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

    def take(self, target, args):
        """Makes a call that must be taken; the credentials' setter changes
        those the next calls use."""
        status, body = self.server.raw_call(target, args)
        self.assertEqual(204, status, "the valid call of %s fails: %r" % (target, body))
        if target == "uiIAuthentication.SetUserAccess":
            self.server.USER, self.server.password = args

    def assert_a_common_client_logs_in(self):
        """The credentials kept log in from curl too: the test's own Digest
        client presents any text, a NUL included, which no command line, and
        no one typing, can; a pair only it could present locks the
        administrator out."""
        pair = (self.server.USER, self.server.password)
        try:
            status = settings_calls.logs_in_by_curl(self.server, *pair)
        except ValueError as error:
            self.fail("curl cannot present %r: %s" % (pair, error))
        self.assertEqual(200, status, "curl does not log in with %r" % (pair,))

    def assert_kept_whole(self, target, args):
        """The getter shows `args` whole after a kill and a start."""
        self.server.restart()
        getter, expected = settings_calls.readback(target, args)
        status, body = self.server.raw_call(getter, [])
        self.assertEqual(200, status, body)
        if any(isinstance(arg, bytes) for arg in args):
            # What JSON cannot hold as text: the bytes stand in the answer.
            texts = [arg for arg in args if isinstance(arg, bytes)]
            self.assertTrue(all(text in body for text in texts), body)
            return
        answer = json.loads(body)
        self.assertTrue(settings_calls.answers_match(target, expected, answer),
                        "%s: %r, not %r" % (getter, answer, expected))

    def test_any_text_in_any_setter_is_refused_whole_or_kept_whole(self):
        setters = settings_calls.settings_setters(IDL_TOOLS, PUBLIC_IDL, SETTINGS_IDL)
        with_texts = [(target, params) for target, params in setters
                      if any(is_text for _, is_text in params)]
        self.assertTrue(with_texts, "no settings setter takes a text: the IDL was not read")
        refused = kept = 0
        for target, params in with_texts:
            with self.subTest(target=target):
                valid = VALID.get(target)
                self.assertIsNotNone(valid, "no valid arguments for " + target)
                missing = [name for name, _ in params if name not in valid]
                self.assertEqual([], missing, target + ": arguments without a valid value")
                args = [valid[name] for name, _ in params]
                self.take(target, args)
                for index, (name, is_text) in enumerate(params):
                    if not is_text:
                        continue
                    for kind, make in KINDS:
                        with self.subTest(argument=name, kind=kind):
                            bad = list(args)
                            bad[index] = make(args[index])
                            before = self.device_state()
                            status, body = self.server.raw_call(target, bad)
                            self.assertIn(status, (204, 400), body)
                            if status == 400:
                                refused += 1
                                self.assertEqual(before, self.device_state())
                            else:
                                kept += 1
                                if target == "uiIAuthentication.SetUserAccess":
                                    self.server.USER, self.server.password = bad
                                    self.assert_a_common_client_logs_in()
                                self.assert_kept_whole(target, bad)
                            # The area still takes its valid call.
                            self.take(target, args)
                            status, body = self.server.raw_call(
                                "uiIAuthentication.GetUserAccess", [])
                            self.assertEqual(200, status, body)
        print("\n%d settings setters with text arguments tried with %d kinds of text: "
              "%d refused, %d kept whole; %d setters take no text"
              % (len(with_texts), len(KINDS), refused, kept, len(setters) - len(with_texts)),
              file=sys.stderr)
        self.assertTrue(self.server.host.running())


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
