"""A package at the member bound, end to end: vemto-host with the run tree's
server core and HTTP engine serves members of a zip package holding as many
members as the zip reader takes. Its directory is parsed once for all the
requests while the file stays as it is: the second member GET answers within
a second, and the host's peak resident size stays under 300 MB. Both
figures are printed."""
import base64
import os
import re
import struct
import sys
import time
import unittest
import urllib.request
import zlib

from vemtohost import StorageHost, memory_kib, wait_for

HOST, NETSERVER, HTTPENGINE = sys.argv[1:4]
LIMITS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "platform", "core",
                      "include", "vemto", "ZipLimits.h")
AUTH = "Basic " + base64.b64encode(b"admin:pw").decode()
PEAK_BOUND_KIB = 300 * 1024


def member_bound():
    with open(LIMITS, encoding="utf-8") as f:
        return int(re.search(r"kMaxMembers = (\d+);", f.read()).group(1))


def member_name(index):
    return b"m%07d.txt" % index


def member_bytes(index):
    return b"member %d\n" % index


def make_package(path, count, filled):
    """Writes a zip of `count` stored members straight to the file: empty
    ones but for those of `filled` (indexes), which hold their own text.
    Zip64 end records, as the count may pass what the plain ones hold."""
    local_head = struct.Struct("<IHHHHHIIIHH")
    central_head = struct.Struct("<IHHHHHHIIIHHHHHII")
    local, central = [], []
    offset = 0
    for index in range(count):
        name = member_name(index)
        data = member_bytes(index) if index in filled else b""
        crc = zlib.crc32(data)
        head = local_head.pack(0x04034B50, 20, 0, 0, 0, 0x21, crc, len(data), len(data),
                               len(name), 0)
        local.append(head + name + data)
        central.append(central_head.pack(0x02014B50, 0x031E, 20, 0, 0, 0, 0x21, crc, len(data),
                                         len(data), len(name), 0, 0, 0, 0, 0o100644 << 16,
                                         offset) + name)
        offset += len(head) + len(name) + len(data)
    directory = b"".join(central)
    end64 = struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 0x031E, 45, 0, 0, count, count,
                        len(directory), offset)
    locator = struct.pack("<IIQI", 0x07064B50, 0, offset + len(directory), 1)
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 0xFFFF, 0xFFFF, len(directory), offset, 0)
    with open(path, "wb") as f:
        f.writelines(local)
        f.write(directory + end64 + locator + end)


class PackageAtTheBound(unittest.TestCase):
    def test_the_second_member_get_is_quick_and_the_host_stays_small(self):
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
            times = []
            for index in picked:
                request = urllib.request.Request(
                    server.url("/big.wgt/%s" % member_name(index).decode()),
                    headers={"Authorization": AUTH})
                started = time.monotonic()
                with urllib.request.urlopen(request, timeout=120) as answer:
                    body = answer.read()
                times.append(time.monotonic() - started)
                self.assertEqual(member_bytes(index), body)
            peak = memory_kib(pid, "VmHWM")
            print("member GETs: first %.2f s, second %.3f s, third %.3f s; host peak %d MB" % (
                times[0], times[1], times[2], peak // 1024))
            # A parse again on each GET would make the later ones as slow as
            # the first; a loaded machine slows all three alike.
            self.assertLess(times[1], times[0] / 4)
            self.assertLess(times[2], times[0] / 4)
            self.assertLess(peak, PEAK_BOUND_KIB)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
