"""Zip packages at the zip reader's member bound, written straight to a file
(stored members, zip64 end records), for host tests of what such a package
costs the host."""
import os
import re
import struct
import zlib

LIMITS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "platform", "core",
                      "include", "vemto", "ZipLimits.h")
# What the host may take at its peak while it serves such packages.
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
