"""Listings of large folders end to end: vemto-host with the run tree's
server core and HTTP engine answers PROPFIND (Depth 1) and GET listings of
folders of 20,000 and 200,000 files, six at once (three of each), each
answer whole, and its peak memory (read from /proc) does not grow with the
folder: a listing is written as it is read. Then the same of a package at
the zip reader's member bound, whose listings add next to nothing to what
its directory, parsed once, takes. The host runs within 2 GiB of
address space where the sanitizer, which reserves far more, is not loaded.
VEMTO_LISTING_LARGE=1 adds a folder of 500,000 files."""
import concurrent.futures
import http.client
import os
import sys
import time
import unittest

from bound_package import make_package, member_bound, member_bytes, member_name
from vemtohost import ANSWER_TIMEOUT, StorageHost, limit_address_space, memory_kib, wait_for

HOST, NETSERVER, HTTPENGINE = sys.argv[1:4]
AUTH = "Basic YWRtaW46cHc="
SIZES = (20000, 200000) + ((500000,) if os.environ.get("VEMTO_LISTING_LARGE") == "1" else ())
# What the peak may grow by from the smallest large folder's rows to the
# largest's: a listing held whole takes hundreds of MB more for ten times
# the files (1.7 GB for one PROPFIND of 200,000 before).
GROWTH_BOUND_KIB = 96 << 10
# What six listings of a package at the member bound may add to the peak its
# parsed directory made: each listing copied every member's name before,
# some 15 MB apiece.
PACKAGE_GROWTH_BOUND_KIB = 32 << 10
# Named properties: the walk, the entries and the writing are what is
# measured, not the allprop properties' cost per entry.
PROPFIND_BODY = (b'<?xml version="1.0"?><D:propfind xmlns:D="DAV:"><D:prop>'
                 b'<D:getcontentlength/><D:getlastmodified/></D:prop></D:propfind>')


def make_folder(path, count):
    # Made by names relative to the folder's descriptor: no path walked
    # again for each of hundreds of thousands of files.
    os.makedirs(path)
    folder = os.open(path, os.O_RDONLY | os.O_DIRECTORY)
    try:
        for index in range(count):
            os.close(os.open("f%06d.txt" % index, os.O_CREAT | os.O_WRONLY, 0o644, dir_fd=folder))
    finally:
        os.close(folder)


def ask(port, method, path):
    """The status and body of one request on a connection of its own."""
    conn = http.client.HTTPConnection("::1", port, timeout=ANSWER_TIMEOUT * 10)
    try:
        headers = {"Authorization": AUTH}
        body = None
        if method == "PROPFIND":
            headers.update({"Depth": "1", "Content-Type": "text/xml"})
            body = PROPFIND_BODY
        conn.request(method, path, body=body, headers=headers)
        answer = conn.getresponse()
        return answer.status, answer.read()
    except OSError as error:
        return repr(error), b""
    finally:
        conn.close()


def listed(method, body):
    """How many entries an answer lists: a multistatus's responses (the
    folder's own among them), a listing's items."""
    if method == "PROPFIND":
        return body.count(b"<D:response>")
    return body.count(b"<li ") + body.count(b"<li>")


class LargeListings(unittest.TestCase):
    def six_listings(self, pid, path, count):
        """Three PROPFINDs and three GET listings of `path` at once, each
        checked whole; the host's peak afterwards."""
        started = time.monotonic()
        with concurrent.futures.ThreadPoolExecutor(6) as pool:
            asked = [pool.submit(ask, self.server.port, method, path + query)
                     for method, query in (("PROPFIND", ""), ("GET", "?list_directory"))
                     for _ in range(3)]
            answers = [(method, *answer.result()) for method, answer in
                       zip(("PROPFIND",) * 3 + ("GET",) * 3, asked)]
        peak = memory_kib(pid, "VmHWM")
        print("%s, %d entries: six listings in %.1f s, host peak %d MB (address space %s)" % (
            path, count, time.monotonic() - started, peak // 1024, self.address_space))
        for method, status, body in answers:
            self.assertEqual(207 if method == "PROPFIND" else 200, status, method)
            self.assertEqual(count + (method == "PROPFIND"), listed(method, body), method)
        self.assertTrue(self.server.host.running())
        return peak

    def test_six_listings_at_once_are_whole_and_memory_stays_flat(self):
        self.server = server = StorageHost(HOST, (NETSERVER, HTTPENGINE))
        started = time.monotonic()
        for count in SIZES:
            make_folder(os.path.join(server.www, "n%d" % count), count)
        members = member_bound()
        package = os.path.join(server.www, "p.wgt")
        make_package(package, members, (0,))
        print("folders of %s files and a package of %d members made in %.1f s"
              % (SIZES, members, time.monotonic() - started))
        server.host.env = dict(os.environ, ASAN_OPTIONS=":".join(
            filter(None, (os.environ.get("ASAN_OPTIONS"), "quarantine_size_mb=16"))))
        with server:
            pid = server.host.proc.pid
            self.address_space = limit_address_space(pid, 2)
            peaks = [self.six_listings(pid, "/n%d/" % count, count) for count in SIZES]
            self.assertLess(peaks[-1] - peaks[0], GROWTH_BOUND_KIB, peaks)

            # A package's directory is parsed once (a member GET does it)
            # and shared with its listings, which then add no more than a
            # folder's do. The reader shares a parse only of a file whose
            # times lie a second and more behind the clock.
            changed = os.stat(package).st_ctime
            self.assertTrue(wait_for(lambda: time.time() > changed + 2, 10))
            status, body = ask(server.port, "GET", "/p.wgt/" + member_name(0).decode())
            self.assertEqual((200, member_bytes(0)), (status, body))
            parsed = memory_kib(pid, "VmHWM")
            print("package directory parsed: host peak %d MB" % (parsed // 1024))
            peak = self.six_listings(pid, "/p.wgt/", members)
            self.assertLess(peak - parsed, PACKAGE_GROWTH_BOUND_KIB, (parsed, peak))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
