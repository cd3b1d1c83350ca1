"""Listings of large folders end to end: vemto-host with the run tree's
server core and HTTP engine answers PROPFIND (Depth 1) and GET listings of
folders of 20,000 and 200,000 files, six at once (three of each), each
answer whole, and its peak memory (read from /proc) does not grow with the
folder: a listing is written as it is read. The host runs within 2 GiB of
address space where the sanitizer, which reserves far more, is not loaded.
VEMTO_LISTING_LARGE=1 adds a folder of 500,000 files."""
import concurrent.futures
import http.client
import os
import re
import resource
import sys
import time
import unittest

from vemtohost import ANSWER_TIMEOUT, StorageHost, memory_kib

HOST, NETSERVER, HTTPENGINE = sys.argv[1:4]
AUTH = "Basic YWRtaW46cHc="
SIZES = (20000, 200000) + ((500000,) if os.environ.get("VEMTO_LISTING_LARGE") == "1" else ())
# What the peak may grow by from the smallest large folder's rows to the
# largest's: a listing held whole takes hundreds of MB more for ten times
# the files (1.7 GB for one PROPFIND of 200,000 before).
GROWTH_BOUND_KIB = 96 << 10
# Named properties: the walk, the entries and the writing are what is
# measured, not the allprop properties' cost per entry.
PROPFIND_BODY = (b'<?xml version="1.0"?><D:propfind xmlns:D="DAV:"><D:prop>'
                 b'<D:getcontentlength/><D:getlastmodified/></D:prop></D:propfind>')


def make_folder(path, count):
    os.makedirs(path)
    for index in range(count):
        os.close(os.open(os.path.join(path, "f%06d.txt" % index), os.O_CREAT | os.O_WRONLY, 0o644))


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
        return len(re.findall(rb"<D:response>", body))
    return len(re.findall(rb"<li[ >]", body))


class LargeListings(unittest.TestCase):
    def test_six_listings_at_once_are_whole_and_memory_stays_flat(self):
        server = StorageHost(HOST, (NETSERVER, HTTPENGINE))
        started = time.monotonic()
        for count in SIZES:
            make_folder(os.path.join(server.www, "n%d" % count), count)
        print("folders of %s files made in %.1f s" % (SIZES, time.monotonic() - started))
        server.host.env = dict(os.environ, ASAN_OPTIONS=":".join(
            filter(None, (os.environ.get("ASAN_OPTIONS"), "quarantine_size_mb=16"))))
        with server:
            pid = server.host.proc.pid
            with open("/proc/%d/maps" % pid, encoding="utf-8") as f:
                sanitized = "libasan" in f.read()
            if not sanitized:
                resource.prlimit(pid, resource.RLIMIT_AS, (2 << 30, 2 << 30))
            peaks = []
            for count in SIZES:
                path = "/n%d/" % count
                started = time.monotonic()
                with concurrent.futures.ThreadPoolExecutor(6) as pool:
                    asked = [pool.submit(ask, server.port, method, path + query)
                             for method, query in (("PROPFIND", ""), ("GET", "?list_directory"))
                             for _ in range(3)]
                    answers = [(method, *answer.result()) for method, answer in
                               zip(("PROPFIND",) * 3 + ("GET",) * 3, asked)]
                peaks.append(memory_kib(pid, "VmHWM"))
                print("%d files: six listings in %.1f s, host peak %d MB (%s)" % (
                    count, time.monotonic() - started, peaks[-1] // 1024,
                    "sanitized" if sanitized else "2 GiB of address space"))
                for method, status, body in answers:
                    self.assertEqual(207 if method == "PROPFIND" else 200, status, method)
                    self.assertEqual(count + (method == "PROPFIND"), listed(method, body), method)
                self.assertTrue(server.host.running())
            self.assertLess(peaks[-1] - peaks[0], GROWTH_BOUND_KIB, peaks)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
