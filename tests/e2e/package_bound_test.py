"""A package at the member bound, end to end: vemto-host with the run tree's
server core and HTTP engine serves members of a zip package holding as many
members as the zip reader takes. Its directory is parsed once for all the
requests while the file stays as it is: the later member GETs read a small
part of what the first one read, and the host's peak resident size stays
under 300 MB. Both figures are printed."""
import base64
import os
import sys
import time
import unittest
import urllib.request

from bound_package import PEAK_BOUND_KIB, make_package, member_bound, member_bytes, member_name
from vemtohost import StorageHost, bytes_read, memory_kib, wait_for

HOST, NETSERVER, HTTPENGINE = sys.argv[1:4]
AUTH = "Basic " + base64.b64encode(b"admin:pw").decode()


class PackageAtTheBound(unittest.TestCase):
    def test_later_member_gets_read_no_directory_again_and_the_host_stays_small(self):
        count = member_bound()
        picked = (0, count // 2, count - 1)
        server = StorageHost(HOST, (NETSERVER, HTTPENGINE))
        started = time.monotonic()
        package = os.path.join(server.www, "big.wgt")
        make_package(package, count, picked)
        print("package of %d members, %.1f MB, made in %.1f s" % (
            count, os.path.getsize(package) / 1e6, time.monotonic() - started))
        # The reader shares a parse only of a file whose times lie a second
        # and more behind the clock.
        changed = os.stat(package).st_ctime
        with server:
            self.assertTrue(wait_for(lambda: time.time() > changed + 2, 10))
            pid = server.host.proc.pid
            read = []
            for index in picked:
                request = urllib.request.Request(
                    server.url("/big.wgt/%s" % member_name(index).decode()),
                    headers={"Authorization": AUTH})
                before = bytes_read(pid)
                with urllib.request.urlopen(request, timeout=120) as answer:
                    body = answer.read()
                read.append(bytes_read(pid) - before)
                self.assertEqual(member_bytes(index), body)
            peak = memory_kib(pid, "VmHWM")
            print("member GETs read: first %d bytes, second %d, third %d; host peak %d MB" % (
                read[0], read[1], read[2], peak // 1024))
            # A parse again on each GET would have the later ones read the
            # whole directory again, as the first did.
            self.assertLess(read[1], read[0] / 4)
            self.assertLess(read[2], read[0] / 4)
            self.assertLess(peak, PEAK_BOUND_KIB)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
