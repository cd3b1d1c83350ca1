"""The command line, and the generated header as a C++ compiler sees it."""

import os
import re
import shutil
import subprocess
import sys
import textwrap

from .helpers import NSISUPPORTS_IDL, TOOL_DIR, IdlTestCase, interface_file

XPIDL = os.path.join(TOOL_DIR, "xpidl.py")

# Just enough of the platform headers for a generated header to stand alone.
STUB_NSCORE = """\
#pragma once
#include <cstdint>
typedef uint32_t nsresult;
#define NS_IMETHOD virtual nsresult
#define NS_IMETHOD_(type) virtual type
#define NS_NO_VTABLE
class nsAString;
class nsACString;
"""
STUB_NSID = """\
#pragma once
#include <cstdint>
struct nsID { uint32_t m0; uint16_t m1; uint16_t m2; uint8_t m3[8]; };
typedef nsID nsIID;
typedef nsID nsCID;
#define NS_DECLARE_STATIC_IID_ACCESSOR(iid) static constexpr nsIID kIID = iid;
#define NS_DEFINE_STATIC_IID_ACCESSOR(type, iid)
"""

BASE_IDL = interface_file("""
    const unsigned long FLAG = 1 << 3;
    readonly attribute string name;
    void reserved1();
    """, name="nsIBase")

DERIVED_IDL = interface_file("""
    const long long BIG = -0x7fffffffffffffff - 1;
    attribute AString title;
    attribute nsIBase other;
    [noscript] attribute voidPtr data;
    void observe(in nsISupports subject, in string topic, in wstring data);
    void put(in unsigned long n, [array, size_is(n)] in long v,
             [array, size_is(n)] in string s, [array, size_is(n)] in nsIBase o);
    void take(out unsigned long n, [array, size_is(n), retval] out nsIBase o);
    void get(in nsIIDRef iid, [iid_is(iid), retval] out nsQIResult result);
    [noscript] void nat(in Log4NativeLocation loc, in nsIDRef r, out nsIDRef o,
                        in IntMap m, [shared] out string s);
    [notxpcom] IntMap getMap();
    [notxpcom] void reset();
    [nostdcall, must_use] ACString spec();
    [implicit_jscontext, optional_argc] jsval js(in jsval v, [optional] in long x);
    %{C++
      static int Helper() { return 7; }
    %}
    """, name="nsIDerived", parent="nsIBase", prelude=(
    "%{C++\n#include <map>\nnamespace log4cxx { namespace spi { class LocationInfo; } }\n%}\n"
    "[ref] native nsIDRef(nsID);\n[ptr] native voidPtr(void);\n"
    "native Log4NativeLocation(log4cxx::spi::LocationInfo*);\n"
    "native IntMap(std::map<int, long>);\n")).replace("nsISupports.idl", "nsIBase.idl")

USE_CPP = """\
#include "nsIDerived.h"
class Impl : public nsIDerived {
 public:
  NS_DECL_NSISUPPORTS
  NS_DECL_NSIBASE
  NS_DECL_NSIDERIVED
};
class Forwarder : public nsIDerived {
  nsIDerived* mInner;
 public:
  NS_FORWARD_NSISUPPORTS(mInner->)
  NS_FORWARD_NSIBASE(mInner->)
  NS_FORWARD_NSIDERIVED(mInner->)
};
static_assert(nsIDerived::FLAG == 8U, "inherited constant");
static_assert(nsIDerived::BIG < 0, "64-bit minimum");
static_assert(nsIDerived::kIID.m0 == 0x01234567 && nsIDerived::kIID.m3[7] == 0xef, "iid");
int main() { Impl* impl = nullptr; Forwarder* fwd = nullptr; (void)impl; (void)fwd;
             return nsIDerived::Helper(); }
"""


class CliTestCase(IdlTestCase):
    """inc/ holds nsISupports.idl and nsIBase.idl; src/ holds nsIDerived.idl."""

    def run_xpidl(self, *args):
        return subprocess.run([sys.executable, XPIDL, *args], capture_output=True, text=True)

    def setUp(self):
        super().setUp()
        self.inc = os.path.join(self.dir, "inc")
        self.write("inc/nsISupports.idl", NSISUPPORTS_IDL)
        self.write("inc/nsIBase.idl", BASE_IDL)
        self.src = self.write("src/nsIDerived.idl", DERIVED_IDL)
        self.out = os.path.join(self.dir, "out", "nsIDerived.h")


