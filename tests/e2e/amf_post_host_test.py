"""AMF remoting over POST end to end: vemto-host with the run tree's server
core, HTTP engine, AMF codec and the test service registered as the web
service "nsITestSvc", driven by python requests on [::1] with Basic
credentials. Request packets are built here byte by byte; the AMF3 argument
array comes from the npm codec amf3-ts, installed in NPM_DIR and run by
NODE."""
import concurrent.futures
import struct
import subprocess
import sys
import unittest

import requests

from vemtohost import ANSWER_TIMEOUT, BASIC_AUTH_PREFS, RunTreeHost, memory_kib, peak_from_now

HOST, NETSERVER, HTTPENGINE, AMF, TESTSVC, NODE, NPM_DIR = sys.argv[1:8]
MAX_CALLS = 4
# How far the host's peak resident size may rise over a bounded-memory row,
# counted from the row's start (earlier rows and the sanitizer's allocator,
# which keeps what was freed, leave the peak anywhere). Six capped packets at
# once took 163-186 MiB under the sanitizers; a packet that kept what it
# declares, or what its references stand for, takes gigabytes.
PEAK_GROWTH_KIB = 256 * 1024
AMF_TYPE = "application/x-amf"


def utf(text):
    data = text.encode()
    return struct.pack(">H", len(data)) + data


def amf0(value):
    """AMF0 bytes of a number, a text or a list of them."""
    if isinstance(value, list):
        return b"\x0a" + struct.pack(">I", len(value)) + b"".join(amf0(v) for v in value)
    if isinstance(value, str):
        return b"\x02" + utf(value)
    return b"\x00" + struct.pack(">d", value)


def packet(bodies, version=0):
    """bodies: (target, response, value bytes) each."""
    out = struct.pack(">HHH", version, 0, len(bodies))
    for target, response, value in bodies:
        out += utf(target) + utf(response) + struct.pack(">I", len(value)) + value
    return out


def u29(value):
    """The bytes of an AMF3 U29."""
    if value >= 0x200000:
        return bytes([0x80 | (value >> 22), 0x80 | ((value >> 15) & 0x7F),
                      0x80 | ((value >> 8) & 0x7F), value & 0xFF])
    out = b""
    if value >= 0x4000:
        out += bytes([0x80 | (value >> 14)])
    if value >= 0x80:
        out += bytes([0x80 | ((value >> 7) & 0x7F)])
    return out + bytes([value & 0x7F])


def array3(count, elements):
    """An AMF3 dense array of the elements' bytes."""
    return b"\x09" + u29(count << 1 | 1) + b"\x01" + elements


def text3(data):
    """An AMF0 slot holding an AMF3 string."""
    return b"\x11\x06" + u29(len(data) << 1 | 1) + data


def shared_halves(levels):
    """An argument list of one object L(levels), where L(0) = {} and L(k) =
    {a: L(k-1), b: a reference to L(k-1)}, behind the switch marker: ten
    bytes a level that stand for 2^levels objects."""
    value = b"\x0a\x0b\x01\x01"
    for k in range(1, levels + 1):
        # The list takes the table's first place, L(levels) the second.
        value = (b"\x0a\x0b\x01\x03a" + value + b"\x03b\x0a" + u29((levels - k + 2) << 1) +
                 b"\x01")
    return b"\x11" + array3(1, value)


def amf3_of(value_js):
    """The AMF3 encoding that amf3-ts gives the JavaScript value."""
    script = ("const {AMF3} = require('amf3-ts');"
              "process.stdout.write(Buffer.from(AMF3.stringify(%s)).toString('hex'));" % value_js)
    result = subprocess.run([NODE, "-e", script], cwd=NPM_DIR, capture_output=True, text=True,
                            timeout=60, check=True)
    return bytes.fromhex(result.stdout)


