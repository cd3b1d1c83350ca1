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

Arguments: the table header, then the source folders."""
import os
import re
import sys
import unittest

TABLE, SOURCES = sys.argv[1], sys.argv[2:]

# The preference service's getters, and the readers over them that take a
# name; "// pref: named by the callers of F" comments add to them.
READERS = {"GetIntPref", "GetBoolPref", "GetCharPref", "GetComplexValue", "ReadStringPref",
           "ReadCountPref"}
# The doors of remote callers: they hand on the names a caller gives and
# read nothing of their own.
DOORS = {"nsWebserverRemotePrefs.cpp", "nsWebserverPrefsAfterChange.cpp"}

ROW = re.compile(r'\{"([^"]+)",\s*PrefType::')
CONSTANT = re.compile(r'\b(k\w+)(?:\[\])?\s*=\s*"([^"]*)"')
# What comes before a reader's name where it is declared or defined.
DEFINITION = re.compile(r"^\s*(static\s+|inline\s+)?(NS_IMETHODIMP|NS_IMETHOD|bool|nsresult|"
                        r"u?int\d+_t|void|nsCString)\s+(\w+::)*$")
NAMED_BY = re.compile(r"named by the callers of (\w+)")


def strip_comments(text):
    """The text with its comments blanked (line breaks kept), and the
    comments by line number."""
    out, comments, i, line = [], {}, 0, 1
    while i < len(text):
        c = text[i]
        if c == '"' or c == "'":
            j = i + 1
            while j < len(text) and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            out.append(text[i:j + 1])
            i = j + 1
        elif text.startswith("//", i):
            j = text.find("\n", i)
            j = len(text) if j < 0 else j
            comments.setdefault(line, []).append(text[i + 2:j].strip())
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2) + 2
            out.append("\n" * text.count("\n", i, j))
            line += text.count("\n", i, j)
            i = j
        else:
            if c == "\n":
                line += 1
            out.append(c)
            i += 1
    return "".join(out), comments


def arguments(code, start):
    """The text between the parenthesis at `start` and its match."""
    depth, i = 0, start
    while i < len(code):
        if code[i] == "(":
            depth += 1
        elif code[i] == ")":
            depth -= 1
            if depth == 0:
                return code[start + 1:i]
        elif code[i] == '"':
            i += 1
            while code[i] != '"':
                i += 2 if code[i] == "\\" else 1
        i += 1
    return ""


class Source:
    def __init__(self, path):
        self.path = path
        with open(path, encoding="utf-8") as f:
            self.code, self.comments = strip_comments(f.read())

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


def sources():
    for folder in SOURCES:
        for root, _, files in os.walk(folder):
            for name in sorted(files):
                if name.endswith((".cpp", ".h")) and name not in DOORS:
                    yield Source(os.path.join(root, name))


class TableIsComplete(unittest.TestCase):
    def test_every_preference_read_is_in_the_table(self):
        with open(TABLE, encoding="utf-8") as f:
            rows = set(ROW.findall(f.read()))
        self.assertIn("vemto.webserver.realm", rows, "the table's rows were not found")
        files = list(sources())
        constants = {}
        for source in files:
            for name, value in CONSTANT.findall(source.code):
                constants.setdefault(name, set()).add(value)
        readers = set(READERS)
        for source in files:
            for comment_lines in source.comments.values():
                for comment in comment_lines:
                    readers.update(NAMED_BY.findall(comment))

        found, faults = set(), []
        call = re.compile(r"\b(%s)\s*\(" % "|".join(sorted(readers)))
        for source in files:
            for match in call.finditer(source.code):
                before = source.code[source.code.rfind("\n", 0, match.start()) + 1:match.start()]
                # A declaration or definition of a reader is no call.
                if DEFINITION.match(before):
                    continue
                line = source.code.count("\n", 0, match.start()) + 1
                where = "%s:%d" % (os.path.relpath(source.path), line)
                found.add(match.group(1))
                comment = source.pref_comment(line)
                if comment is not None:
                    if NAMED_BY.search(comment):
                        continue
                    for row in (r.strip() for r in comment.split(",")):
                        if row not in rows:
                            faults.append("%s: %s is no row of the table" % (where, row))
                    continue
                args = arguments(source.code, match.end() - 1)
                names = re.findall(r'"(vemto\.[^"]*)"', args)
                for word in re.findall(r"\b(k\w+)\b", args):
                    names.extend(v for v in constants.get(word, ()) if v.startswith("vemto."))
                if not names:
                    faults.append("%s: %s(%s) reads a name this test cannot tell: name its "
                                  "table rows in a \"// pref:\" comment"
                                  % (where, match.group(1), args.strip()))
                for name in names:
                    if name not in rows:
                        faults.append("%s: %s is not in the table" % (where, name))
        self.assertEqual([], faults, "\n".join(faults))
        # The readers the comments name are called somewhere, or the
        # comment names nothing.
        self.assertEqual(set(), readers - found - READERS)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
