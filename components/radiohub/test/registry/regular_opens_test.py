"""The hub never waits on what is not a file: every file it reads (a
device's ".config" and "appli.cfg", an obsolete ".id", a table change
record, a served or listed file) is opened by OpenRegularFile, which takes
regular files only and opens without waiting. A FIFO in the place of one of
them held the web-server process at start, and at run time the hub's lock,
until something wrote to it. This lists every call that opens a file in
the hub's sources and fails on any but the known ones, each of which opens
no file of the hub's for reading. Test programs aside."""
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                                "..", "tools", "sourceguard"))
from sourcetext import code_of, line_at, read_code, shipped_sources  # noqa: E402

TREE = os.path.join("components", "radiohub", "src")
HUB = "components/radiohub/src/"
# The opens that are no read of a file of the hub's, and how many each file holds.
ALLOWED = {
    # The one opener of files to read.
    HUB + "registry/RegularFiles.cpp": 1,
    # A flush, opened without waiting (O_NONBLOCK), nothing read; and the
    # transfer tree's folders (O_DIRECTORY) reached for a removal.
    HUB + "registry/RegistryFiles.cpp": 3,
    # A new temporary file written, then renamed over the file it replaces.
    HUB + "registry/ConfigFile.cpp": 1,
    # A status file written, never read.
    HUB + "registry/VolatileStatus.cpp": 1,
    # Folders only (O_DIRECTORY): anything else is refused at once.
    HUB + "kermit/DirectoryListing.cpp": 1,
    HUB + "kermit/PartialSweep.cpp": 2,
    HUB + "registry/FolderRemoval.cpp": 2,
    # The keyboard device and its sink file, written.
    HUB + "keyboards/KeyboardBackend.cpp": 2,
    # The module's power and pad registers: devices of the board, not files.
    HUB + "engine/PadRegisters.cpp": 1,
    HUB + "engine/ModulePower.cpp": 1,
}

OPENS = re.compile(
    r"(?:(?<![\w.>:])|(?<![\w:])::\s*)"
    r"(?:open|openat|open64|openat64|fopen|fopen64|freopen|creat|PR_Open|PR_OpenFile)\s*\("
    r"|\b(?:std::)?(?:i|o)?fstream\b"
    r"|\b(?:OpenNSPRFileDesc|OpenANSIFileDesc|NS_NewLocalFileInputStream|"
    r"NS_LOCALFILEINPUTSTREAM_CONTRACTID|NS_NewLocalFileStream)\b")


def opens_in(code):
    """The line of each call that opens a file (comments and strings blanked)."""
    return [line_at(code, m.start()) for m in OPENS.finditer(code)]


class RegularOpensTest(unittest.TestCase):
    def test_files_are_opened_only_in_the_known_places(self):
        found, counts = [], {}
        for path in shipped_sources(ROOT, (TREE,)):
            name = os.path.relpath(path, ROOT)
            lines = opens_in(read_code(path))
            if not lines:
                continue
            counts[name] = len(lines)
            if name not in ALLOWED:
                found += ["%s:%d" % (name, line) for line in lines]
        self.assertEqual([], found, "a file opened outside OpenRegularFile")
        self.assertEqual(ALLOWED, counts)

    def test_each_form_of_an_open_is_found(self):
        for snippet in ["const int fd = open(path, O_RDONLY);",
                        "int fd = ::openat(dir, name, O_RDONLY);",
                        "FILE* f = fopen(p, \"r\");",
                        "std::ifstream in(path, std::ios::binary);",
                        "PRFileDesc* fd = PR_Open(p, PR_RDONLY, 0);",
                        "do_CreateInstance(NS_LOCALFILEINPUTSTREAM_CONTRACTID, &rv);",
                        "file->OpenNSPRFileDesc(PR_RDONLY, 0, &fd);"]:
            with self.subTest(snippet=snippet):
                self.assertEqual([1], opens_in(code_of(snippet)))
        for snippet in ["// open(path, O_RDONLY)",
                        "Log(\"fopen(p)\");",
                        "const int fd = OpenRegularFile(AT_FDCWD, path);",
                        "mFile.open(path);",
                        "bool reopen(int x);"]:
            with self.subTest(snippet=snippet):
                self.assertEqual([], opens_in(code_of(snippet)))


if __name__ == "__main__":
    ROOT = sys.argv[1]
    unittest.main(argv=sys.argv[:1])
