"""Opening a transfer session (FT_init) sweeps its root, at any depth, of
every partial copy in it, whoever is writing it. A test that opened one on
a fixed folder such as "/tmp/" swept the folders of every other run on the
machine: the peer test's server, serving beside it, lost the partial copy
of a SEND and answered its end of file with "dido Can't close file". This
lists every call that opens a session or sweeps, in the radio hub's sources
and its tests, and fails on a root given as a string literal: a test gives
a folder it made for itself."""
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                                "..", "tools", "sourceguard"))
from sourcetext import (arguments, code_of, declares_parameters, line_at, read_code,  # noqa: E402
                        shipped_sources, top_level_items)

TREE = os.path.join("components", "radiohub")
# Each call that sweeps, and which of its arguments is the root.
ROOT_ARGUMENT = {"FT_init": 1, "RemovePartialFiles": 0}
CALLS = re.compile(r"\b(%s)\s*\(" % "|".join(ROOT_ARGUMENT))
LITERAL = re.compile(r'(?:(?:u8|u|U|L)?"[^"]*"\s*)+')


def fixed_roots(code):
    """The line of each call whose root is a string literal (the code as
    code_of gives it), and how many calls there are."""
    fixed, calls = [], 0
    for m in CALLS.finditer(code):
        args = arguments(code, m.end() - 1)
        if args is None or declares_parameters(args):
            continue
        calls += 1
        items = top_level_items(args)
        index = ROOT_ARGUMENT[m.group(1)]
        if index < len(items) and LITERAL.fullmatch(items[index]):
            fixed.append(line_at(code, m.start()))
    return fixed, calls


class SweepRootsTest(unittest.TestCase):
    def test_no_session_or_sweep_takes_a_fixed_folder(self):
        found, calls = [], 0
        for path in shipped_sources(ROOT, (TREE,), left_out=()):
            lines, count = fixed_roots(read_code(path))
            calls += count
            found += ["%s:%d" % (os.path.relpath(path, ROOT), line) for line in lines]
        self.assertEqual([], found, "a session opened or a sweep run on a fixed folder")
        # The walk saw the calls at all: the tree and the pattern are right.
        self.assertGreater(calls, 0)

    def test_each_form_is_told_apart(self):
        fixed = ['FT_init(0, "/tmp/", &line);',
                 'EXPECT_EQ(FT_init(1, "/tmp/", &other), 0);',
                 'vemto::radiohub::FT_init(0, "/srv/" "files/", &fd);',
                 'RemovePartialFiles("/tmp");',
                 'kermit::RemovePartialFiles(u8"/tmp/");']
        for snippet in fixed:
            with self.subTest(snippet=snippet):
                self.assertEqual(([1], 1), fixed_roots(code_of(snippet)))
        own = ['FT_init(0, (mRoot.string() + "/").c_str(), &mLine);',
               'FT_init(0, root.c_str(), &line);',
               'FT_init(0, nullptr, &other);',
               'RemovePartialFiles((mRoot + "/").c_str());',
               'RemovePartialFiles(aRoot);']
        for snippet in own:
            with self.subTest(snippet=snippet):
                self.assertEqual(([], 1), fixed_roots(code_of(snippet)))
        for snippet in ['int FT_init(uint32_t aMode, const char* aRoot, int* aLine);',
                        'void RemovePartialFiles(const char* aFolder);',
                        '// FT_init(0, "/tmp/", &line)',
                        'Log("[FT_init, path /tmp/");']:
            with self.subTest(snippet=snippet):
                self.assertEqual(([], 0), fixed_roots(code_of(snippet)))


if __name__ == "__main__":
    ROOT = sys.argv[1]
    unittest.main(argv=sys.argv[:1])
