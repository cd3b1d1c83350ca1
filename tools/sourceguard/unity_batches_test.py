#!/usr/bin/env python3
"""A batched (unity) build compiles several files as one translation unit, so
what a file declares at file scope reaches the files after it in its batch.
A clash of two definitions fails the compile; what this test finds would
not: a later file that names what an earlier one keeps to itself (a helper
that becomes an overload of its own, an alias, a constant), a using-directive
or using-declaration the later file does not make itself, and a macro that
outlives its file. Each such file belongs in VEMTO_UNITY_APART
(cmake/UnityApart.cmake), or its name wants renaming.

It reads the batches the build made (Unity/unity_*.cxx under the build
folder), so it judges the batches as they are, whatever files were added.

Usage: unity_batches_test.py SOURCE_DIR BUILD_DIR"""
import glob
import json
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import filescope  # noqa: E402
import sourcetext  # noqa: E402


def _seen_from(declared_in, named_in):
    """True when a name declared in the namespaces declared_in is found by
    a lookup from named_in: unqualified from the namespaces it is named in,
    or qualified by exactly those namespaces ("::" first)."""
    if named_in[:1] == ("::",):
        return named_in[1:] == declared_in
    return named_in[:len(declared_in)] == declared_in


def _namespace_of(made_in, words):
    """The namespaces a qualifier names ("a :: b", or ":: a :: b" from the
    top) where the using is made in made_in. A relative qualifier is taken
    as nested in made_in, as it is in this tree."""
    names = tuple(w for w in words if w != "::")
    return names if words[:1] == ["::"] or names[:len(made_in)] == made_in else made_in + names


def leaks(earlier, later):
    """What the file-scope facts `earlier` carry into a later file of the
    same batch that `later` describes: a list of (line, text)."""
    found = []
    for name, (line, declared_in) in earlier["names"].items():
        if name.startswith("operator"):
            # Where an operator is used cannot be read from the text.
            found.append((line, f"'{name}' of its own"))
            continue
        alias = earlier["aliases"].get(name)
        if alias is not None and later["aliases"].get(name) == alias:
            continue  # the same alias, declared alike in both
        if any(_seen_from(declared_in, named_in) for named_in in later["uses"].get(name, {})):
            found.append((line, f"'{name}' of its own, named there"))
    for text, (line, made_in) in earlier["using"].items():
        if later["using"].get(text, (0, None))[1] == made_in:
            continue
        words = text.split()
        if words[1] == "namespace":
            # using namespace Q: harmless to a file whose code all lies in Q.
            target = _namespace_of(made_in, words[2:])
            if all(_seen_from(target, named_in)
                   for paths in later["uses"].values() for named_in in paths):
                continue
            found.append((line, f"'{text}'"))
            continue
        # using Q::n: the later file's n is Q::n too where it is named
        # inside Q or qualified, or where the file itself makes Q's names seen.
        target, name = _namespace_of(made_in, words[1:-2]), words[-1]
        if any(u.split()[:2] == ["using", "namespace"] and _namespace_of(p, u.split()[2:]) == target
               for u, (_, p) in later["using"].items()):
            continue
        if any(named_in[:1] != ("::",) and not _seen_from(target, named_in)
               for named_in in later["uses"].get(name, {})):
            found.append((line, f"'{text}'"))
    for name, line in earlier["macros"].items():
        found.append((line, f"macro {name} left defined"))
    return found


def batches(build_dir):
    """[(batch file, [source paths in order])] of every batch the build
    compiles: those compile_commands.json names (a batch left from an
    earlier configuration stays on disk), or all on disk without it."""
    units = sorted(glob.glob(os.path.join(build_dir, "**", "Unity", "unity_*"), recursive=True))
    commands = os.path.join(build_dir, "compile_commands.json")
    if os.path.exists(commands):
        with open(commands, encoding="utf-8") as f:
            compiled = {os.path.normpath(os.path.join(c["directory"], c["file"])) for c in json.load(f)}
        units = [u for u in units if os.path.normpath(u) in compiled]
    result = []
    for unit in units:
        if unit.endswith((".cxx", ".c")):
            with open(unit, encoding="utf-8") as f:
                result.append((unit, re.findall(r'#include "(.*)"', f.read())))
    return result


def findings(build_dir, source_dir):
    facts = {}

    def of(path):
        if path not in facts:
            facts[path] = filescope.file_scope(sourcetext.read_code(path))
        return facts[path]

    out = []
    for unit, sources in batches(build_dir):
        for k, earlier in enumerate(sources[:-1]):
            for later in sources[k + 1:]:
                for line, text in leaks(of(earlier), of(later)):
                    out.append(f"{os.path.relpath(earlier, source_dir)}:{line}: {text} reaches "
                               f"{os.path.relpath(later, source_dir)}")
    return sorted(set(out))


