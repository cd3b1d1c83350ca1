"""The type information source: descriptor rows, thunk cases, and the result
as the C++ compiler sees it against the real platform headers."""

import os
import re
import shutil
import subprocess
import sys

import typelib
from .helpers import NSISUPPORTS_IDL, TOOL_DIR, IdlTestCase, interface_file

XPIDL = os.path.join(TOOL_DIR, "xpidl.py")
CORE_INCLUDE = os.path.join(os.path.dirname(os.path.dirname(TOOL_DIR)), "platform", "core", "include")

# (parameter declaration, flags, type byte, argnum, argnum2, argument expression of slot 1)
# Slot 0 is always `in unsigned long n` / `in nsIIDRef iid` so that size_is and
# iid_is have something to name.
PARAM_CASES = [
    ("in long v", 0x80, 0x02, 0, 0,
     "static_cast<int32_t>(params[1].IsIndirect() ? *static_cast<const int32_t*>(params[1].val.p) "
     ": params[1].val.i32)"),
    ("in boolean v", 0x80, 0x0a, 0, 0,
     "static_cast<bool>(params[1].IsIndirect() ? (*static_cast<const uint8_t*>(params[1].val.p) != 0) "
     ": (params[1].val.u8 != 0))"),
    ("in wchar v", 0x80, 0x0c, 0, 0, "params[1].val.wc"),
    ("out double v", 0x40, 0x09, 0, 0, "static_cast<double *>(params[1].val.p)"),
    ("inout long long v", 0xc0, 0x03, 0, 0, "static_cast<int64_t *>(params[1].val.p)"),
    ("in string v", 0x80, 0x90, 0, 0, "static_cast<const char *>(params[1].val.p)"),
    ("in wstring v", 0x80, 0x91, 0, 0, "static_cast<const char16_t *>(params[1].val.p)"),
    ("[shared] out string v", 0x50, 0x90, 0, 0, "static_cast<const char * *>(params[1].val.p)"),
    ("in AString v", 0x80, 0xb9, 0, 0, "*static_cast<const nsAString*>(params[1].val.p)"),
    ("in ACString v", 0x80, 0xb8, 0, 0, "*static_cast<const nsACString*>(params[1].val.p)"),
    ("out AUTF8String v", 0x88, 0xb7, 0, 0, "*static_cast<nsACString*>(params[1].val.p)"),
    ("out DOMString v", 0x88, 0xaf, 0, 0, "*static_cast<nsAString*>(params[1].val.p)"),
    ("inout AString v", 0xc0, 0xb9, 0, 0, "*static_cast<nsAString*>(params[1].val.p)"),
    ("in nsIIDRef v", 0x80, 0xae, 0, 0, "*static_cast<const nsIID*>(params[1].val.p)"),
    ("in nsIIDPtr v", 0x80, 0x8e, 0, 0, "static_cast<const nsID *>(params[1].val.p)"),
    ("out nsIIDPtr v", 0x40, 0x8e, 0, 0, "static_cast<nsID * *>(params[1].val.p)"),
    ("in nsISupports v", 0x80, 0x92, 0, 0, "static_cast<nsISupports *>(params[1].val.p)"),
    ("[optional] in long v", 0x84, 0x02, 0, 0, "params[1].val.i32"),
    ("[array, size_is(n)] in long v", 0x80, 0x94, 0, 0, "static_cast<int32_t *>(params[1].val.p)"),
    ("[array, size_is(n)] in string v", 0x80, 0x94, 0, 0,
     "static_cast<const char * *>(params[1].val.p)"),
    ("[array, size_is(n)] out nsISupports v", 0x40, 0x94, 0, 0,
     "static_cast<nsISupports * * *>(params[1].val.p)"),
    ("[size_is(n)] in string v", 0x80, 0x95, 0, 0, "static_cast<const char *>(params[1].val.p)"),
    ("[size_is(n)] in wstring v", 0x80, 0x96, 0, 0, "static_cast<const char16_t *>(params[1].val.p)"),
    ("[iid_is(iid), retval] out nsQIResult v", 0x60, 0x93, 0, 0,
     "static_cast<void * *>(params[1].val.p)"),
    ("[iid_is(iid)] in nsISupports v", 0x80, 0x93, 0, 0, "static_cast<nsISupports *>(params[1].val.p)"),
]

# Methods whose calls the slots cannot express.
UNCALLABLE_CASES = [
    ("[notxpcom] long f(in long x);", "[notxpcom]"),
    ("[noscript] void f(in voidPtr p);", "native type 'voidPtr'"),
    ("void f(in jsval v);", "script value"),
    ("[implicit_jscontext] void f(in long x);", "needs a script context"),
    ("[optional_argc] void f([optional] in long x);", "needs a script context"),
]

ROW = re.compile(r"\{0x([0-9a-f]{2}), \{nsXPTType\(0x([0-9a-f]{2})\), (\d+), (\d+), ([^,]+), ([^,]+), ([^}]+)\}\}")


