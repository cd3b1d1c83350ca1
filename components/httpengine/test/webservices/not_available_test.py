"""NS_ERROR_NOT_AVAILABLE has one meaning where a web-service call can meet
it: the web services' dispatcher reads it from a session object's method as
"the object is gone and leaves the session", answered as success. A failure
of another kind given that code would read the same way: a device that is
not there, a thread that could not start, descriptors spent, a lookup that
found nothing, a read-only record (these have codes of their own). This
lists the places of the shipped code that give the code, in whatever form
(the name, its value, an alias or macro that stands for it), and fails on
one that is not in the table below, which says why each may give it: what
is asked of is gone, or an interface that names the code for its callers
and that no object a session holds reaches. Test programs aside."""

import os
import re
import sys
import unittest

ROOT = sys.argv[1]
# The shipped trees; test programs, benchmarks and fuzzers aside.
TREES = ("components", "platform", "tools", "board-tools", "bootwatch", "kernel")
SKIPPED_FOLDERS = ("test", "testing")
SOURCE_ENDINGS = (".cpp", ".cc", ".cxx", ".h", ".hh", ".hpp", ".inc", ".c", ".idl", ".js",
                  ".mjs")

# The code by its name or by its value (hex, unsigned or signed decimal).
CODE = re.compile(r"\bNS_ERROR_NOT_AVAILABLE\b|\b0[xX]0*80040111[uUlL]*\b|"
                  r"(?<![\w.])-?(?:2147746065|2147221231)[uUlL]*\b")
# An occurrence read rather than given: compared, a case label, or the
# definition of the name itself.
READ_BEFORE = re.compile(r"(?:[=!]=|\bcase)\s*(?:\w+\s*\(\s*)?$")
READ_AFTER = re.compile(r"^\s*\)?\s*[=!]=")
DEFINES_THE_NAME = re.compile(r"#\s*define\s+$")
COMMENT_OR_TEXT = re.compile(r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'',
                             re.S)

GONE = "what is asked of is gone (a released owner, a closed link or port)"
OTHER_PROCESS = "the other process is gone: " + GONE
# Kept where an interface names the code for its callers and no object a
# session holds reaches that interface (the web services' services and
# what they hand out are settings objects and the radio hub).
NAMED_UNREACHED = "named by its interface for its callers; no session object reaches it: "

# path: (places, why the code may be given there)
KNOWN = {
    "components/httpengine/src/webdav/MainThreadCall.cpp":
        (1, "the main thread takes no more events: the host is going"),
    "components/presentation/src/handler/PptxHandlerToken.cpp": (1, GONE),
    "components/radiohub/src/engine/EngineThread.cpp": (1, "the engine has stopped: " + GONE),
    "components/radiohub/src/engine/ModuleBringUp.cpp": (1, "no serial adapter held: " + GONE),
    "components/webserver/src/server/nsWebserver.cpp":
        (1, "the configurator is released at shutdown: " + GONE),
    "components/webserver/src/server/nsWebserverCategoryHelper.cpp": (1, GONE),
    "components/webserver/src/server/nsWebserverThread.cpp":
        (3, "the configurator is released at shutdown: " + GONE),
    "components/webserver/src/transport/nsWebserverSocketTransport.cpp":
        (6, NAMED_UNREACHED + "a connection's TLS identity and protocol list, which "
         "the engine asks of its own connections (no TLS layer, or the connection closed)"),
    "components/webserver/src/io/file/nsWebserverFileIOEntry.cpp":
        (1, NAMED_UNREACHED + "a storage entry's variant where its mount point has none"),
    "components/webserver/src/io/manager/nsWebserverIOManagerReload.cpp": (1, GONE),
    "components/webserver/src/transport/nsWebserverSocket.cpp":
        (1, "the listener has stopped: " + GONE),
    "components/widgetpkg/src/api/nsWgtAPI.cpp": (2, "no window: " + GONE),
    "components/scroller/src/object/nsTrsScroller.cpp": (1, "no element: " + GONE),
    "platform/services/src/ipc/IpcObserverService.cpp":
        (4, "the host's own observer service is released at shutdown: " + GONE),
    "platform/services/src/ipc/RemoteCalls.cpp": (3, OTHER_PROCESS),
    "platform/core/src/components/MultiProcessProxy.cpp": (1, OTHER_PROCESS),
    "platform/core/src/threads/AppStartup.cpp": (1, GONE),
    "platform/core/src/prefs/PrefService.cpp":
        (1, "the other process's change cannot begin within its bound behind this process's "
            "own: nothing written, as any change that cannot begin"),
}


