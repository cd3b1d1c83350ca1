"""Rejected input: each error names the file and line of the offending text."""

import os

from .helpers import IdlTestCase, interface_file

# (what, interface body, line within the body, message fragment).
# interface_file() starts the body on line 4 of nsITest.idl.
BODY_ERRORS = [
    ("unknown type", "void a();\nvoid f(in nsIMissing x);", 2, "unknown type 'nsIMissing'"),
    ("unknown return type", "nsid f();", 1, "unknown type 'nsid'"),
    ("retval not last", "void f([retval] out long r,\n       in long x);", 1,
     "[retval] parameter 'r' must be the last"),
    ("retval not out", "void f([retval] in long r);", 1, "must be 'out'"),
    ("retval and a return type", "long f([retval] out long r);", 1,
     "both a return type and a [retval]"),
    ("size_is to a missing param", "void f([array, size_is(n)] in long v);", 1,
     "size_is(n) does not name another parameter"),
    ("size_is to a string param",
     "void f(in string n,\n  [array, size_is(n)] in long v);", 2,
     "size_is(n) must name an integer parameter"),
    ("array without size_is", "void f([array] in long v);", 1, "needs size_is"),
    ("size_is on a plain number", "void f(in long n, [size_is(n)] in long v);", 1,
     "needs [array] or a string type"),
    ("iid_is to a non-IID param",
     "void f(in long iid, [iid_is(iid)] out nsQIResult r);", 1,
     "iid_is(iid) must name a parameter of type nsIIDRef"),
    ("iid_is on a number", "void f(in nsIIDRef iid, [iid_is(iid)] out long r);", 1,
     "iid_is applies only to nsQIResult or interface"),
    ("nsQIResult without iid_is", "void f(out nsQIResult r);", 1, "needs iid_is"),
    ("duplicate parameter names", "void f(in long x, in short x);", 1,
     "duplicate parameter name 'x'"),
    ("duplicate member names", "void name();\nreadonly attribute string name;", 2,
     "duplicate member name 'name'"),
    ("duplicate C++ names", "attribute long x;\nvoid getX();", 2, "C++ name 'GetX'"),
    ("void parameter", "void f(in void x);", 1, "cannot have type void"),
    ("void attribute", "attribute void x;", 1, "cannot have type 'void'"),
    ("optional then required", "void f([optional] in long a,\n in long b);", 2,
     "follows an optional parameter"),
    ("unknown method attribute", "[bogus] void f();", 1, "unknown attribute 'bogus' on method"),
    ("unknown parameter attribute", "void f([bogus] in long x);", 1,
     "unknown attribute 'bogus' on parameter"),
    ("optional_argc on an attribute", "[optional_argc] attribute long x;", 1,
     "unknown attribute 'optional_argc' on attribute"),
    ("native in a scriptable method", "void a();\nvoid f(in voidPtr p);", 2,
     "uses native type 'voidPtr' and must be [noscript]"),
    ("native retval in a scriptable method", "voidPtr f();", 1, "must be [noscript]"),
    ("native attribute in a scriptable interface", "attribute voidPtr p;", 1,
     "attribute 'p' of scriptable interface 'nsITest' uses native type"),
    ("non-integer const", "const string S = 1;", 1, "must have an integer type"),
    ("const out of range", "const unsigned short S = 65536;", 1, "does not fit"),
    ("negative unsigned const", "const unsigned long S = -1;", 1, "does not fit"),
    ("const naming a later const", "const long A = B;\nconst long B = 1;", 1,
     "unknown constant 'B'"),
    ("leading zero", "const long A = 0;\nconst long B = 010;", 2,
     "number '010' has a leading zero"),
    ("missing semicolon", "void f()\nvoid g();", 2, "expected ';'"),
    ("missing direction", "void f(long x);", 1, "expected 'in', 'out' or 'inout'"),
]

# (what, nsITest.idl text, line, message fragment)
FILE_ERRORS = [
    ("missing uuid", '#include "nsISupports.idl"\n[scriptable]\ninterface nsIA : nsISupports {};',
     3, "interface 'nsIA' has no uuid"),
    ("malformed uuid", '#include "nsISupports.idl"\n[uuid(1234-5678)]\n'
     "interface nsIA : nsISupports {};", 2, "malformed uuid"),
    ("unknown interface attribute", '#include "nsISupports.idl"\n'
     "[scriptable, uuid(01234567-89ab-cdef-0123-456789abcdef), magic]\n"
     "interface nsIA : nsISupports {};", 2, "unknown attribute 'magic' on interface"),
    ("missing include file", '\n#include "nsINowhere.idl"\n', 2,
     "cannot find include file 'nsINowhere.idl'"),
    ("unknown parent", interface_file("", parent="nsIMissing"), 3,
     "unknown parent interface 'nsIMissing'"),
    ("forward-declared parent", interface_file("", parent="nsIFwd", prelude="interface nsIFwd;\n"),
     4, "'nsIFwd' is only forward-declared"),
    ("no parent", "[uuid(01234567-89ab-cdef-0123-456789abcdef)]\ninterface nsIA {};", 2,
     "must name a parent interface"),
    ("redefinition", interface_file("", name="nsISupports"), 3, "redefinition of 'nsISupports'"),
    ("typedef of a string", "typedef string text;", 1, "must name a number"),
    ("unterminated comment", "\n/* never closed", 2, "unterminated comment"),
    ("unterminated C++ block", "\n\n%{C++\nint x;\n", 3, "unterminated %{C++ block"),
    ("stray character", "\n  @", 2, "unexpected character '@'"),
]

NATIVES = "[ptr] native voidPtr(void);\n"


class ErrorTest(IdlTestCase):
    def check(self, text: str, line: int, fragment: str):
        e = self.compile_error(text)
        path = os.path.join(self.dir, "nsITest.idl")
        self.assertTrue(str(e).startswith(f"{path}:{line}: error: "), str(e))
        self.assertIn(fragment, e.message)

    def test_member_errors(self):
        for what, body, line, fragment in BODY_ERRORS:
            with self.subTest(what):
                self.check(interface_file(body, prelude=NATIVES), 4 + line, fragment)

    def test_file_errors(self):
        for what, text, line, fragment in FILE_ERRORS:
            with self.subTest(what):
                self.check(text, line, fragment)

    def test_noscript_and_notxpcom_methods_may_use_natives(self):
        self.compile(interface_file("""
            [noscript] void a(in voidPtr p);
            [notxpcom] voidPtr b();
            [noscript] attribute voidPtr c;
            """, prelude=NATIVES))
        self.compile(interface_file("void a(in voidPtr p);", attrs="", prelude=NATIVES))

    def test_error_in_included_file_names_that_file(self):
        self.write("nsIBad.idl", interface_file("void f(in nsIMissing x);", name="nsIBad"))
        e = self.compile_error('#include "nsIBad.idl"\n')
        self.assertEqual((e.filename, e.line), (os.path.join(self.dir, "nsIBad.idl"), 4))

    def test_include_cycle_is_reported(self):
        self.write("nsIA.idl", '#include "nsITest.idl"\n')
        e = self.compile_error('#include "nsIA.idl"\n')
        self.assertEqual(e.line, 1)
        self.assertIn("cycle", e.message)