def scan(text):
    return filescope.file_scope(sourcetext.code_of(text))


class FormsTest(unittest.TestCase):
    """Each form the test must find, and the forms it must let pass."""

    LEAKING = [
        ("helper in an unnamed namespace", "namespace { int Parse(long v) { return 1; } }",
         "int Parse(const char*); int f() { return Parse(0); }"),
        ("static helper", "static int Parse(long v) { return 1; }",
         "int f() { return Parse(0); }"),
        ("nested unnamed namespace", "namespace a { namespace { int Parse(long); } }",
         "namespace a::b { int f() { return Parse(0); } }"),
        ("constant", "constexpr int kLimit = 4;", "int f() { return kLimit; }"),
        ("static object", "static int gCount;", "int f() { return gCount; }"),
        ("type", "namespace { struct Frame { int a; }; }", "Frame f;"),
        ("template helper", "namespace { template <typename T> T Twice(T v) { return v; } }",
         "int f() { return Twice(1); }"),
        ("enumerator", "namespace { enum Kind { kOne, kTwo = 3 }; }", "int f() { return kTwo; }"),
        ("alias", "namespace { using Depth = int; }", "namespace { using Depth = long; } Depth d;"),
        ("using-declaration", "using std::swap;", "void f(int& a, int& b) { swap(a, b); }"),
        ("using-directive", "using namespace std;", "int f();"),
        ("using-directive in a namespace", "namespace a { using namespace b; }", "int f();"),
        ("macro", "#define CHECK(x) x\nint g();", "int f();"),
        ("qualified by its namespace", "namespace a { namespace { int Parse(long); } }",
         "int f() { return a::Parse(0); }"),
        ("operator", "namespace { bool operator==(const A&, const B&); }", "int f();"),
        ("call operator of its own", "static bool operator()(int);", "int f();"),
        ("over lines", "namespace\n{\nint\nParse(\nlong v)\n{ return 1; }\n}",
         "int f() { return Parse(0); }"),
    ]

    PASSING = [
        ("named elsewhere as a member", "namespace { int size(long); }",
         "int f(V v) { return v.size() + v->size(); }"),
        ("other namespace", "namespace a { namespace { int Parse(long); } }",
         "namespace b { int f() { return Parse(0); } }"),
        ("not file-local", "int Parse(long v) { return 1; }", "int f() { return Parse(0); }"),
        ("member operator", "bool Reader::operator==(const Reader&) const { return true; }",
         "int f();"),
        ("member definition", "int Reader::Parse(long v) { return 1; }",
         "int f() { return Parse(0); }"),
        ("local of a function", "int g() { static int gCount = 0; return gCount; }",
         "int f() { return gCount; }"),
        ("same alias alike", "namespace { using Depth = int; }", "namespace { using Depth = int; } Depth d;"),
        ("same using-declaration", "using std::swap;", "using std::swap; void f() { swap(a, b); }"),
        ("qualified elsewhere", "namespace { int Parse(long); } using log::Text;",
         "int f() { return b::Parse(0) + log::Text(); }"),
        ("directive in the namespace it names", "namespace a { using namespace k; }",
         "namespace a::k { int f() { return g(); } }"),
        ("using-declaration named inside its namespace", "using a::Text;",
         "namespace a { int f() { return Text(); } }"),
        ("macro undefined", "#define CHECK(x) x\n#undef CHECK\n", "int f() { return CHECK(1); }"),
        ("type of a file's own namespace", "namespace { namespace own_a { int kTable; } }",
         "namespace { namespace own_b { int f() { return kTable; } } }"),
        ("macro call opening a declaration", "NS_IMPL_ISUPPORTS(A, nsIA)\nnsresult A::Run() { return 0; }",
         "int f() { return Run(); }"),
    ]

    def test_forms_found(self):
        for label, earlier, later in self.LEAKING:
            with self.subTest(label):
                self.assertTrue(leaks(scan(earlier), scan(later)), label)

    def test_forms_let_pass(self):
        for label, earlier, later in self.PASSING:
            with self.subTest(label):
                self.assertEqual(leaks(scan(earlier), scan(later)), [], label)


class BatchesTest(unittest.TestCase):
    def test_no_file_reaches_a_later_one(self):
        if not batches(BUILD_DIR):
            self.skipTest("this build compiles no file in a batch")
        found = findings(BUILD_DIR, SOURCE_DIR)
        self.assertEqual(found, [], "\n" + "\n".join(found))


if __name__ == "__main__":
    SOURCE_DIR, BUILD_DIR = sys.argv[1:3]
    del sys.argv[1:3]
    unittest.main()
