"""Every preference the server core and the HTTP engine read is in the
preference table that the remote preference rule reads
(src/module/ServerPrefTable.h), so that no preference read on the way in
slips past the rule.

The test finds every preference call in the two components' sources (the
preference service's getters and the components' own readers that take a
name) and tells the name each reads: a name written out, a constant
holding one, or, where the name is made at run time (a listener's prefix and
a key), the table rows a "// pref: ROW[, ROW]" comment on the call's line or
just above it names. A reader that hands on its caller's name says
"// pref: named by the callers of FUNCTION": its own calls are read in turn.
It fails on a call whose name cannot be told and on a name or row the table
does not list.

The calls are those of every C++ file of the components (their test
programs aside) in any form: a reader called over several lines, taken as a
value, reached through a macro, a helper or a branch rooted at a prefix.

Arguments: the table header, then the components' folders."""
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..",
                                "tools", "sourceguard"))
from sourcetext import (arguments, declares_parameters, shipped_sources,  # noqa: E402
                        split_code, top_level_items)

TABLE, SOURCES = (sys.argv[1], sys.argv[2:]) if __name__ == "__main__" else (None, [])

# The preference service's getters (a value, or what the service knows of
# a name: its type, a user value, a lock, the names below it) and the
# readers over them that take a name; "// pref: named by the callers of F"
# comments add to them.
READERS = {"GetIntPref", "GetBoolPref", "GetCharPref", "GetComplexValue", "GetPrefType",
           "PrefHasUserValue", "PrefIsLocked", "GetChildList", "ReadStringPref", "ReadCountPref"}
# A branch rooted at a prefix reads every name given to it under that prefix.
BRANCHES = {"GetBranch", "GetDefaultBranch"}
# The doors of remote callers: they hand on the names a caller gives and
# read nothing of their own; the rule that judges a remote change reads the
# name the change gives and the table's own rows, and its view of the next
# start the defaults kept at start, by the names the rule asks for.
DOORS = {"nsWebserverRemotePrefs.cpp", "nsWebserverPrefsAfterChange.cpp", "RemoteChangeRule.cpp",
         "StartDefaults.cpp"}

ROW = re.compile(r'\{"([^"]+)",\s*PrefType::')
CONSTANT = re.compile(r'\b(k\w+)(?:\[\])?\s*(?:=\s*|\{\s*)"([^"]*)"|'
                      r'^\s*#\s*define\s+(\w+)\s+"([^"]*)"', re.M)
# What comes before a reader's name where it is declared or defined.
DEFINITION = re.compile(r"^\s*(static\s+|inline\s+)?(NS_IMETHODIMP|NS_IMETHOD|bool|nsresult|"
                        r"u?int\d+_t|void|nsCString)\s+(\w+::)*$")
NAMED_BY = re.compile(r"named by the callers of (\w+)")
# What may stand around a name without changing it.
WRAPPERS = {"nsDependentCString", "nsLiteralCString", "nsCString", "nsAutoCString",
            "NS_LITERAL_CSTRING", "PromiseFlatCString", "get", "c_str", "data", "_ns"}
# A function defined at the start of a line, up to its body's brace.
FUNCTION = re.compile(r"^([A-Za-z_][\w:<>, *&]*?)\b(\w+)\s*\(([^;{}]*)\)\s*(?:const\s*)?\{",
                      re.M)


class Source:
    def __init__(self, path, text=None):
        self.path = path
        if text is None:
            with open(path, encoding="utf-8") as f:
                text = f.read()
        self.code, self.comments = split_code(text)
        # The same code with the literals' contents blanked, at the same
        # places: a name only quoted is no call.
        self.bare = split_code(text, keep_strings=False)[0]

    def pref_comment(self, line):
        """What a "pref:" comment on the line, or in the comment block just
        above it (which may run over several lines), says."""
        block = list(self.comments.get(line, []))
        above = line - 1
        while above in self.comments:
            block[:0] = self.comments[above]
            above -= 1
        text = " ".join(block)
        at = text.find("pref:")
        return None if at < 0 else text[at + len("pref:"):].strip()


def sources(folders):
    for folder in folders:
        for path in shipped_sources(folder, ["."]):
            yield Source(path)