class CommandLineTest(CliTestCase):

    def test_header_and_depfile_are_written_and_rewritten_only_on_change(self):
        args = ["-I", self.inc, "--header", self.out, "--depfile", self.out + ".d", self.src]
        r = self.run_xpidl(*args)
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        with open(self.out + ".d") as fh:
            dep = fh.read()
        self.assertEqual(dep, f"{self.out}: {self.src} {self.inc}/nsIBase.idl "
                              f"{self.inc}/nsISupports.idl\n")
        with open(self.out) as fh:
            self.assertIn("class NS_NO_VTABLE nsIDerived : public nsIBase {", fh.read())
        old = 1_000_000_000
        os.utime(self.out, (old, old))
        self.assertEqual(self.run_xpidl(*args).returncode, 0)
        self.assertEqual(os.stat(self.out).st_mtime, old)
        self.write("src/nsIDerived.idl", DERIVED_IDL.replace("void reset();", "void reset2();"))
        self.assertEqual(self.run_xpidl(*args).returncode, 0)
        self.assertNotEqual(os.stat(self.out).st_mtime, old)
        with open(self.out) as fh:
            self.assertIn("Reset2(void)", fh.read())
        self.assertEqual(sorted(os.listdir(os.path.dirname(self.out))),
                         ["nsIDerived.h", "nsIDerived.h.d"])   # no temporary files left behind

    def test_error_writes_nothing(self):
        bad = self.write("src/nsIBad.idl", '#include "nsIBase.idl"\n\n#include "nsIGone.idl"\n')
        r = self.run_xpidl("-I", self.inc, "--header", self.out, "--depfile", self.out + ".d", bad)
        self.assertEqual(r.returncode, 1)
        self.assertRegex(r.stderr, "^" + re.escape(bad) + r":3: error: cannot find include file")
        self.assertFalse(os.path.exists(os.path.dirname(self.out)))

    def test_input_the_lexer_cannot_take_is_a_located_error_not_a_traceback(self):
        cases = [
            ("leading zero", interface_file("const long A = 0x10;\nconst long B = 007;").encode(),
             5, "number '007' has a leading zero"),
            ("not UTF-8", b'#include "nsIBase.idl"\n// caf\xe9 au lait\n', 2, "not UTF-8"),
        ]
        for what, data, line, message in cases:
            with self.subTest(what):
                bad = os.path.join(self.dir, "src", "nsIBad.idl")
                with open(bad, "wb") as fh:
                    fh.write(data)
                r = self.run_xpidl("-I", self.inc, "--header", self.out, bad)
                self.assertEqual(r.returncode, 1)
                self.assertRegex(r.stderr, "^" + re.escape(bad) + f":{line}: error: ")
                self.assertIn(message, r.stderr)
                self.assertNotIn("Traceback", r.stderr)

    @staticmethod
    def compiler():
        return shutil.which("g++")

    def test_generated_headers_compile(self):
        if not self.compiler():
            self.skipTest("g++ is not installed")
        gen = os.path.join(self.dir, "gen")
        for name, src in [("nsISupports", os.path.join(self.inc, "nsISupports.idl")),
                          ("nsIBase", os.path.join(self.inc, "nsIBase.idl")),
                          ("nsIDerived", self.src)]:
            r = self.run_xpidl("-I", self.inc, "--header", os.path.join(gen, name + ".h"), src)
            self.assertEqual((r.returncode, r.stderr), (0, ""))
        self.write("gen/nscore.h", STUB_NSCORE)
        self.write("gen/nsID.h", STUB_NSID)
        cpp = self.write("use.cpp", textwrap.dedent(USE_CPP))
        r = subprocess.run([self.compiler(), "-fsyntax-only", "-std=c++17", "-Wall", "-Wextra",
                            "-Werror", "-I", gen, cpp], capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stderr)


