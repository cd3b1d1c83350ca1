"""A newcomer's first run: the host over the run tree's server core, HTTP
engine and logging service, on a device root with data/www as scripts/run
makes it, says at start where it listens and which folder it serves, and a
file put into that folder is served (asked with curl)."""
import os
import re
import subprocess
import sys
import unittest

from vemtohost import CURL_MAX_TIME, CURL_TIMEOUT, RunTreeHost, wait_for

HOST, NETSERVER, HTTPENGINE, LOGSERVICE = sys.argv[1:5]


class FirstRunTest(unittest.TestCase):
    def test_the_start_names_listener_and_folder_and_a_file_put_there_is_served(self):
        host = RunTreeHost(HOST, [NETSERVER, HTTPENGINE, LOGSERVICE], {})
        www = os.path.join(host.tmp.name, "data", "www")
        os.makedirs(www)
        with host:
            listener = "Listener vemto.webserver.providers.http: [::1]:%d, no TLS" % host.port
            mount = re.compile(r"Mount /: (\S+)$")

            def announced():
                lines = host.host.out.snapshot()
                return (any(line.endswith(listener) for line in lines)
                        and any(mount.search(line) for line in lines))
            self.assertTrue(wait_for(announced), host.host.output())
            lines = host.host.out.snapshot()
            folder = next(mount.search(line).group(1) for line in lines if mount.search(line))
            self.assertEqual(os.path.realpath(www), os.path.realpath(folder.rstrip("/")))
            self.assertFalse(any("providers.https:" in line for line in lines), host.host.output())

            with open(os.path.join(folder, "hello.txt"), "w", encoding="utf-8") as f:
                f.write("hello from the data folder\n")
            answer = subprocess.run(
                ["curl", "-g", "-sS", "--max-time", CURL_MAX_TIME, host.url("/hello.txt")],
                capture_output=True, text=True, check=False, timeout=CURL_TIMEOUT)
            self.assertEqual(0, answer.returncode, answer.stderr)
            self.assertEqual("hello from the data folder\n", answer.stdout)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
