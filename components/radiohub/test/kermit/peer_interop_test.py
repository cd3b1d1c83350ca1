#!/usr/bin/env python3
"""ft_serve beside a real peer: C-Kermit as the device's client over a socat
pseudo-terminal pair, set as the devices are (start of packet 19 both ways,
no parity, no flow control, carrier-watch off, binary). The listing, GET and
SEND round trips, a missing GET, a client killed in the middle of a SEND,
the server killed in the middle of one and started again (its partial copy
goes, the users' hidden files stay), a client that comes after a long
silence, the module's "CMD\\r\\n" that ends the data connection, and on a
server of their own, FIFOs and names that are not UTF-8.

Usage: peer_interop_test.py FT_SERVE"""
import glob
import json
import os
import queue
import signal
import subprocess
import sys
import tempfile
import threading
import time

FT_SERVE = sys.argv[1]
DEADLINE = 60  # seconds any one step may take
NOT_ACCESSIBLE = "The file specified in GET parameters is not accessible"
# Longer than the five one-second waits after which a request times out.
SILENCE = 6

# How long each side waits for a packet before it resends or NAKs, in every
# client run: ft_serve ten seconds (the most it takes from a peer), the
# client thirty whatever the server asks. A loaded machine's stall of either
# program then cuts no run short, while a resend that a sequence or framing
# fault causes still shows. The client's wait is a hang's bound because one
# resend cannot be told apart: its first packet (I, sequence 0) resent while
# ft_serve was still starting is answered twice, and the client takes the
# second answer for that of its next packet, which has sequence 0 too.
PATIENT = ["set receive timeout 10", "set send timeout 30 fixed"]


def etag(data):
    """The devices' CRC, written from its definition: bit by bit over
    little-endian 32-bit words, a short last word padded with ones."""
    def add(crc, word):
        crc ^= word
        for _ in range(32):
            crc = ((crc << 1) ^ 0x04C11DB7) if crc & 0x80000000 else crc << 1
            crc &= 0xFFFFFFFF
        return crc
    crc = 0xFFFFFFFF
    whole = len(data) // 4 * 4
    for i in range(0, whole, 4):
        crc = add(crc, int.from_bytes(data[i:i + 4], "little"))
    rest = len(data) - whole
    if rest:
        v = int.from_bytes(data[whole:], "little")
        crc = add(crc, ((v << (32 - 8 * rest)) | (0xFFFFFFFF >> (8 * rest))) & 0xFFFFFFFF)
    return "%08x" % crc