class Reader:
    """Reads the answer packets: AMF0 values, and the AMF3 values this
    provider's answers hold."""

    def __init__(self, data):
        self.data = data
        self.at = 0

    def take(self, count):
        chunk = self.data[self.at:self.at + count]
        if len(chunk) != count:
            raise AssertionError("answer cut short")
        self.at += count
        return chunk

    def unpack(self, fmt):
        return struct.unpack(fmt, self.take(struct.calcsize(fmt)))[0]

    def utf(self):
        return self.take(self.unpack(">H")).decode()

    def pairs(self):
        out = {}
        while True:
            key = self.utf()
            if not key:
                if self.take(1) != b"\x09":
                    raise AssertionError("object without its end marker")
                return out
            out[key] = self.value0()

    def value0(self):
        marker = self.take(1)[0]
        if marker == 0x00:
            return self.unpack(">d")
        if marker == 0x01:
            return self.take(1) != b"\x00"
        if marker == 0x02:
            return self.utf()
        if marker == 0x03:
            return self.pairs()
        if marker in (0x05, 0x06):
            return None
        if marker == 0x08:
            self.unpack(">I")
            return self.pairs()
        if marker == 0x0a:
            return [self.value0() for _ in range(self.unpack(">I"))]
        if marker == 0x11:
            return self.value3()
        raise AssertionError("AMF0 marker %#x not expected" % marker)

    def u29(self):
        value = 0
        for i in range(4):
            byte = self.take(1)[0]
            if i == 3:
                return (value << 8) | byte
            value = (value << 7) | (byte & 0x7F)
            if not byte & 0x80:
                return value
        return value

    def value3(self):
        marker = self.take(1)[0]
        if marker in (0x00, 0x01):
            return None
        if marker == 0x04:
            value = self.u29()
            return value - (1 << 29) if value & (1 << 28) else value
        if marker == 0x05:
            return self.unpack(">d")
        raise AssertionError("AMF3 marker %#x not expected" % marker)

    def packet(self):
        version = self.unpack(">H")
        for _ in range(self.unpack(">H")):
            self.utf()
            self.take(1)
            self.unpack(">I")
            self.value0()
        bodies = []
        for _ in range(self.unpack(">H")):
            target, response = self.utf(), self.utf()
            self.unpack(">I")
            bodies.append((target, response, self.value0()))
        if self.at != len(self.data):
            raise AssertionError("bytes after the last body")
        return version, bodies


