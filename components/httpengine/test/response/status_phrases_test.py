"""Every status the engine can answer has its reason phrase: a head whose
status has none cannot be written, and the client sees the connection end
without an answer. This finds the statuses the engine's sources set (the
literals given to the calls and fields that set a status, and the codes of
its results that carry one) and fails on one that the phrase table lacks."""
import os
import re
import sys
import unittest

ROOT = sys.argv[1]
SOURCES = os.path.join(ROOT, "components", "httpengine", "src")
TABLE = os.path.join(SOURCES, "response", "ReasonPhrases.cpp")

LITERAL = re.compile(r"(?<![\w.])([1-5][0-9]{2})(?![\w.])")
# A line that sets a status: the calls that set one (and every function the
# sources declare with a status parameter, found below), a field or
# variable of a status (or its code) given a value (an array of them
# included), a result code that carries one, a row of a table from result
# codes to statuses, a value returned (the functions that map a failure to
# its status).
SETS = re.compile(r"SetStatus\(|ErrorResponse\(|Decide\(|Refuse\(|Answer\w*\(|Redirect\(|"
                  r"(?i:status)\w*\s*(?:\[\w*\])?\s*(?:=[^=]|\{)|"
                  r"(?i:status)\s*\(\s*[\w:]+\s*\)|"
                  r"\b(?:code|success)\s*=[^=]|MODULE_HTTPD|"
                  r"\{\s*NS_\w+\s*,\s*[\w:]+\s*\}|\{\s*[\w:]+\s*,\s*NS_\w+\s*\}")
# A status returned (the functions that map a failure to its status): the
# value itself or a branch of a choice, not a number among others.
RETURNS = re.compile(r"\breturn\b")
RETURNED = re.compile(r"(?:\breturn|[?:])\s*\(?\s*$")
# A function that takes a status, as declared: its calls set one.
STATUS_PARAMETER = re.compile(r"\b(\w+)\s*\([^()]*\b(?:u?int(?:16|32)_t|int|unsigned)\s+"
                              r"(?:a|m)?[Ss]tatus\b")
KEYWORDS = {"if", "while", "for", "switch", "return"}
# A name given a status-like value: a constant, an enumerator or a macro.
NAMED = re.compile(r"#\s*define\s+(\w+)\s+\(?([1-5][0-9]{2})\)?(?![\w.])|"
                   r"\b(\w+)\s*(?:=\s*|\{\s*)([1-5][0-9]{2})(?![\w.])")
