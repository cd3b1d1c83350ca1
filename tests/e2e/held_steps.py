"""A host's durable steps held, failed or let go by a test, and calls made
on threads of their own meanwhile.

The host's processes read the replacements' fault control file named by
VEMTO_TEST_DURABLE_FAULTS: "<k> wait" holds the k-th durable step from now
on, the file then reads "0 waiting" until the test writes "go <errno>" (0:
the step is made as usual)."""
import os
import re
import threading
import time

from vemtohost import ANSWER_TIMEOUT

BROKEN_DISK = 5  # EIO
USER_PREF = re.compile(r'^user_pref\("((?:[^"\\]|\\.)*)", (.*)\);$')


class HeldSteps:
    """Mixed into a host whose processes read the fault control file
    `self.control`."""

    def write_control(self, text):
        with open(self.control, "w", encoding="ascii") as f:
            f.write(text + "\n")

    def disarm(self):
        self.write_control("0 5")

    def held(self):
        with open(self.control, encoding="ascii") as f:
            return f.read().startswith("0 waiting")


class Call:
    """One call on a thread of its own; `answer` once it is done."""

    def __init__(self, server, change):
        self.answer = None
        self.thread = threading.Thread(target=self.run, args=(server, change), daemon=True)
        self.thread.start()

    def run(self, server, change):
        self.answer = server.call(*change)

    def join(self):
        self.thread.join(ANSWER_TIMEOUT * 2)
        if self.thread.is_alive():
            raise AssertionError("no answer within the hang bound")
        return self.answer


def wait_until(condition, what):
    deadline = time.monotonic() + ANSWER_TIMEOUT
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError("waited in vain: " + what)
        time.sleep(0.01)


def file_prefs(path):
    """{name: value} of a prefs.js (strings unquoted, numbers and flags as
    Python's)."""
    values = {}
    if not os.path.exists(path):
        return values
    with open(path, encoding="utf-8") as f:
        for line in f:
            match = USER_PREF.match(line.rstrip("\n"))
            if not match:
                continue
            text = match.group(2)
            if text in ("true", "false"):
                value = text == "true"
            elif text.startswith('"'):
                value = re.sub(r'\\(.)', r'\1', text[1:-1])
            else:
                value = int(text)
            values[match.group(1)] = value
    return values