class AmfPostHost(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = RunTreeHost(HOST, (NETSERVER, HTTPENGINE, AMF, TESTSVC), {
            **BASIC_AUTH_PREFS,
            "vemto.webserver.auth-domains": "/admin",
            "vemto.webserver.httpd.webservices.max-calls": MAX_CALLS,
            "vemto.webserver.httpd.max-request-size": 2 << 20,
        }).__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.server.__exit__(None, None, None)

    def peak_growth(self, start):
        """How far the host's peak resident size rose over `start` (KiB)."""
        growth = memory_kib(self.server.host.proc.pid, "VmHWM") - start
        print("peak growth %d KiB" % growth, file=sys.stderr)
        return growth

    def post(self, body, content_type=AMF_TYPE, path="/admin/amf", auth=("u", "p")):
        return requests.post("http://[::1]:%d%s" % (self.server.port, path), data=body,
                             headers={"Content-Type": content_type}, auth=auth,
                             timeout=ANSWER_TIMEOUT)

    def answer(self, body):
        response = self.post(body)
        self.assertEqual(200, response.status_code, response.content[:200])
        self.assertEqual(AMF_TYPE, response.headers["Content-Type"])
        return Reader(response.content).packet()

    def calls(self):
        """How many calls the test service has answered, asked over AMF
        (the question is not counted)."""
        version, bodies = self.answer(packet([("nsITestSvc.calls", "/n", amf0([]))]))
        self.assertEqual(0, version)
        return bodies[0][2]

    def test_an_amf0_call_answers_its_result(self):
        self.assertEqual((0, [("/1/onResult", "null", 3.0)]),
                         self.answer(packet([("nsITestSvc.add", "/1", amf0([1, 2]))])))

    def test_an_amf3_packet_is_answered_in_amf3(self):
        args = b"\x11" + amf3_of("[1, 2]")
        self.assertEqual((3, [("/1/onResult", "null", 3)]),
                         self.answer(packet([("nsITestSvc.add", "/1", args)], version=3)))

    def test_every_body_is_answered_in_order(self):
        _, bodies = self.answer(packet([
            ("nsITestSvc.add", "/1", amf0([1, 2])),
            ("nobody.add", "/2", amf0([1, 2])),
            ("nsITestSvc.reportError", "/3", amf0(["disk is full", 7])),
            ("nsITestSvc.fail", "/4", amf0([0])),
        ]))
        self.assertEqual([
            ("/1/onResult", "null", 3.0),
            ("/2/onStatus", "null", {"httpCode": 404.0}),
            ("/3/onStatus", "null",
             {"httpCode": 500.0, "errorCode": 7.0, "errorDescription": "disk is full"}),
            ("/4/onResult", "null", None),
        ], bodies)

    def test_refused_requests_make_no_call(self):
        good = packet([("nsITestSvc.add", "/1", amf0([1, 2]))])
        over = packet([("nsITestSvc.add", "/1", amf0([1, 2]))] * (MAX_CALLS + 1))
        cases = [
            ("version 2", b"\x00\x02" + good[2:], 400),
            ("zero bodies", packet([]), 400),
            ("truncated", good[:-4], 400),
            ("a byte after the packet", good + b"\x05", 400),
            ("invalid arguments of the second body",
             packet([("nsITestSvc.add", "/1", amf0([1, 2])), ("nsITestSvc.add", "/2", amf0(5))]),
             400),
            ("more bodies than calls allowed", over, 413),
        ]
        for name, body, status in cases:
            with self.subTest(name):
                before = self.calls()
                response = self.post(body)
                self.assertEqual(status, response.status_code)
                self.assertNotEqual(AMF_TYPE, response.headers.get("Content-Type"))
                self.assertEqual(before, self.calls())

    def test_a_preference_change_is_refused_over_amf_as_over_json(self):
        """The remote preference service's refusals reach an AMF caller as
        the status of their body: 400 for a change that would keep the
        caller out or a value of the wrong type, 409 for a locked
        preference; nothing changes."""
        size = "vemto.webserver.httpd.max-request-size"
        locked = "vemto.test.amf-locked"
        _, bodies = self.answer(packet([
            ("nsIPref.setCharPref", "/1", amf0([locked, "a"])),
            ("nsIPref.lockPref", "/2", amf0([locked])),
            ("nsIPref.setIntPref", "/3", amf0([size, 1])),
            ("nsIPref.setCharPref", "/4", amf0([size, "x"])),
        ]))
        self.assertEqual([("/1/onResult", "null", None), ("/2/onResult", "null", None),
                          ("/3/onStatus", "null", {"httpCode": 400.0}),
                          ("/4/onStatus", "null", {"httpCode": 400.0})], bodies)
        _, bodies = self.answer(packet([
            ("nsIPref.setCharPref", "/1", amf0([locked, "b"])),
            ("nsIPref.getCharPref", "/2", amf0([locked])),
            ("nsIPref.getIntPref", "/3", amf0([size])),
        ]))
        self.assertEqual([("/1/onStatus", "null", {"httpCode": 409.0}),
                          ("/2/onResult", "null", "a"),
                          ("/3/onResult", "null", float(2 << 20))], bodies)

    def test_parallel_packets_of_nulls_are_refused_in_bounded_memory(self):
        """Six 1 MB packets at once, each a strict array that declares 2^32-1
        elements followed by null markers: each is refused once it holds too
        many values, and the host's peak resident size stays small."""
        nulls = b"\x0a\xff\xff\xff\xff" + b"\x05" * (1 << 20)
        body = packet([("nsITestSvc.add", "/1", nulls)])
        start = peak_from_now(self.server.host.proc.pid)
        with concurrent.futures.ThreadPoolExecutor(6) as pool:
            statuses = list(pool.map(lambda _: self.post(body).status_code, range(6)))
        self.assertEqual([400] * 6, statuses)
        self.assertLess(self.peak_growth(start), PEAK_GROWTH_KIB)
        self.test_an_amf0_call_answers_its_result()

    def test_references_are_refused_for_what_they_stand_for(self):
        """A 1 MB string with 59,999 references to it (54 GB once copied),
        its AMF0 twin, and 30 levels of shared halves (2^30 arrays for
        every walk): each refused before any call, in small memory, the host
        answering after."""
        long_string = b"\x06" + u29(900000 << 1 | 1) + b"a" * 900000
        cases = [
            ("AMF3 string and 59,999 references", 3,
             b"\x11" + array3(60000, long_string + b"\x06\x00" * 59999)),
            ("AMF0 long text and 59,999 references", 0,
             b"\x0a" + struct.pack(">I", 60000) + b"\x0f" + struct.pack(">I", 900000) +
             b"a" * 900000 + b"\x07\x00\x01" * 59999),
            ("shared halves, 30 levels", 3, shared_halves(30)),
        ]
        start = peak_from_now(self.server.host.proc.pid)
        for name, version, value in cases:
            with self.subTest(name):
                before = self.calls()
                response = self.post(packet([("nsITestSvc.takeBag", "/1", value)],
                                            version=version))
                self.assertEqual(400, response.status_code)
                self.assertEqual(before, self.calls())
        self.assertLess(self.peak_growth(start), PEAK_GROWTH_KIB)
        # A few levels are taken.
        self.assertEqual((3, [("/1/onResult", "null", None)]),
                         self.answer(packet([("nsITestSvc.takeBag", "/1", shared_halves(4))],
                                            version=3)))
        self.test_an_amf0_call_answers_its_result()

    def test_a_result_that_cannot_be_written_fails_only_its_call(self):
        """An AMF0 answer cannot carry a string over 65535 bytes: the call
        that gave one is answered as failed, every other call as it went,
        with 200; a response prefix too long to answer under is refused
        before any call."""
        flag, big = "vemto.test.amf-flag", "vemto.test.amf-big"
        _, bodies = self.answer(packet([
            ("nsIPref.setCharPref", "/1", amf0([flag, "after"])),
            ("nsIPref.setCharPref", "/2",
             b"\x0a" + struct.pack(">I", 2) + amf0(big) + text3(b"x" * 70000)),
            ("nsIPref.getCharPref", "/3", amf0([big])),
            ("nsIPref.getCharPref", "/4", amf0([flag])),
        ]))
        self.assertEqual([("/1/onResult", "null", None), ("/2/onResult", "null", None),
                          ("/3/onStatus", "null", {"httpCode": 500.0}),
                          ("/4/onResult", "null", "after")], bodies)
        before = self.calls()
        response = self.post(packet([("nsITestSvc.add", "r" * 65527, amf0([1, 2]))]))
        self.assertEqual(400, response.status_code)
        self.assertEqual(before, self.calls())

    def test_outside_the_authentication_domains_is_forbidden(self):
        response = self.post(packet([("nsITestSvc.add", "/1", amf0([1, 2]))]), path="/amf",
                             auth=None)
        self.assertEqual(403, response.status_code)

    def test_soap_is_not_implemented_and_the_server_stays_up(self):
        self.assertEqual(501, self.post(b"<Envelope/>", content_type="application/soap+xml")
                         .status_code)
        self.test_an_amf0_call_answers_its_result()


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