class TypelibTestCase(IdlTestCase):
    def typelib(self, text: str, name: str = "nsITest.idl") -> str:
        return typelib.generate(self.compile(text, name))

    def method_source(self, decl: str, first: str) -> str:
        return self.typelib(interface_file(f"void f({first}, {decl});",
                                           prelude="[ptr] native voidPtr(void);\n"))


class ParameterTest(TypelibTestCase):
    def test_each_kind_of_parameter_gets_its_row_and_its_unpacking(self):
        for decl, flags, type_byte, argnum, argnum2, expr in PARAM_CASES:
            with self.subTest(decl):
                first = "in nsIIDRef iid" if "iid_is" in decl else "in unsigned long n"
                src = self.method_source(decl, first)
                rows = ROW.findall(src)   # element types of arrays are rows of their own kind
                self.assertEqual(len(rows), 2, src)
                row = rows[-1]
                got = (int(row[0], 16), int(row[1], 16), int(row[2]), int(row[3]))
                self.assertEqual(got, (flags, type_byte, argnum, argnum2))
                self.assertIn(expr, src)

    def test_array_rows_carry_size_argument_and_element_type(self):
        src = self.typelib(interface_file("""
            void f(in unsigned long n, in long pad,
                   [array, size_is(n)] in nsISupports v, [size_is(n)] in string s);
            """))
        self.assertIn("constexpr XPTTypeDescriptor kElement1 = "
                      "{nsXPTType(0x92), 0, 0, nullptr, \"nsISupports\", &kIID_nsISupports};", src)
        self.assertIn("{0x80, {nsXPTType(0x94), 0, 0, &kElement1, nullptr, nullptr}},  // v", src)
        self.assertIn("{0x80, {nsXPTType(0x95), 0, 0, nullptr, nullptr, nullptr}},  // s", src)

    def test_dependent_argument_numbers_point_at_their_parameter(self):
        src = self.typelib(interface_file("""
            void f(in long pad, in nsIIDRef iid, in unsigned long n,
                   [iid_is(iid)] out nsQIResult r, [array, size_is(n)] in long v);
            """))
        self.assertIn("{0x40, {nsXPTType(0x93), 1, 0, nullptr, nullptr, nullptr}},  // r", src)
        self.assertIn("{0x80, {nsXPTType(0x94), 2, 2, &kElement1, nullptr, nullptr}},  // v", src)

    def test_references_are_guarded_against_null_slots(self):
        src = self.method_source("in AString v", "in unsigned long n")
        self.assertIn("if (!params[1].val.p) return NS_ERROR_INVALID_POINTER;", src)
        self.assertIn("if (params[0].IsIndirect() && !params[0].val.p) return NS_ERROR_INVALID_POINTER;", src)

    def test_interface_known_only_by_forward_declaration_is_resolved_by_name(self):
        src = self.typelib(interface_file("void f(in nsIElsewhere e);",
                                          prelude="interface nsIElsewhere;\n"))
        self.assertIn('{nsXPTType(0x92), 0, 0, nullptr, "nsIElsewhere", nullptr}', src)


class MethodTest(TypelibTestCase):
    def test_methods_the_slots_cannot_express_are_refused(self):
        for decl, reason in UNCALLABLE_CASES:
            with self.subTest(decl):
                src = self.typelib(interface_file(decl, attrs="",
                                                  prelude="[ptr] native voidPtr(void);\n"))
                self.assertIn(f"    case 3:  // F: {reason}\n      return NS_ERROR_NOT_IMPLEMENTED;", src)
                self.assertNotIn("obj->F(", src)

    def test_method_rows_flags_and_counts(self):
        src = self.typelib(interface_file("""
            attribute long count;
            readonly attribute string name;
            [noscript] void hidden();
            [notxpcom] void plain();
            long twoArgs(in long a);
            """))
        for row in ['{"count", kParams_nsITest_3, 0x80, 1},  // 3 GetCount',
                    '{"count", kParams_nsITest_4, 0x40, 1},  // 4 SetCount',
                    '{"name", kParams_nsITest_5, 0x80, 1},  // 5 GetName',
                    '{"hidden", nullptr, 0x08, 0},  // 6 Hidden',
                    '{"plain", nullptr, 0x20, 0},  // 7 Plain',
                    '{"twoArgs", kParams_nsITest_8, 0x00, 2},  // 8 TwoArgs']:
            self.assertIn(row, src)
        self.assertIn("      return obj->TwoArgs(\n"
                      "          static_cast<int32_t>(params[0].IsIndirect() ? ", src)
        self.assertIn("      if (paramCount != 2 || !params) return NS_ERROR_INVALID_ARG;", src)
        self.assertIn("      if (paramCount != 0) return NS_ERROR_INVALID_ARG;\n"
                      "      return obj->Hidden();", src)

    def test_root_interface_calls_refcounting_methods(self):
        src = typelib.generate(self.compile(NSISUPPORTS_IDL, "nsISupports.idl"))
        self.assertIn("      obj->AddRef();\n      return NS_OK;", src)
        self.assertIn("      obj->Release();\n      return NS_OK;", src)
        self.assertIn("    nullptr, {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}},\n"
                      "    0x80, 3, 0, kMethods_nsISupports, Invoke_nsISupports, VtableSlot_nsISupports};", src)

    def test_vtable_probe_names_every_own_method(self):
        src = self.typelib(interface_file("void a();\nattribute long b;"))
        self.assertIn("    case 0: return vemto::xpt::VirtualSlot(&nsITest::A);\n"
                      "    case 1: return vemto::xpt::VirtualSlot(&nsITest::GetB);\n"
                      "    case 2: return vemto::xpt::VirtualSlot(&nsITest::SetB);", src)


