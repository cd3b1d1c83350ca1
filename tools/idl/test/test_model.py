"""The resolved model that the emitters consume."""

import os

from .helpers import IdlTestCase, interface_file  # noqa: I001 (puts the tool on sys.path)

from idl_model import Const, CppBlock, Interface, Tag, TypeDesc, Uuid
from idl_resolve import Compiler

NATIVES = "[ref] native nsIDRef(nsID);\n[ptr] native voidPtr(void);\nnative Plain(int);\n"

# (parameters of `[noscript] void f(...)`, index of the parameter, expected description)
DESC_CASES = [
    ("in octet x", 0, TypeDesc(Tag.UINT8)),
    ("in short x", 0, TypeDesc(Tag.INT16)),
    ("in long long x", 0, TypeDesc(Tag.INT64)),
    ("in unsigned long long x", 0, TypeDesc(Tag.UINT64)),
    ("out boolean x", 0, TypeDesc(Tag.BOOL)),
    ("in wchar x", 0, TypeDesc(Tag.WCHAR)),
    ("in nsrefcnt x", 0, TypeDesc(Tag.UINT32)),
    ("in string x", 0, TypeDesc(Tag.CHAR_STR, is_pointer=True)),
    ("out wstring x", 0, TypeDesc(Tag.WCHAR_STR, is_pointer=True)),
    ("in AString x", 0, TypeDesc(Tag.ASTRING, is_pointer=True, is_reference=True)),
    ("out DOMString x", 0, TypeDesc(Tag.DOMSTRING, is_pointer=True, is_reference=True)),
    ("in ACString x", 0, TypeDesc(Tag.ACSTRING, is_pointer=True, is_reference=True)),
    ("in AUTF8String x", 0, TypeDesc(Tag.AUTF8STRING, is_pointer=True, is_reference=True)),
    ("in nsIIDRef x", 0, TypeDesc(Tag.NSID, is_pointer=True, is_reference=True)),
    ("in nsIDPtr x", 0, TypeDesc(Tag.NSID, is_pointer=True)),
    ("in nsIDRef x", 0, TypeDesc(Tag.NSID, is_pointer=True, is_reference=True)),
    ("in voidPtr x", 0, TypeDesc(Tag.VOID, is_pointer=True)),
    ("in Plain x", 0, TypeDesc(Tag.VOID)),
    ("in jsval x", 0, TypeDesc(Tag.JSVAL, is_pointer=True, is_reference=True)),
    ("out jsval x", 0, TypeDesc(Tag.JSVAL, is_pointer=True)),
    ("in nsISupports x", 0, TypeDesc(Tag.INTERFACE, is_pointer=True, interface="nsISupports")),
    ("in nsIFwd x", 0, TypeDesc(Tag.INTERFACE, is_pointer=True, interface="nsIFwd")),
    ("in nsIIDRef iid, [iid_is(iid)] out nsQIResult x", 1,
     TypeDesc(Tag.INTERFACE_IS, is_pointer=True, iid_is=0)),
    ("in nsIIDPtr iid, [iid_is(iid)] out nsISupports x", 1,
     TypeDesc(Tag.INTERFACE_IS, is_pointer=True, iid_is=0)),
    ("in long a, in unsigned long n, [array, size_is(n)] in string x", 2,
     TypeDesc(Tag.ARRAY, is_pointer=True, size_is=1,
              element=TypeDesc(Tag.CHAR_STR, is_pointer=True))),
    ("in unsigned long n, [array, size_is(n)] out nsISupports x", 1,
     TypeDesc(Tag.ARRAY, is_pointer=True, size_is=0,
              element=TypeDesc(Tag.INTERFACE, is_pointer=True, interface="nsISupports"))),
    ("[size_is(n)] in string x, in unsigned long n", 0,
     TypeDesc(Tag.STRING_SIZE_IS, is_pointer=True, size_is=1)),
    ("in unsigned short n, [size_is(n)] out wstring x", 1,
     TypeDesc(Tag.WSTRING_SIZE_IS, is_pointer=True, size_is=0)),
]

# (parameters of `void f(...)` or a whole method, index, expected flags)
PARAM_FLAG_CASES = [
    ("void f(in long x);", 0, 0x80),
    ("void f(out long x);", 0, 0x40),
    ("void f(inout long x);", 0, 0xC0),
    ("void f([retval] out long x);", 0, 0x60),
    ("long f();", 0, 0x60),
    ("void f([shared] out string x);", 0, 0x50),
    ("void f([optional] in long x);", 0, 0x84),
    ("void f(out AString x);", 0, 0x88),              # dipper: passed in, filled by the callee
    ("AUTF8String f();", 0, 0xA8),
    ("void f(inout ACString x);", 0, 0xC0),
]


class TypeDescTest(IdlTestCase):
    def test_param_descriptions(self):
        for params, index, expected in DESC_CASES:
            with self.subTest(params):
                f = self.compile(interface_file(f"[noscript] void f({params});",
                                                prelude=NATIVES + "interface nsIFwd;\n"))
                self.assertEqual(f.interfaces[0].methods[0].params[index].desc, expected)

    def test_param_flags(self):
        for decl, index, expected in PARAM_FLAG_CASES:
            with self.subTest(decl):
                m = self.compile(interface_file(decl)).interfaces[0].methods[0]
                self.assertEqual(m.params[index].flags, expected)


