"""litmus, the WebDAV test suite, against vemto-host with credentials: the
suites basic, copymove, props, locks and http, each test's result compared
with the checked-in list litmus_expected.txt. Any change fails: a test that
passes or fails otherwise than listed, one that appears or goes. Every
expected failure names its reason in the list.

With --anonymous-writes the host has no authenticator and allows anonymous
writes (the defaults a desktop client meets on an open device), and litmus
runs without credentials; the same list holds.

With --write the list's results are replaced by what ran (reasons kept,
new failures marked TODO), for a developer to review."""
import os
import re
import subprocess
import sys
import tempfile

from vemtohost import StorageHost

SUITES = ("basic", "copymove", "props", "locks", "http")
LITMUS = os.environ.get("LITMUS_ROOT", "/usr/libexec/litmus")
HTDOCS = os.environ.get("LITMUS_HTDOCS", "/usr/share/litmus/htdocs")
# " 12. propfind_invalid2...... pass", "... FAIL (why)", "... SKIPPED", or
# "... WARNING: why" for a test that passes with a warning: counted as its
# own result, so that a warning cannot go unseen.
RESULT = re.compile(r"^\s*\d+\.\s+(\S+?)\.*\s+(pass|FAIL|SKIPPED|WARNING)\b")


# No authenticator, every write allowed without one.
ANONYMOUS_WRITES = {
    "vemto.webserver.providers.http.authenticator": "",
    "vemto.webserver.httpd.anonymous-writes": True,
}


def run_suites(host, credentials):
    """[(suite, test, result)] in the order litmus ran them; a test that a
    suite runs more than once (propget, owner_modify) appears each time."""
    results = []
    with tempfile.TemporaryDirectory() as work:
        for suite in SUITES:
            # litmus writes debug.log and child.log into its working folder.
            run = subprocess.run([os.path.join(LITMUS, suite), "--htdocs", HTDOCS, host.url("/")]
                                 + credentials,
                                 cwd=work, capture_output=True, text=True, timeout=300,
                                 check=False)
            for line in run.stdout.splitlines():
                match = RESULT.match(line)
                if match:
                    results.append((suite, match.group(1), match.group(2)))
    return results


def keyed(rows):
    """Each row's key: suite, test and how often the suite ran it before."""
    seen = {}
    for row in rows:
        count = seen.get(row[:2], 0)
        seen[row[:2]] = count + 1
        yield row[:2] + (count,), row


def read_expected(path):
    """{(suite, test, occurrence): (result, reason)} in the list's order; a
    failure without a reason is an error in the list."""
    rows, errors = [], []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            text = line.strip()
            if not text or text.startswith("#"):
                continue
            fields, _, reason = text.partition("#")
            suite, test, result = fields.split()
            reason = reason.strip()
            if result != "pass" and not reason:
                errors.append("%s:%d: %s %s %s names no reason" % (path, number, suite, test,
                                                                   result))
            rows.append((suite, test, result, reason))
    return {key: row[2:] for key, row in keyed(rows)}, errors


def write_expected(path, results, expected):
    with open(path, encoding="utf-8") as f:
        header = [line for line in f if line.startswith("#")]
    with open(path, "w", encoding="utf-8") as f:
        f.writelines(header)
        for key, (suite, test, result) in keyed(results):
            reason = expected.get(key, ("", ""))[1]
            if result != "pass" and not reason:
                reason = "TODO"
            line = "%s %s %s" % (suite, test, result)
            f.write(line + ("  # " + reason if result != "pass" else "") + "\n")


def main():
    host_program, netserver, httpengine, expected_path = sys.argv[1:5]
    anonymous = "--anonymous-writes" in sys.argv
    with StorageHost(host_program, (netserver, httpengine),
                     prefs=ANONYMOUS_WRITES if anonymous else None) as host:
        results = run_suites(host, [] if anonymous else [StorageHost.USER, StorageHost.PASSWORD])
    expected, errors = read_expected(expected_path)
    if "--write" in sys.argv:
        write_expected(expected_path, results, expected)
        return 0
    seen = set()
    for key, (suite, test, result) in keyed(results):
        seen.add(key)
        want = expected.get(key)
        if want is None:
            errors.append("new test %s %s: %s" % (suite, test, result))
        elif want[0] != result:
            errors.append("%s %s: %s, expected %s (%s)" % (suite, test, result, want[0],
                                                           want[1] or "listed as passing"))
    for key in expected:
        if key not in seen:
            errors.append("%s %s (run %d) did not run" % (key[0], key[1], key[2] + 1))
    passed = sum(1 for _, _, result in results if result == "pass")
    print("litmus: %d tests, %d passed, %d as expected otherwise" %
          (len(results), passed, len(results) - passed))
    for error in errors:
        print("CHANGED: " + error)
    return 1 if errors or not results else 0


if __name__ == "__main__":
    sys.exit(main())
