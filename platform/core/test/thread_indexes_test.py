"""A process has a small fixed number of NSPR thread-private indexes, shared
by every library in it, and NSPR never takes one back. The shipped code takes
them in one place, vemto::webserver::SharedThreadIndex, which takes each kind
once for as long as its library is loaded: an index taken in a service's
Init instead would be used up again by every retry of a failed Init and
every restart of the component model in one process. This lists every call
that takes one (or a key of the C library's own, which the same holds for)
in the sources of the components and the platform, and fails on any other
place. Test programs aside."""
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                                "tools", "sourceguard"))
from sourcetext import code_of, line_at, read_code, shipped_sources  # noqa: E402

TREES = ("components", "platform", "bootwatch", "board-tools")
# The one place, and how many calls it holds.
ALLOWED = {"components/webserver/src/module/SharedThreadIndex.h": 1}

TAKES = re.compile(r"(?:(?<![\w.>:])|(?<![\w:])::\s*)"
                   r"(?:PR_NewThreadPrivateIndex|pthread_key_create|tss_create)\s*\(")


def takes_in(code):
    """The line of each call that takes an index (comments and strings blanked)."""
    return [line_at(code, m.start()) for m in TAKES.finditer(code)]


class ThreadIndexesTest(unittest.TestCase):
    def test_indexes_are_taken_only_in_the_shared_place(self):
        found, counts = [], {}
        for path in shipped_sources(ROOT, TREES):
            name = os.path.relpath(path, ROOT)
            lines = takes_in(read_code(path))
            if not lines:
                continue
            counts[name] = len(lines)
            if name not in ALLOWED:
                found += ["%s:%d" % (name, line) for line in lines]
        self.assertEqual([], found, "an index taken outside SharedThreadIndex")
        self.assertEqual(ALLOWED, counts)

    def test_each_form_of_a_call_is_found(self):
        for snippet in ["PR_NewThreadPrivateIndex(&index, Release);",
                        "status = ::PR_NewThreadPrivateIndex (&mIndex, nullptr);",
                        "pthread_key_create(&key, nullptr);",
                        "if (tss_create(&key, free) != thrd_success) {}"]:
            with self.subTest(snippet=snippet):
                self.assertEqual([1], takes_in(code_of(snippet)))
        for snippet in ["// PR_NewThreadPrivateIndex(&index, nullptr)",
                        "Log(\"pthread_key_create(&key)\");",
                        "mIndexes.PR_NewThreadPrivateIndex(&i, f);"]:
            with self.subTest(snippet=snippet):
                self.assertEqual([], takes_in(code_of(snippet)))


if __name__ == "__main__":
    ROOT = sys.argv[1]
    unittest.main(argv=sys.argv[:1])