class InterfaceModelTest(IdlTestCase):
    def test_interface_slots_and_methods(self):
        self.write("nsIBase.idl", interface_file("void one();\nvoid two();", name="nsIBase"))
        f = self.compile(
            '#include "nsIBase.idl"\n'
            "[scriptable, function, builtinclass, uuid(0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9)]\n"
            "interface nsIThing : nsIBase {\n"
            "  const unsigned long BIT = 1 << 4;\n"
            "  const long MASK = BIT | 3;\n"
            "  readonly attribute string name;\n"
            "  [noscript, binaryname(RealValue)] attribute long value;\n"
            "  %{C++\n  // helper\n  %}\n"
            "  [notxpcom, nostdcall] boolean quick(in long x);\n"
            "  [hidden, implicit_jscontext, optional_argc, must_use, deprecated] void hid();\n"
            "  void lookup(in string key, [retval] out nsISupports found);\n"
            "};\n")
        base, = [i for i in f.included_files() if i.interfaces][0].interfaces
        thing = f.interfaces[0]
        self.assertIsInstance(thing, Interface)
        self.assertIs(thing.parent, base)
        self.assertEqual((thing.parent_name, base.parent.name), ("nsIBase", "nsISupports"))
        self.assertEqual(thing.uuid, Uuid(0x0a1b2c3d, 0x4e5f, 0x6071,
                                          (0x82, 0x93, 0xa4, 0xb5, 0xc6, 0xd7, 0xe8, 0xf9)))
        self.assertEqual(str(thing.uuid), "0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9")
        self.assertEqual((thing.scriptable, thing.function, thing.builtinclass, thing.noscript),
                         (True, True, True, False))
        self.assertEqual([(c.name, c.value) for c in thing.consts], [("BIT", 16), ("MASK", 19)])
        self.assertEqual([type(m).__name__ for m in thing.members],
                         ["Const", "Const", "Attribute", "Attribute", "CppBlock", "Method",
                          "Method", "Method"])
        self.assertEqual(thing.method_base, 5)
        rows = [(m.slot, m.name, m.cpp_name, m.flags) for m in thing.methods]
        self.assertEqual(rows, [
            (5, "name", "GetName", 0x80),
            (6, "value", "GetRealValue", 0x88),
            (7, "value", "SetRealValue", 0x48),
            (8, "quick", "Quick", 0x20),
            (9, "hid", "Hid", 0x08),
            (10, "lookup", "Lookup", 0x00),
        ])
        self.assertEqual([m.slot for m in thing.all_methods], list(range(11)))
        self.assertEqual(thing.all_methods[0].cpp_name, "QueryInterface")
        quick, hid, lookup = thing.methods[3:]
        self.assertEqual((quick.nostdcall, quick.result, [p.name for p in quick.params]),
                         (True, TypeDesc(Tag.BOOL), ["x"]))
        self.assertEqual((hid.implicit_jscontext, hid.optional_argc, hid.must_use, hid.deprecated,
                          hid.hidden), (True, True, True, True, True))
        self.assertEqual([(p.name, p.cpp_name, p.retval) for p in lookup.params],
                         [("key", "aKey", False), ("found", "_retval", True)])
        self.assertIs(lookup.retval, lookup.params[-1])
        getter = thing.methods[0]
        self.assertEqual([(p.cpp_name, p.direction, p.retval) for p in getter.params],
                         [("aName", "out", True)])
        self.assertEqual(getter.decl, "readonly attribute string name;")
        self.assertIsInstance(thing.members[4], CppBlock)
        self.assertIsInstance(thing.members[0], Const)

    def test_each_file_is_read_once_and_listed_for_dependencies(self):
        for name in ("nsIA", "nsIB"):
            self.write(f"{name[-1].lower()}/{name}.idl", interface_file("", name=name).replace(
                '"nsISupports.idl"', '"nsIShared.idl"'))
        self.write("common/nsIShared.idl", '#include "nsISupports.idl"\ninterface nsIShared;\n')
        dirs = [os.path.join(self.dir, d) for d in ("a", "b", "common")] + [self.dir]
        f = self.compile('#include "nsIA.idl"\n#include "nsIB.idl"\n', include_dirs=dirs)
        names = [os.path.relpath(g.filename, self.dir) for g in f.included_files()]
        self.assertEqual(names, ["a/nsIA.idl", "common/nsIShared.idl", "nsISupports.idl",
                                 "b/nsIB.idl"])
        a, b = f.includes
        self.assertIs(a.file.includes[0].file, b.file.includes[0].file)

    def test_include_search_order(self):
        # The including file's own directory first, then each -I directory in order.
        self.write("sub/nsILocal.idl", "interface nsIFromSub;\n")
        self.write("first/nsILocal.idl", "interface nsIFromFirst;\n")
        self.write("first/nsIOrder.idl", "interface nsIFromFirst;\n")
        self.write("second/nsIOrder.idl", "interface nsIFromSecond;\n")
        main = self.write("sub/nsIMain.idl", '#include "nsILocal.idl"\n#include "nsIOrder.idl"\n')
        c = Compiler([os.path.join(self.dir, d) for d in ("second", "first")])
        c.compile(main)
        self.assertIn("nsIFromSub", c.scope)
        self.assertIn("nsIFromSecond", c.scope)
        self.assertNotIn("nsIFromFirst", c.scope)
