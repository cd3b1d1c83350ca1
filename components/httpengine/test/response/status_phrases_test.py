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
# A line that sets a status: the calls that set one, a field or variable of
# a status (or its code) given a value, a result code that carries one, a
# value returned (the functions that map a failure to its status).
SETS = re.compile(r"SetStatus\(|ErrorResponse\(|Decide\(|Refuse\(|Answer\w*\(|Redirect\(|"
                  r"(?i:status)\w*\s*=[^=]|\b(?:code|success)\s*=[^=]|MODULE_HTTPD|"
                  r"\breturn\b")
# A literal compared with, not set.
COMPARED = re.compile(r"(?:[=!<>]=|[<>])\s*$")
COMPARES = re.compile(r"^\s*(?:[=!<>]=|[<>](?!>))")


def statuses_set(lines):
    """{status: [where]} of the literals that `lines` ((where, text)) set."""
    found = {}
    for where, text in lines:
        code = re.sub(r'"(?:\\.|[^"\\])*"', '""', text.split("//")[0])
        if not SETS.search(code):
            continue
        for match in LITERAL.finditer(code):
            if COMPARED.search(code[:match.start()]) or COMPARES.match(code[match.end():]):
                continue
            found.setdefault(int(match.group(1)), []).append(where)
    return found


def source_lines():
    for folder, _, names in os.walk(SOURCES):
        for name in sorted(names):
            if not name.endswith((".cpp", ".h")):
                continue
            path = os.path.join(folder, name)
            if path == TABLE:
                continue
            with open(path, encoding="utf-8") as f:
                for number, text in enumerate(f, 1):
                    yield "%s:%d" % (os.path.relpath(path, ROOT), number), text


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
            ("return SetRedirect(aData, 301, cpath);", {301}),
            ("#define NS_ERROR_HTTPD_X NS_ERROR_GENERATE_FAILURE(NS_ERROR_MODULE_HTTPD, 431)",
             {431}),
            # Compared, counted or said: no status set.
            ("if (status != 304 && (status < 200 || status > 299)) return false;", set()),
            ("if (response.Status() > 399) {", set()),
            ("constexpr uint32_t kDefaultMaxCalls = 256;", set()),
            ("SetHeader(\"X\"_ns, \"413\"_ns);  // 413", set()),
        ]
        for text, want in rows:
            with self.subTest(text):
                self.assertEqual(want, set(statuses_set([("row", text)])))

    def test_every_status_set_has_a_phrase(self):
        with open(TABLE, encoding="utf-8") as f:
            phrases = {int(n) for n in re.findall(r"\{([1-5][0-9]{2}), \"[^\"]+\"\}", f.read())}
        found = statuses_set(source_lines())
        print("statuses set: %s" % " ".join(str(s) for s in sorted(found)))
        self.assertIn(408, found)
        self.assertEqual({}, {status: where for status, where in found.items()
                              if status not in phrases})


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