def awkward_bytes(size):
    """Bytes the line must carry intact: the packet mark, CR, NUL, SOH,
    runs longer than any repeat count, and every byte value."""
    head = bytes([0x00, 0x0D, 0x13, 0x01, 0x23, 0xCC, 0x7E]) * 40
    runs = b"\0" * 700 + b"#" * 300 + b"\x13" * 250 + b"~" * 240
    body = bytes(range(256)) * 8
    data = head + runs + body
    return (data * (size // len(data) + 1))[:size]


def wait_for(predicate, what, seconds=DEADLINE):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if predicate():
            return
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what)


def partials(folder, name):
    """The server's partial copies of `name` in `folder`."""
    return glob.glob(os.path.join(folder, "." + glob.escape(name) + ".partial-*"))


class Rig:
    def __init__(self, tmp):
        self.tmp = tmp
        self.root = os.path.join(tmp, "root")
        self.client = os.path.join(tmp, "client")
        os.mkdir(self.root)
        os.mkdir(self.client)
        self.socat = None
        self.lines_made = 0
        self.new_line()
        self.lines = queue.Queue()
        self.server = None

    def new_line(self):
        """A fresh pseudo-terminal pair: nothing of an earlier exchange
        waits on it."""
        if self.socat:
            self.socat.kill()
            self.socat.wait()
        self.lines_made += 1
        self.hub_line = os.path.join(self.tmp, "hub%d" % self.lines_made)
        self.device_line = os.path.join(self.tmp, "device%d" % self.lines_made)
        self.socat = subprocess.Popen(
            ["socat", "pty,raw,echo=0,link=" + self.hub_line, "pty,raw,echo=0,link=" + self.device_line],
            stderr=subprocess.DEVNULL)
        try:
            wait_for(lambda: os.path.exists(self.hub_line) and os.path.exists(self.device_line),
                     "socat")
        except BaseException:
            # Nothing else would stop it: the rig is not made yet.
            self.socat.kill()
            self.socat.wait()
            raise

    def start_server(self):
        # Bytes that are not UTF-8 are kept (as lone surrogates): a check
        # can tell the server's answer was not valid UTF-8.
        self.server = subprocess.Popen([FT_SERVE, self.root, self.hub_line], stdout=subprocess.PIPE,
                                       text=True, errors="surrogateescape")
        threading.Thread(target=self._read_server, daemon=True).start()

    def _read_server(self):
        for line in self.server.stdout:
            self.lines.put(line.rstrip("\n"))

    def served(self):
        """The next request ft_serve reports, as a dict of its fields."""
        line = self.lines.get(timeout=DEADLINE)
        fields = {}
        for key in ("kind", "name", "result", "resends"):
            start = line.index(key + "=") + len(key) + 1
            fields[key] = line[start:]
        for key in ("kind", "name", "result"):
            nxt = {"kind": " name=", "name": " result=", "result": " resends="}[key]
            fields[key] = fields[key][:fields[key].index(nxt)]
        return fields

    def script(self, name, commands):
        """A C-Kermit command file: the line set as the devices set it, then
        `commands`; the command line that runs it."""
        script = os.path.join(self.client, name)
        with open(script, "w", encoding="ascii") as f:
            f.write("\n".join([
                "set line " + self.device_line, "set carrier-watch off", "set flow none",
                "set parity none", "set send start-of-packet 19", "set receive start-of-packet 19",
                "set file type binary", "set file names literal", "set receive timeout 2",
            ] + commands + ["exit"]) + "\n")
        return ["kermit", "-Y", "-B", "-C", "take " + script]

    def kermit(self, commands, check=True):
        # C-Kermit in batch mode says nothing of why a transfer failed: its
        # transaction and packet logs do.
        logs = [os.path.join(self.tmp, "kermit.tx")]
        extra = PATIENT + ["log transactions " + logs[0]]
        if not any(c.startswith("log packets") for c in commands):
            logs.append(os.path.join(self.tmp, "kermit.packets"))
            extra.append("log packets " + logs[1])
        done = subprocess.run(self.script("steps.ksc", extra + commands), cwd=self.client,
                              capture_output=True, text=True, errors="replace", timeout=DEADLINE)
        if check and done.returncode != 0:
            told = []
            for log in logs:
                if os.path.exists(log):
                    with open(log, encoding="latin-1") as f:
                        told.append("--- %s (last 4 KiB):\n%s" % (os.path.basename(log), f.read()[-4096:]))
            while not self.lines.empty():
                told.append("ft_serve: " + self.lines.get())
            raise AssertionError("kermit failed: %s %s\n%s" % (done.stdout, done.stderr, "\n".join(told)))
        return done.stdout + done.stderr

    def close(self):
        for process in (self.server, self.socat):
            if process and process.poll() is None:
                process.kill()
                process.wait()


def check_listing(rig, files):
    output = rig.kermit(["remote directory"])
    served = rig.served()
    assert served["kind"] == "2" and served["result"] == "0", served
    listing = json.loads(served["name"])
    assert served["name"] in output, output
    listed = {entry["filename"]: entry["etag"] for entry in listing}
    expected = {name: etag(data) if data else "00000000" for name, data in files.items()
                if data or name.startswith(".")}
    assert listed == expected, (listed, expected)



def check_round_trips(rig):
    config = awkward_bytes(20000)
    with open(os.path.join(rig.root, "appli.cfg"), "wb") as f:
        f.write(config)
    for repeat in ("on", "off"):
        fetched = os.path.join(rig.client, "appli.cfg")
        if os.path.exists(fetched):
            os.remove(fetched)
        rig.kermit(["set repeat counts " + repeat, "get appli.cfg"])
        served = rig.served()
        assert served == {"kind": "0", "name": "appli.cfg", "result": "0", "resends": "0"}, served
        with open(fetched, "rb") as f:
            assert f.read() == config, "GET with repeat counts %s changed the file" % repeat

        blob = awkward_bytes(60000)[::-1]
        with open(os.path.join(rig.client, "blob.bin"), "wb") as f:
            f.write(blob)
        rig.kermit(["set repeat counts " + repeat, "send blob.bin"])
        served = rig.served()
        assert served == {"kind": "1", "name": "blob.bin", "result": "0", "resends": "0"}, served
        with open(os.path.join(rig.root, "blob.bin"), "rb") as f:
            assert f.read() == blob, "SEND with repeat counts %s changed the file" % repeat
        os.remove(os.path.join(rig.root, "blob.bin"))


def check_missing_get(rig):
    packets = os.path.join(rig.tmp, "packets.log")
    rig.kermit(["log packets " + packets, "get missing.cfg"], check=False)
    served = rig.served()
    assert served["kind"] == "0" and served["result"] == "5", served
    assert served["name"] == "missing.cfg", served
    with open(packets, encoding="latin-1") as f:
        assert NOT_ACCESSIBLE in f.read(), "the client got no error packet"


def begin_big_send(rig):
    """A client sending a file of 4 MiB, once the server is writing it."""
    with open(os.path.join(rig.client, "big.bin"), "wb") as f:
        f.write(os.urandom(4 << 20))
    client = subprocess.Popen(rig.script("big.ksc", ["send big.bin"]), cwd=rig.client,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_for(lambda: partials(rig.root, "big.bin"), "the SEND to begin")
    except BaseException:
        client.kill()
        client.wait()
        raise
    return client


def check_killed_client(rig):
    client = begin_big_send(rig)
    client.send_signal(signal.SIGKILL)
    client.wait()
    # The server's error packet waits on the device's side of the line.
    fd = os.open(rig.device_line, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    received = bytearray()
    try:
        def error_seen():
            try:
                received.extend(os.read(fd, 65536))
            except BlockingIOError:
                pass
            return b"dido to" in received
        wait_for(error_seen, "the error packet \"dido to\"")
    finally:
        os.close(fd)
    served = rig.served()
    assert served["kind"] == "1" and served["result"] == "62", served
    assert not os.path.exists(os.path.join(rig.root, "big.bin"))
    assert not partials(rig.root, "big.bin"), "a failed SEND left a file"


def check_send_through_link(rig):
    """A SEND is written only in folders under the root reached without a
    link."""
    outside = os.path.join(rig.tmp, "outside")
    os.mkdir(outside)
    with open(os.path.join(outside, "read.txt"), "wb") as f:
        f.write(b"read through a link\n")
    os.symlink(outside, os.path.join(rig.root, "dirlink"))
    with open(os.path.join(rig.client, "x"), "wb") as f:
        f.write(b"never outside\n")
    rig.kermit(["send /as-name:dirlink/written.txt x"], check=False)
    served = rig.served()
    assert served["kind"] == "1" and served["result"] != "0", served
    assert os.listdir(outside) == ["read.txt"], os.listdir(outside)
    os.remove(os.path.join(rig.root, "dirlink"))


def check_partial_names_refused(rig):
    """No device may send a file under a name of the server's partial
    copies: the start-up sweep would take it."""
    with open(os.path.join(rig.client, "y"), "wb") as f:
        f.write(b"mine\n")
    rig.kermit(["send /as-name:.y.bin.partial-Ab12Cd y"], check=False)
    served = rig.served()
    assert served["kind"] == "1" and served["result"] != "0", served
    assert not os.path.exists(os.path.join(rig.root, ".y.bin.partial-Ab12Cd"))


def check_killed_server(rig):
    """The server killed in the middle of a SEND and started again: the
    partial copy it left goes at start, nothing else does."""
    files = {}
    for name in os.listdir(rig.root):
        with open(os.path.join(rig.root, name), "rb") as f:
            files[name] = f.read()
    assert ".keep.backup" in files and ".notes.ABCDEF" in files, files.keys()
    client = begin_big_send(rig)
    try:
        rig.server.kill()
        rig.server.wait()
    finally:
        client.kill()
        client.wait()
    assert partials(rig.root, "big.bin"), "the killed server left no partial copy"
    rig.new_line()
    rig.start_server()
    # The listing is served after the start-up sweep.
    check_listing(rig, files)
    assert not partials(rig.root, "big.bin"), "the partial copy stayed"
    assert not os.path.exists(os.path.join(rig.root, "big.bin"))
    for name, data in files.items():
        with open(os.path.join(rig.root, name), "rb") as f:
            assert f.read() == data, name


def check_odd_entries(tmp):
    """A served folder of entries that are no regular file, and of names
    that are not UTF-8, on a server of its own: the listing and the GETs are
    answered at once, never waiting on a FIFO for a writer, and the listing
    is JSON a strict parser reads, each byte that is not UTF-8 read as the
    character of its value."""
    os.mkdir(tmp)
    rig = Rig(tmp)
    try:
        os.mkfifo(os.path.join(rig.root, "pipe"))
        os.symlink("pipe", os.path.join(rig.root, "pipe.lnk"))
        outside = os.path.join(tmp, "outside.pipe")
        os.mkfifo(outside)
        os.symlink(outside, os.path.join(rig.root, "far.lnk"))
        # Each name as it is on disk, and as the listing must give it.
        names = {b"caf\xe9.bin": "caf\u00e9.bin", "na\u00efve.txt".encode(): "na\u00efve.txt",
                 b"\xff\xfe\xc3(": "\u00ff\u00fe\u00c3("}
        expected = {}
        for name, listed in names.items():
            data = listed.encode("utf-8") * 3
            with open(os.path.join(os.fsencode(rig.root), name), "wb") as f:
                f.write(data)
            expected[listed] = etag(data)
        rig.start_server()
        rig.kermit(["remote directory"])
        served = rig.served()
        assert served["kind"] == "2" and served["result"] == "0", served
        # Strict: the answer is UTF-8 through and through (a byte that is
        # not would stop the encoding), then strict JSON.
        listing = json.loads(served["name"].encode("utf-8"), strict=True)
        listed = {entry["filename"]: entry["etag"] for entry in listing}
        assert listed == expected, (listed, expected)
        for name in ("pipe", "pipe.lnk", "far.lnk"):
            rig.kermit(["get " + name], check=False)
            served = rig.served()
            assert served["kind"] == "0" and served["result"] == "5", served
        for fifo in (os.path.join(rig.root, "pipe"), outside):
            # A writer opens a FIFO only while a reader holds it.
            try:
                os.close(os.open(fifo, os.O_WRONLY | os.O_NONBLOCK))
            except OSError:
                continue
            raise AssertionError("the server holds %s open" % fifo)
    finally:
        rig.close()


def check_silence(rig):
    """A line silent for longer than a request's time-outs ends no request:
    the next client comes whenever it comes (on a busy machine the gap
    between two clients can pass five seconds) and is served, with no
    error packet waiting for it."""
    time.sleep(SILENCE)
    assert rig.lines.empty(), rig.lines.get()
    rig.kermit(["remote directory"])
    served = rig.served()
    assert served["kind"] == "2" and served["result"] == "0", served


def check_end_of_data_mode(rig):
    fd = os.open(rig.device_line, os.O_RDWR | os.O_NOCTTY)
    try:
        os.write(fd, b"CMD\r\n")
    finally:
        os.close(fd)
    served = rig.served()
    assert served["kind"] == "3" and served["result"] == "0", served
    assert rig.server.wait(timeout=DEADLINE) == 0


def main():
    with tempfile.TemporaryDirectory() as tmp:
        rig = Rig(tmp)
        try:
            # Hidden files of the users, named like the server's partial
            # copies were before: listed and kept.
            files = {"appli.cfg": awkward_bytes(3001), ".paired": b"", "empty": b"",
                     "pic.ppk": os.urandom(5003), ".keep.backup": b"mine",
                     ".notes.ABCDEF": b"notes"}
            for name, data in files.items():
                with open(os.path.join(rig.root, name), "wb") as f:
                    f.write(data)
            # What a kill in the middle of an earlier SEND left: gone at
            # start, never listed.
            partial = os.path.join(rig.root, ".s.bin.partial-Ab12Cd")
            with open(partial, "wb") as f:
                f.write(b"half")
            rig.start_server()
            check_listing(rig, files)
            assert not os.path.exists(partial)
            for name in (".keep.backup", ".notes.ABCDEF"):
                assert os.path.exists(os.path.join(rig.root, name)), name
            check_round_trips(rig)
            check_missing_get(rig)
            check_killed_client(rig)
            check_send_through_link(rig)
            check_partial_names_refused(rig)
            check_killed_server(rig)
            check_silence(rig)
            check_end_of_data_mode(rig)
        finally:
            rig.close()
        check_odd_entries(os.path.join(tmp, "odd"))
    print("ok")


if __name__ == "__main__":
    main()