def readers_of_the_doors(doors):
    """The functions of the doors, other than the interface's methods, that
    hand one of their parameters to a getter as its name: their callers
    outside the doors read what they name."""
    found = set()
    getter = re.compile(r"\b(%s)\s*\(" % "|".join(sorted(READERS | BRANCHES)))
    for source in doors:
        for m in FUNCTION.finditer(source.code):
            if m.group(1).startswith("NS_IMETHOD"):
                continue
            parameters = {re.findall(r"\w+", p)[-1] for p in top_level_items(m.group(3)) if p}
            body = arguments(source.code, m.end() - 1) or ""
            for call in getter.finditer(body):
                first = top_level_items(arguments(body, call.end() - 1) or "")[0]
                if set(re.findall(r"\w+", first)) & parameters:
                    found.add(m.group(2))
    return found


def told_names(args, constants):
    """The preference names a call's arguments give, and whether an argument
    that gives one holds something else that could change it."""
    names, unclear = [], False
    for item in top_level_items(args):
        literals = re.findall(r'"(vemto\.[^"]*)"', item)
        words = re.findall(r"[A-Za-z_]\w*", re.sub(r'"[^"]*"', " ", item))
        held = [v for w in words for v in constants.get(w, ()) if v.startswith("vemto.")]
        if not literals and not held:
            continue
        names += literals + held
        unclear = unclear or any(w not in constants and w not in WRAPPERS for w in words)
    return names, unclear


def faults_in(files, rows, doors=()):
    """What the calls of the files read that the table does not tell."""
    constants = {}
    for source in files:
        for m in CONSTANT.finditer(source.code):
            constants.setdefault(m.group(1) or m.group(3), set()).add(m.group(2) or m.group(4))
    readers = set(READERS) | readers_of_the_doors(doors)
    for source in files:
        for comment_lines in source.comments.values():
            for comment in comment_lines:
                readers.update(NAMED_BY.findall(comment))

    found, faults = set(), []
    use = re.compile(r"\b(%s)\b\s*(\(?)" % "|".join(sorted(readers | BRANCHES)))
    for source in files:
        for match in use.finditer(source.bare):
            before = source.code[source.code.rfind("\n", 0, match.start()) + 1:match.start()]
            line = source.code.count("\n", 0, match.start()) + 1
            where = "%s:%d" % (os.path.relpath(source.path), line)
            comment = source.pref_comment(line)
            if not match.group(2):
                # A reader taken as a value reads whatever its caller names.
                if comment is None:
                    faults.append("%s: %s is taken as a value: name what it reads in a "
                                  "\"// pref:\" comment" % (where, match.group(1)))
                continue
            args = arguments(source.code, match.end() - 1) or ""
            # A declaration or definition of a reader is no call.
            if DEFINITION.match(before) or declares_parameters(args):
                continue
            found.add(match.group(1))
            if match.group(1) in BRANCHES and top_level_items(args)[0] in ("nullptr", '""'):
                continue  # the root: names are read as they are given
            if comment is not None:
                if NAMED_BY.search(comment):
                    continue
                for row in (r.strip() for r in comment.split(",")):
                    if row not in rows:
                        faults.append("%s: %s is no row of the table" % (where, row))
                continue
            names, unclear = told_names(args, constants)
            if not names or unclear or match.group(1) in BRANCHES:
                faults.append("%s: %s(%s) reads a name this test cannot tell: name its "
                              "table rows in a \"// pref:\" comment"
                              % (where, match.group(1), " ".join(args.split())))
                continue
            for name in names:
                if name not in rows:
                    faults.append("%s: %s is not in the table" % (where, name))
    # The readers the comments name are called somewhere, or the comment
    # names nothing.
    for reader in sorted(readers - found - READERS - readers_of_the_doors(doors)):
        faults.append("%s is named as a reader but never called" % reader)
    return faults