# A literal compared with, not set; a case label.
COMPARED = re.compile(r"(?:[=!<>]=|[<>]|\bcase)\s*$")
COMPARES = re.compile(r"^\s*(?:[=!<>]=|[<>](?!>))")
COMMENT_OR_TEXT = re.compile(r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"', re.S)
# A line that goes on: brackets left open, or an operator, a comma or an
# opening brace given a value at its end.
GOES_ON = re.compile(r"(?:[=?:,(]|&&|\|\||=\s*\{|\\)\s*$")


def code_of(text):
    """`text` without comments, its strings emptied; line breaks kept."""
    return COMMENT_OR_TEXT.sub(
        lambda m: "\n" * m.group(0).count("\n") if m.group(0)[0] == "/" else '""', text)


def statements(lines):
    """(where, code) of `lines` ((where, text)), a statement cut over lines
    joined into one, named where it begins."""
    where, parts, depth = None, [], 0
    for at, text in lines:
        code = text.rstrip("\n")
        if not parts:
            where = at
        parts.append(code)
        depth += code.count("(") - code.count(")")
        if depth > 0 or GOES_ON.search(code):
            continue
        yield where, " ".join(parts)
        parts, depth = [], 0
    if parts:
        yield where, " ".join(parts)


def names_and_setters(lines):
    """The names given a status-like value ({name: value}) and the
    functions declared with a status parameter, in `lines`."""
    named, setters = {}, set()
    for _, code in statements(lines):
        for match in NAMED.finditer(code):
            name, value = (match.group(1), match.group(2)) if match.group(1) else (
                match.group(3), match.group(4))
            named[name] = int(value)
        setters.update(name for name in STATUS_PARAMETER.findall(code) if name not in KEYWORDS)
    return named, setters


def statuses_set(lines, named=None, setters=()):
    """{status: [where]} of the statuses that `lines` ((where, code)) set:
    literals, and names of `named` ({name: value})."""
    named = named or {}
    calls = re.compile(r"\b(?:%s)\s*\(" % "|".join(map(re.escape, sorted(setters)))) \
        if setters else None
    found = {}
    for where, code in statements(lines):
        sets = SETS.search(code) or (calls and calls.search(code))
        if not sets and not RETURNS.search(code):
            continue
        values = [(m, int(m.group(1))) for m in LITERAL.finditer(code)
                  if sets or RETURNED.search(code[:m.start()])]
        # A name stands for its value where the statement sets a status
        # other than by a return (a constant returned is a size or a time as
        # often as a status).
        if sets:
            values += [(m, named[m.group(0)]) for m in re.finditer(r"\b\w+\b", code)
                       if m.group(0) in named and not re.match(r"\s*(?:=[^=]|\{\s*[1-5])",
                                                               code[m.end():])]
        for match, value in values:
            if COMPARED.search(code[:match.start()]) or COMPARES.match(code[match.end():]):
                continue
            found.setdefault(value, []).append(where)
    return found


def source_lines():
    """(where, code) of every line of the engine's sources but the table."""
    for folder, _, names in os.walk(SOURCES):
        for name in sorted(names):
            if not name.endswith((".cpp", ".h", ".c", ".inc")):
                continue
            path = os.path.join(folder, name)
            if path == TABLE:
                continue
            with open(path, encoding="utf-8") as f:
                code = code_of(f.read())
            for number, text in enumerate(code.split("\n"), 1):
                yield "%s:%d" % (os.path.relpath(path, ROOT), number), text


def scan(text):
    """The statuses that `text` (a source) sets, as the test scans it."""
    lines = [("row", line) for line in code_of(text).split("\n")]
    named, setters = names_and_setters(lines)
    return set(statuses_set(lines, named, setters))


class StatusPhrasesTest(unittest.TestCase):
    maxDiff = None

    def test_the_scan_finds_each_way_a_status_is_set(self):
        rows = [
            ("rv = aData->mResponse->SetStatus(404);", {404}),
            ("return ErrorResponse(BodyTooSlow() ? 408 : 400);", {408, 400}),
            ("if (x) return Decide(data, safeMethod ? 304 : 412, goOn);", {304, 412}),
            ("  aStatus = 423;", {423}),
            ("outcome.status = 416;", {416}),
            ("if (!room) aUpload.success = 507;", {507}),
            ("  if (aResult == NS_ERROR_X) return 502;", {502}),
            ("  return aGone ? 410 : (aLate ? 408 : 400);", {410, 408, 400}),
            ("return SetRedirect(aData, 301, cpath);", {301}),
            ("#define NS_ERROR_HTTPD_X NS_ERROR_GENERATE_FAILURE(NS_ERROR_MODULE_HTTPD, 431)",
             {431}),
            # Over lines, through a name, in a table, by a setter of its own.
            ("rv = aData->mResponse->SetStatus(\n    418);", {418}),
            ("aStatus =\n    418;", {418}),
            ("rv = response->SetStatus(\n    aLate\n        ? 418\n        : 200);", {418, 200}),
            ("constexpr uint16_t kTeapot = 418;\nrv = aData->mResponse->SetStatus(kTeapot);",
             {418}),
            ("#define TEAPOT 418\nreturn ErrorResponse(TEAPOT);", {418}),
            ("#define ANSWER_TEAPOT(r) (r)->SetStatus(418)", {418}),
            ("enum Answer : uint16_t { kTeapot = 418 };\nSetStatus(kTeapot);", {418}),
            ("    {NS_ERROR_FILE_IS_LOCKED, 423},\n    {NS_ERROR_TEAPOT, 418},", {423, 418}),
            ("constexpr uint16_t kStatuses[] = {200, 418};", {200, 418}),
            ("constexpr uint16_t kStatuses[] = {\n    200,\n    418};", {200, 418}),
            ("uint16_t status{418};", {418}),
            ("Outcome::Outcome() : mStatus(418) {}", {418}),
            ("void Tell(nsIHttpdResponse* r, uint16_t aStatus);\nTell(response, 418);", {418}),
            ("  Element(418, aProperty, inner);\nvoid Element(uint16_t status, int p);",
             {418}),
            ("inline nsresult Teapot(nsIHttpdResponse* r) { return r->SetStatus(418); }", {418}),
            # Compared, counted or said: no status set.
            ("if (status != 304 && (status < 200 || status > 299)) return false;", set()),
            ("if (response.Status() > 399) {", set()),
            ("constexpr uint32_t kDefaultMaxCalls = 256;", set()),
            ("SetHeader(\"X\"_ns, \"413\"_ns);  // 413", set()),
            ("switch (mStatus) {\n  case 100:\n  case 205:\n    return;", set()),
            ("/* SetStatus(418) once\n   returned 418 */", set()),
            ("constexpr size_t kTarBlock = 512;\nchar block[kTarBlock];", set()),
            ("constexpr int32_t kMaxSeconds = 300;\nreturn kMaxSeconds;", set()),
            ("return {nsCString(aName), \"https://\", 443};", set()),
        ]
        for text, want in rows:
            with self.subTest(text):
                self.assertEqual(want, scan(text))

    def test_every_status_set_has_a_phrase(self):
        with open(TABLE, encoding="utf-8") as f:
            phrases = {int(n) for n in re.findall(r"\{([1-5][0-9]{2}), \"[^\"]+\"\}", f.read())}
        lines = list(source_lines())
        named, setters = names_and_setters(lines)
        found = statuses_set(lines, named, setters)
        print("statuses set: %s" % " ".join(str(s) for s in sorted(found)))
        print("functions that take a status: %s" % " ".join(sorted(setters)))
        self.assertIn(408, found)
        self.assertTrue({"SetStatus", "ErrorResponse", "Element"} <= setters, setters)
        self.assertEqual({}, {status: where for status, where in found.items()
                              if status not in phrases})


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
