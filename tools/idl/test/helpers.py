"""Shared fixtures: a scratch directory holding a root nsISupports.idl."""

import os
import sys
import tempfile
import textwrap
import unittest

TOOL_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
if TOOL_DIR not in sys.path:
    sys.path.insert(0, TOOL_DIR)

import header  # noqa: E402
from idl_model import IdlError  # noqa: E402
from idl_resolve import Compiler  # noqa: E402

NSISUPPORTS_IDL = """\
typedef unsigned long nsrefcnt;

[scriptable, uuid(00000000-0000-0000-c000-000000000046)]
interface nsISupports {
  void QueryInterface(in nsIIDRef uuid, [iid_is(uuid), retval] out nsQIResult result);
  [noscript, notxpcom] nsrefcnt AddRef();
  [noscript, notxpcom] nsrefcnt Release();
};
"""

TEST_UUID = "01234567-89ab-cdef-0123-456789abcdef"


def interface_file(body: str, name: str = "nsITest", parent: str = "nsISupports",
                   attrs: str = "scriptable", prelude: str = "") -> str:
    """An IDL file whose interface body starts on line 4 (+ prelude lines)."""
    return (f'#include "nsISupports.idl"\n{prelude}'
            f"[{attrs}{', ' if attrs else ''}uuid({TEST_UUID})]\n"
            f"interface {name} : {parent} {{\n"
            f"{textwrap.dedent(body).strip(chr(10))}\n}};\n")


class IdlTestCase(unittest.TestCase):
    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.dir = tmp.name
        self.write("nsISupports.idl", NSISUPPORTS_IDL)

    def write(self, name: str, text: str) -> str:
        path = os.path.join(self.dir, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as fh:
            fh.write(text)
        return path

    def compile(self, text: str, name: str = "nsITest.idl", include_dirs=()):
        return Compiler(include_dirs).compile(self.write(name, text))

    def header(self, text: str, name: str = "nsITest.idl") -> str:
        return header.generate(self.compile(text, name))

    def compile_error(self, text: str, name: str = "nsITest.idl") -> IdlError:
        with self.assertRaises(IdlError) as cm:
            self.compile(text, name)
        return cm.exception