class TheScanFindsEveryForm(unittest.TestCase):
    """The scan itself, over pieces of code and a table of two rows: each form
    of a read it cannot tell or that the table lacks is a fault, and what only
    looks like one is none."""

    ROWS = {"vemto.webserver.realm", "vemto.a"}
    DOOR = ("bool ReadValue(nsIPrefBranch* aBranch, const char* aName, int32_t* aValue) {\n"
            "  return NS_SUCCEEDED(aBranch->GetIntPref(aName, aValue));\n}\n")

    FAULTS = [
        'prefs->GetIntPref("vemto.unknown", &v);',
        'prefs->GetIntPref(\n    "vemto.unknown", &v);',
        "prefs->GetBoolPref(name, &v);",
        'prefs->GetCharPref(useOld ? "vemto.a" : other, &v);',
        'prefs->GetCharPref(("vemto.a" + suffix).get(), &v);',
        'prefs->GetComplexValue("vemto.unknown", iid, getter_AddRefs(v));',
        'prefs->GetPrefType("vemto.unknown", &type);',
        'prefs->PrefHasUserValue("vemto.unknown", &set);',
        'prefs->PrefIsLocked("vemto.unknown", &locked);',
        'prefs->GetChildList("vemto.unknown.", &count, &names);',
        'service->GetBranch("vemto.", getter_AddRefs(branch));',
        'service->GetDefaultBranch("vemto.", getter_AddRefs(branch));',
        "auto get = &nsIPrefBranch::GetIntPref;",
        "Apply(std::mem_fn(&nsIPrefBranch::GetBoolPref));",
        'constexpr char kUnknown[] = "vemto.unknown";\nReadStringPref(prefs, kUnknown, value);',
        '#define PORT_PREF "vemto.unknown"\nprefs->GetIntPref(PORT_PREF, &v);',
        "ReadCountPref(prefs, PortPref());",
        "// pref: vemto.unknown\nprefs->GetIntPref(name.get(), &v);",
        "nsresult ReadFlag(const char* aName, bool* aOn) {\n"
        "  return prefs->GetBoolPref(aName, aOn);\n}",
        "bool ReadFlag(const char* aName, bool* aOn) {\n"
        "  // pref: named by the callers of ReadFlag\n"
        "  return NS_SUCCEEDED(prefs->GetBoolPref(aName, aOn));\n}\n"
        'void Use() { ReadFlag("vemto.unknown", &on); }',
        '#define READ_INT(p, n) p->GetIntPref(n, &v)\nREAD_INT(prefs, "vemto.a");',
        'ReadValue(prefs, "vemto.unknown", &v);',
        "ReadValue(prefs, name.get(), &v);",
    ]

    NOT_FAULTS = [
        'prefs->GetIntPref("vemto.a", &v);',
        'ReadCountPref(prefs, "vemto.a"_ns);',
        'constexpr char kRealm[] = "vemto.webserver.realm";\nprefs->GetCharPref(kRealm, &v);',
        'constexpr char kRealm[] = "vemto.webserver.realm";\n'
        "ReadStringPref(prefs, nsDependentCString(kRealm), value);",
        "// pref: vemto.a\nprefs->GetIntPref(name.get(), &v);",
        "// pref: vemto.a,\n// vemto.webserver.realm\nprefs->GetIntPref(name.get(), &v);",
        "service->GetBranch(nullptr, getter_AddRefs(branch));",
        'service->GetDefaultBranch("", getter_AddRefs(branch));',
        "nsresult ReadStringPref(nsIPrefBranch* aPrefs, const char* aName, nsACString& aValue);",
        "NS_IMETHOD GetIntPref(const char* aName, int32_t* aValue) override;",
        '// prefs->GetIntPref("vemto.unknown", &v);',
        'Log("GetIntPref(\\"vemto.unknown\\")");',
        'prefs->SetIntPref("vemto.unknown", 1);',
        'ReadValue(prefs, "vemto.a", &v);',
    ]

    def faults(self, snippet):
        return faults_in([Source("snippet.cpp", snippet)], self.ROWS,
                         [Source("door.cpp", self.DOOR)])

    def test_each_form_of_an_untold_read_is_a_fault(self):
        for snippet in self.FAULTS:
            with self.subTest(snippet=snippet):
                self.assertNotEqual([], self.faults(snippet))

    def test_what_only_looks_like_one_is_not(self):
        for snippet in self.NOT_FAULTS:
            with self.subTest(snippet=snippet):
                self.assertEqual([], self.faults(snippet))


class TableIsComplete(unittest.TestCase):
    def test_every_preference_read_is_in_the_table(self):
        with open(TABLE, encoding="utf-8") as f:
            rows = set(ROW.findall(f.read()))
        self.assertIn("vemto.webserver.realm", rows, "the table's rows were not found")
        files = list(sources(SOURCES))
        doors = [source for source in files if os.path.basename(source.path) in DOORS]
        files = [source for source in files if os.path.basename(source.path) not in DOORS]
        faults = faults_in(files, rows, doors)
        self.assertEqual([], faults, "\n".join(faults))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