class InterfaceTest(TypelibTestCase):
    def test_descriptor_and_registration_per_interface(self):
        self.write("nsIBase.idl", interface_file("void one();\nvoid two();", name="nsIBase"))
        src = self.typelib(interface_file("void three();", name="nsIDerived", parent="nsIBase",
                                          attrs="function").replace("nsISupports.idl", "nsIBase.idl")
                           + "[builtinclass, scriptable, uuid(11111111-2222-3333-4444-555555555555)]\n"
                             "interface nsIOther : nsISupports {};\n")
        self.assertIn('    "nsIDerived", {0x01234567, 0x89ab, 0xcdef, '
                      '{0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef}},\n'
                      '    "nsIBase", {0x01234567, ', src)
        self.assertIn("    0x40, 6, 5, kMethods_nsIDerived, Invoke_nsIDerived, VtableSlot_nsIDerived};", src)
        self.assertIn("    0xa0, 3, 3, nullptr, Invoke_nsIOther, VtableSlot_nsIOther};", src)
        self.assertIn("const vemto::xpt::InterfaceRegistration "
                      "kRegistration_nsIDerived(&kInterface_nsIDerived);", src)
        self.assertIn('#include "nsITest.h"', src)   # the header of the same IDL file

    def test_file_without_interfaces_registers_nothing(self):
        src = self.typelib('#include "nsISupports.idl"\ntypedef long myInt;\n')
        self.assertNotIn("InterfaceRegistration", src)


class CommandLineTest(TypelibTestCase):
    def run_xpidl(self, *args):
        return subprocess.run([sys.executable, XPIDL, *args], capture_output=True, text=True)

    def test_typelib_alone_with_depfile_naming_it(self):
        src = self.write("nsITest.idl", interface_file("void f();"))
        out = os.path.join(self.dir, "out", "nsITest.typelib.cpp")
        r = self.run_xpidl("-I", self.dir, "--typelib", out, "--depfile", out + ".d", src)
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        with open(out + ".d") as fh:
            self.assertEqual(fh.read(), f"{out}: {src} {self.dir}/nsISupports.idl\n")
        self.assertFalse(os.path.exists(os.path.join(self.dir, "out", "nsITest.h")))

    def test_error_writes_neither_output_and_no_output_is_an_error(self):
        src = self.write("nsITest.idl", interface_file("void f(in nsIGone g);"))
        out = os.path.join(self.dir, "out")
        r = self.run_xpidl("-I", self.dir, "--header", out + "/a.h", "--typelib", out + "/a.cpp", src)
        self.assertEqual(r.returncode, 1)
        self.assertIn("unknown type 'nsIGone'", r.stderr)
        self.assertFalse(os.path.exists(out))
        self.assertNotEqual(self.run_xpidl("-I", self.dir, src).returncode, 0)

    def test_generated_source_compiles_against_the_platform_headers(self):
        cxx = shutil.which("g++")
        if not cxx:
            self.skipTest("g++ is not installed")
        gen = os.path.join(self.dir, "gen")
        self.write("nsIOther.idl", interface_file("void ping();", name="nsIOther"))
        body = "\n".join(f"void m{i}({'in nsIIDRef iid' if 'iid_is' in d else 'in unsigned long n'}, {d});"
                         for i, (d, *_rest) in enumerate(PARAM_CASES))
        body += "\n" + "\n".join(f"{decl.replace(' f(', f' u{i}(')}" for i, (decl, _) in enumerate(UNCALLABLE_CASES))
        body += "\nattribute nsIOther other;\nreadonly attribute ACString spec;\nvoid fwd(in nsILater l);"
        src = self.write("nsITest.idl", interface_file(
            body, prelude='#include "nsIOther.idl"\n[ptr] native voidPtr(void);\ninterface nsILater;\n'))
        for name in ("nsISupports", "nsIOther", "nsITest"):
            idl = os.path.join(self.dir, name + ".idl")
            args = ["-I", self.dir, "--header", os.path.join(gen, name + ".h")]
            if name == "nsITest":
                args += ["--typelib", os.path.join(gen, name + ".typelib.cpp")]
            r = self.run_xpidl(*args, idl if name != "nsITest" else src)
            self.assertEqual((r.returncode, r.stderr), (0, ""))
        r = subprocess.run([cxx, "-fsyntax-only", "-std=c++20", "-Wall", "-Wextra", "-Werror",
                            "-I", gen, "-I", CORE_INCLUDE, os.path.join(gen, "nsITest.typelib.cpp")],
                           capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stderr)
