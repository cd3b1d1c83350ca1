"""The host takes LC_CTYPE from its environment, so <cctype>'s classes and
case changes answer by the locale's character set (in a Latin-1 locale
"\\xe9" is a letter). Code the host loads tests its ASCII names and tokens
with vemto/AsciiChars.h: this lists every use of a function that classes or
changes the case of a character by the locale in the sources of the
components and the platform (their test programs, which run in the C
locale, aside), and fails on any.

A use is any form that reaches one: a call, plain, std::-qualified or
globally qualified (::), and the function taken as a value (handed to an
algorithm, its address taken); the wide forms of <cwctype>; and the
comparisons that fold case by the locale (strcasecmp and its kin). The
forms with a locale argument (isalpha_l), members of other classes and
names of the project's own (IsAlpha) are none."""
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                                "tools", "sourceguard"))
from sourcetext import code_of, line_at, read_code, shipped_sources  # noqa: E402

NAMES = (r"(?:is(?:alnum|alpha|blank|cntrl|digit|graph|lower|print|punct|space|upper|xdigit)|"
         r"_?to(?:lower|upper)|"
         r"isw(?:alnum|alpha|blank|cntrl|digit|graph|lower|print|punct|space|upper|xdigit|"
         r"ctype)|tow(?:lower|upper|ctrans)|"
         r"strn?casecmp|strcasestr)")
# The name on its own or after std:: or ::, not a member (. ->) nor another
# scope's; whatever follows it (a call, or the function as a value).
USE = re.compile(r"(?:(?<![\w:.>])|(?<![\w:])::\s*|\bstd\s*::\s*)%s\b(?!\s*::)" % NAMES)


def uses_in(code):
    """The line of each use in code (comments and strings blanked)."""
    return [line_at(code, m.start()) for m in USE.finditer(code)]


class AsciiCharsTest(unittest.TestCase):
    def test_no_locale_dependent_character_class_in_the_host(self):
        found = []
        for path in shipped_sources(ROOT, ("components", "platform"), left_out=("test",)):
            code = read_code(path)
            with open(path, encoding="utf-8", errors="replace") as f:
                text = f.read().split("\n")
            for line in uses_in(code):
                found.append("%s:%d: %s" % (os.path.relpath(path, ROOT), line,
                                            text[line - 1].strip()))
        self.assertEqual([], found, "\n".join(found))


class TheScanFindsEveryForm(unittest.TestCase):
    USES = [
        "if (isalpha(c)) {}",
        "if (std::isdigit(static_cast<unsigned char>(c))) {}",
        "if (::isspace(c)) {}",
        "c = std :: toupper (c);",
        "c = tolower(c);",
        "std::transform(s.begin(), s.end(), s.begin(), ::tolower);",
        "std::transform(s.begin(), s.end(), s.begin(), toupper);",
        "bool all = std::all_of(s.begin(), s.end(), isxdigit);",
        "auto classify = &std::isalnum;",
        "int (*f)(int) = ispunct;",
        "if (iswalpha(w)) {}",
        "w = std::towupper(w);",
        "if (strcasecmp(a, b) == 0) {}",
        "c = _toupper(c);",
        "if (::strncasecmp(a, b, n) == 0) {}",
        "#define IS_LETTER(c) isalpha(c)",
        "if (isprint(\n        c)) {}",
    ]

    NOT_USES = [
        "if (vemto::ascii::IsAlpha(c)) {}",
        "if (IsDigit(c)) {}",
        "if (isalpha_l(c, cLocale)) {}",
        "if (mParser.isdigit(c)) {}",
        "if (reader->isspace(c)) {}",
        "if (Classes::isalpha(c)) {}",
        "bool isdigits = true;",
        "if (PL_strcasecmp(a, b) == 0) {}",
        "// toupper(c) would follow the locale",
        "Log(\"isalpha(c)\");",
        "int my_tolower(int c);",
    ]

    def test_each_form_of_a_use_is_found(self):
        for snippet in self.USES:
            with self.subTest(snippet=snippet):
                self.assertEqual([1], uses_in(code_of(snippet)))

    def test_what_only_looks_like_a_use_is_not_one(self):
        for snippet in self.NOT_USES:
            with self.subTest(snippet=snippet):
                self.assertEqual([], uses_in(code_of(snippet)))


if __name__ == "__main__":
    ROOT = sys.argv[1]
    unittest.main(argv=sys.argv[:1])