def gives(text):
    """How many times `text` (a source) gives the code."""
    code = COMMENT_OR_TEXT.sub(lambda m: " " if m.group(0)[0] == "/" else '""', text)
    count = 0
    for match in CODE.finditer(code):
        before, after = code[:match.start()], code[match.end():]
        if READ_BEFORE.search(before) or READ_AFTER.match(after):
            continue
        if match.group(0) == "NS_ERROR_NOT_AVAILABLE" and DEFINES_THE_NAME.search(before):
            continue
        count += 1
    return count


def places(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return gives(f.read())


class NotAvailableTest(unittest.TestCase):
    maxDiff = None

    def test_the_scan_finds_each_form_of_giving_the_code(self):
        rows = [
            ("return NS_ERROR_NOT_AVAILABLE;", 1),
            ("rv = NS_ERROR_NOT_AVAILABLE;", 1),
            ("nsresult result = NS_ERROR_NOT_AVAILABLE;", 1),
            ("return host ? host->Go() : NS_ERROR_NOT_AVAILABLE;", 1),
            ("return a ? NS_ERROR_NOT_AVAILABLE : b ? NS_ERROR_NOT_AVAILABLE : NS_OK;", 2),
            ("NS_ENSURE_TRUE(mThing, NS_ERROR_NOT_AVAILABLE);", 1),
            ("NS_ENSURE_SUCCESS(rv, NS_ERROR_NOT_AVAILABLE);", 1),
            ("return\n    NS_ERROR_NOT_AVAILABLE;", 1),
            ("#define GONE NS_ERROR_NOT_AVAILABLE", 1),
            ("#define GONE_IF(c) \\\n  if (c) return NS_ERROR_NOT_AVAILABLE", 1),
            ("constexpr nsresult kGone = NS_ERROR_NOT_AVAILABLE;", 1),
            ("static const uint32_t kGone = 0x80040111;", 1),
            ("return nsresult(0x80040111u);", 1),
            ("return static_cast<nsresult>(2147746065);", 1),
            ("int gone = -2147221231;", 1),
            ("{ENOENT, NS_ERROR_NOT_AVAILABLE},", 1),
            ('Log("http://x"); return NS_ERROR_NOT_AVAILABLE;', 1),
            ("/* gone */ return NS_ERROR_NOT_AVAILABLE;", 1),
            ("return rv == NS_ERROR_NOT_AVAILABLE ? NS_ERROR_NOT_AVAILABLE : rv;", 1),
            ("NS_ENSURE_TRUE(rv != NS_ERROR_NOT_AVAILABLE, NS_ERROR_NOT_AVAILABLE);", 1),
            # Read, said or defined: nothing given.
            ("if (rv == NS_ERROR_NOT_AVAILABLE) return NS_OK;", 0),
            ("if (NS_ERROR_NOT_AVAILABLE != rv) {", 0),
            ("if (rv ==\n    NS_ERROR_NOT_AVAILABLE) {", 0),
            ("case NS_ERROR_NOT_AVAILABLE:", 0),
            ("case uint32_t(NS_ERROR_NOT_AVAILABLE):", 0),
            ("#define NS_ERROR_NOT_AVAILABLE 0x80040111u", 1),
            ("// fails with NS_ERROR_NOT_AVAILABLE", 0),
            ("/* NS_ERROR_NOT_AVAILABLE\n   when gone */", 0),
            ('Log("NS_ERROR_NOT_AVAILABLE");', 0),
            ("NS_ERROR_NOT_AVAILABLE_SOON;", 0),
            ("return 0x800401110;", 0),
        ]
        for text, want in rows:
            with self.subTest(text):
                self.assertEqual(want, gives(text))

    def test_every_place_that_gives_the_code_is_known(self):
        found = {}
        for tree in TREES:
            for folder, dirs, names in os.walk(os.path.join(ROOT, tree)):
                dirs[:] = [d for d in dirs if d not in SKIPPED_FOLDERS]
                for name in names:
                    if name.endswith(SOURCE_ENDINGS):
                        path = os.path.join(folder, name)
                        if places(path):
                            found[os.path.relpath(path, ROOT)] = places(path)
        # The value's one definition, the name, stays.
        self.assertEqual(1, found.pop("platform/core/include/nsError.h", 0))
        self.assertEqual({path: count for path, (count, _) in KNOWN.items()}, found)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