class BatchTest(CliTestCase):
    """Many files in one run, as the build compiles each IDL target."""

    def tree(self, root: str) -> dict:
        """Relative path -> (bytes, mtime) of every file under root."""
        out = {}
        for d, _dirs, files in os.walk(root):
            for name in files:
                path = os.path.join(d, name)
                with open(path, "rb") as fh:
                    out[os.path.relpath(path, root)] = (fh.read(), os.stat(path).st_mtime)
        return out

    def batch(self, out: str, *idls):
        return self.run_xpidl("-I", self.inc, "--header-dir", out + "/include",
                              "--typelib-dir", out + "/typelib", "--depfile", out + "/all.d", *idls)

    def test_batch_writes_what_single_runs_write_and_rewrites_only_what_changed(self):
        supports, base = (os.path.join(self.inc, n) for n in ("nsISupports.idl", "nsIBase.idl"))
        idls = [self.src, supports, base]
        single = os.path.join(self.dir, "single")
        for idl in idls:
            name = os.path.splitext(os.path.basename(idl))[0]
            r = self.run_xpidl("-I", self.inc, "--header", f"{single}/include/{name}.h",
                               "--typelib", f"{single}/typelib/{name}.typelib.cpp", idl)
            self.assertEqual((r.returncode, r.stderr), (0, ""))
        batch = os.path.join(self.dir, "batch")
        r = self.batch(batch, *idls)
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        written = self.tree(batch)
        outputs = " ".join(f"{batch}/include/{n}.h {batch}/typelib/{n}.typelib.cpp"
                           for n in ("nsIDerived", "nsISupports", "nsIBase"))
        # Each file read once, in read order: nsIDerived's includes come first.
        self.assertEqual(written["all.d"][0].decode(), f"{outputs}: {self.src} {base} {supports}\n")
        del written["all.d"]
        self.assertEqual({p: text for p, (text, _) in written.items()},
                         {p: text for p, (text, _) in self.tree(single).items()})

        old = 1_000_000_000
        for path in written:
            os.utime(os.path.join(batch, path), (old, old))
        self.write("src/nsIDerived.idl", DERIVED_IDL.replace("void reset();", "void reset2();"))
        self.assertEqual(self.batch(batch, *idls).returncode, 0)
        changed = sorted(p for p, (_, mtime) in self.tree(batch).items() if mtime != old)
        self.assertEqual(changed, ["all.d", "include/nsIDerived.h", "typelib/nsIDerived.typelib.cpp"])

    def test_an_error_in_any_file_names_it_and_writes_nothing(self):
        # nsIUser names nsIBase without including it: that it is another input
        # of the same run must not make it compile.
        user = self.write("src/nsIUser.idl", interface_file("void f(in nsIBase b);", name="nsIUser"))
        gone = self.write("src/nsIGone.idl", '#include "nsIBase.idl"\n\n#include "nsIGone2.idl"\n')
        batch = os.path.join(self.dir, "batch")
        r = self.batch(batch, os.path.join(self.inc, "nsIBase.idl"), user, self.src, gone)
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stderr.splitlines(), [
            f"{user}:4: error: unknown type 'nsIBase'",
            f"{gone}:3: error: cannot find include file 'nsIGone2.idl'"])
        self.assertFalse(os.path.exists(batch))

    def test_misuse_is_refused(self):
        twin = self.write("other/nsIDerived.idl", DERIVED_IDL)
        batch = os.path.join(self.dir, "batch")
        r = self.batch(batch, self.src, twin)
        self.assertEqual(r.returncode, 1)
        self.assertIn(f"{twin}:0: error: writes {batch}/include/nsIDerived.h, as {self.src} does",
                      r.stderr)
        self.assertFalse(os.path.exists(batch))
        for args in (["--header", self.out, self.src, twin],           # one header, two files
                     ["--depfile", self.out + ".d", self.src, twin]):  # no output at all
            with self.subTest(args=args):
                r = self.run_xpidl("-I", self.inc, *args)
                self.assertEqual(r.returncode, 2)
                self.assertIn("error:", r.stderr)
