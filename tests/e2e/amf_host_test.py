"""Runs vemto-host with the run tree's AMF module and a probe module that
reports, from inside the host, which AMF classes it can make."""
import os
import sys
import tempfile
import unittest

from vemtohost import HostProcess, record_lines, wait_for

HOST, MODULE, PROBE = sys.argv[1], sys.argv[2], sys.argv[3]


class AMFInHost(unittest.TestCase):
    def test_classes_resolve_and_a_packet_reads(self):
        with tempfile.TemporaryDirectory() as tmp:
            components = os.path.join(tmp, "components")
            os.makedirs(components)
            for path in (MODULE, PROBE):
                os.symlink(path, os.path.join(components, os.path.basename(path)))
            record = os.path.join(tmp, "record.txt")
            env = dict(os.environ, VEMTO_AMF_PROBE_RECORD=record)

            with HostProcess(HOST, os.path.join(tmp, "profile"), tmp, components, env) as host:
                seen = wait_for(lambda: "parse 1" in record_lines(record))
                host.stop()
            self.assertTrue(seen, "%s\nstderr:\n%s" % (record_lines(record), host.err.text()))
            self.assertEqual(["inputstream ok", "outputstream ok", "object2 ok", "parser2 ok",
                              "parse 1", ""], record_lines(record))
            self.assertEqual(0, host.returncode, host.err.text())


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
