"""What the tests that read the sources share: the shipped C and C++ files of
the tree, their code without comments (line breaks kept, so that a match's
line is its line in the file) and the text of a call's arguments.

A guard matches on code, never on a line of the file as written: a form of
what it guards may run over several lines, and a comment or a string that
only names it is no use of it."""
import os
import re

# Every C and C++ file the build compiles or includes.
SOURCE_ENDINGS = (".c", ".cc", ".cpp", ".cxx", ".h", ".hh", ".hpp", ".inc")


def shipped_sources(root, trees, left_out=("test", "testing")):
    """The C and C++ files under the trees of root, in a stable order,
    without the folders named in left_out (the test programs and their
    hooks)."""
    for tree in trees:
        for folder, dirs, names in os.walk(os.path.join(root, tree)):
            dirs[:] = sorted(d for d in dirs if d not in left_out)
            for name in sorted(names):
                if name.endswith(SOURCE_ENDINGS):
                    yield os.path.join(folder, name)


def _digit_separator(text, i):
    """True when the quote at i is inside a number (1'000), not a literal."""
    word = re.search(r"\w*$", text[max(0, i - 64):i]).group()
    return word[:1].isdigit()


def _literal_end(text, i):
    """The index just past the string or character literal opening at i."""
    if text[i] == '"' and i > 0 and text[i - 1] == "R":
        # A raw string: R"delimiter( ... )delimiter".
        open_at = text.find("(", i)
        delimiter = text[i + 1:open_at]
        close = text.find(")" + delimiter + '"', open_at)
        return len(text) if close < 0 else close + len(delimiter) + 2
    quote, j = text[i], i + 1
    while j < len(text) and text[j] != quote and text[j] != "\n":
        j += 2 if text[j] == "\\" else 1
    return j + 1


def split_code(text, keep_strings=True):
    """The text with its comments blanked, line breaks kept, and the
    comments by line number. keep_strings=False blanks the contents of
    string and character literals too (their quotes stay)."""
    out, comments, i, line = [], {}, 0, 1
    while i < len(text):
        c = text[i]
        if c == '"' or (c == "'" and not _digit_separator(text, i)):
            j = _literal_end(text, i)
            literal = text[i:j]
            line += literal.count("\n")
            if keep_strings:
                out.append(literal)
            else:
                inner = re.sub(r"[^\n]", " ", literal[1:-1])
                out.append(literal[0] + inner + literal[-1:])
            i = j
        elif text.startswith("//", i):
            j = text.find("\n", i)
            j = len(text) if j < 0 else j
            comments.setdefault(line, []).append(text[i + 2:j].strip())
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = len(text) if j < 0 else j + 2
            out.append("\n" * text.count("\n", i, j))
            line += text.count("\n", i, j)
            i = j
        else:
            if c == "\n":
                line += 1
            out.append(c)
            i += 1
    return "".join(out), comments


def code_of(text):
    """The code only: no comments, no contents of literals."""
    return split_code(text, keep_strings=False)[0]


def read_code(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return code_of(f.read())


def line_at(code, index):
    return code.count("\n", 0, index) + 1


def arguments(code, start):
    """The text between the opening bracket at start and its match (None
    when it has none)."""
    pairs = {"(": ")", "{": "}", "[": "]"}
    closing, depth, i = [], 0, start
    while i < len(code):
        c = code[i]
        if c in pairs:
            closing.append(pairs[c])
            depth += 1
        elif closing and c == closing[-1]:
            closing.pop()
            depth -= 1
            if depth == 0:
                return code[start + 1:i]
        elif c == '"' or (c == "'" and not _digit_separator(code, i)):
            i = _literal_end(code, i)
            continue
        i += 1
    return None


def top_level_items(text):
    """The comma-separated items of an argument list, commas inside
    brackets left alone."""
    items, depth, current = [], 0, []
    for c in text:
        if c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
        if c == "," and depth == 0:
            items.append("".join(current))
            current = []
        else:
            current.append(c)
    items.append("".join(current))
    return [item.strip() for item in items]


_PARAMETER = re.compile(r"^(?:(?:const|volatile|struct|unsigned|signed|enum)\s+)*"
                        r"[A-Za-z_][\w:]*(?:<[^()]*>)?(?:\s*[*&]+\s*|\s+)(?:const\s+)?"
                        r"[A-Za-z_]\w*(?:\s*\[\w*\])?(?:\s*=.*)?$", re.S)


def declares_parameters(text):
    """True when an argument list is a function's parameter list: each item a
    type and a name (a call passes expressions)."""
    items = top_level_items(text)
    return all(_PARAMETER.match(item) and not re.match(r"(?:new|return|sizeof)\b", item)
               for item in items if item) and any(items)
