"""A scripted cadaver session against vemto-host with credentials (from a
.netrc): listing, download, upload, collections, copy, move, delete, a lock
with its discovery and release, and the modification time read and set
through properties. Its output, with the port, lock tokens and fresh times made
neutral, must equal cadaver_expected.txt (lines starting with "#" there are
comments). With --write the expected output is replaced by what ran."""
import os
import re
import subprocess
import sys
import tempfile

from vemtohost import StorageHost

# 2019-01-01 10:00:00 UTC: the fixture's times, so that listings are stable.
FIXED_TIME = 1546336800


def neutral(text, port):
    """Without what changes from run to run: the port, lock tokens, and the
    times of what the session made (listed as month, day and time of day;
    the fixture's old times are listed with their year)."""
    text = text.replace(":%d/" % port, ":PORT/")
    text = re.sub(r"opaquelocktoken:[A-Za-z0-9_-]+", "opaquelocktoken:TOKEN", text)
    return re.sub(r"[A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}", "<just now>", text)


def main():
    host_program, netserver, httpengine, script, expected_path = sys.argv[1:6]
    files = {"a.txt": b"hello\n", "b.html": b"<p>b</p>\n", "d/c.txt": b"c\n"}
    with StorageHost(host_program, (netserver, httpengine), files) as host, \
            tempfile.TemporaryDirectory() as work:
        for root, folders, names in os.walk(host.www, topdown=False):
            for name in folders + names:
                os.utime(os.path.join(root, name), (FIXED_TIME, FIXED_TIME))
        os.utime(host.www, (FIXED_TIME, FIXED_TIME))
        with open(os.path.join(work, ".netrc"), "w", encoding="utf-8") as f:
            f.write("machine [::1]\nlogin %s\npassword %s\n" % (StorageHost.USER,
                                                             StorageHost.PASSWORD))
        os.chmod(os.path.join(work, ".netrc"), 0o600)
        with open(os.path.join(work, "up.txt"), "w", encoding="utf-8") as f:
            f.write("uploaded\n")
        with open(script, encoding="utf-8") as f:
            commands = f.read()
        run = subprocess.run(["cadaver", host.url("/")], input=commands, cwd=work,
                             env=dict(os.environ, HOME=work, TZ="UTC", LC_ALL="C"),
                             capture_output=True, text=True, timeout=120, check=False)
        output = neutral(run.stdout, host.port)
        downloaded = open(os.path.join(work, "got.txt"), "rb").read() \
            if os.path.exists(os.path.join(work, "got.txt")) else None
    if "--write" in sys.argv:
        with open(expected_path, encoding="utf-8") as f:
            header = [line for line in f if line.startswith("#")]
        with open(expected_path, "w", encoding="utf-8") as f:
            f.writelines(header)
            f.write(output)
        return 0
    with open(expected_path, encoding="utf-8") as f:
        expected = "".join(line for line in f if not line.startswith("#"))
    failed = False
    if output != expected:
        print("cadaver's output differs from %s:\n%s" % (expected_path, output))
        failed = True
    if downloaded != b"hello\n":
        print("get gave %r" % downloaded)
        failed = True
    if run.returncode != 0:
        print("cadaver ended with %d: %s" % (run.returncode, run.stderr))
        failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
