"""The host takes LC_CTYPE from its environment, so <cctype>'s classes and
case changes answer by the locale's character set (in a Latin-1 locale
"\\xe9" is a letter). Code the host loads tests its ASCII names and tokens
with vemto/AsciiChars.h: this lists every call of a <cctype> function in the
sources of the components and the platform (their test programs, which run
in the C locale, aside), and fails on any."""
import os
import re
import sys
import unittest

ROOT = sys.argv[1]
CALL = re.compile(r"(?<![\w:])(?:std::)?(is(?:alnum|alpha|blank|cntrl|digit|graph|lower|print|"
                  r"punct|space|upper|xdigit)|to(?:lower|upper))\s*\(")


class AsciiCharsTest(unittest.TestCase):
    def test_no_locale_dependent_character_class_in_the_host(self):
        found = []
        for tree in ("components", "platform"):
            for folder, dirs, names in os.walk(os.path.join(ROOT, tree)):
                dirs[:] = [d for d in dirs if d != "test"]
                for name in names:
                    if not name.endswith((".cpp", ".h", ".c")):
                        continue
                    path = os.path.join(folder, name)
                    with open(path, encoding="utf-8", errors="replace") as f:
                        for number, line in enumerate(f, 1):
                            if CALL.search(line.split("//")[0]):
                                found.append("%s:%d: %s" % (os.path.relpath(path, ROOT), number,
                                                           line.strip()))
        self.assertEqual([], found, "\n".join(found))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
