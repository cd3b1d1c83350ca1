"""The C++ header: declarations for each kind of member, and the file layout."""

import textwrap

from .helpers import NSISUPPORTS_IDL, IdlTestCase, interface_file

NATIVES = """\
[ref] native nsIDRef(nsID);
[ptr] native voidPtr(void);
native Log4NativeLocation(log4cxx::spi::LocationInfo*);
native IntMap(std::map<int, long>);
"""

# (what, interface body, lines the header must contain)
MEMBER_CASES = [
    ("attributes", """
        readonly attribute string name;
        attribute AString title;
        attribute nsISupports owner;
        attribute unsigned long count;
        [binaryname(Real)] attribute boolean flag;
        [notxpcom] readonly attribute long n;
        """, [
        "  /* slot 3: readonly attribute string name; */",
        "  NS_IMETHOD GetName(char * *aName) = 0;",
        "  NS_IMETHOD GetTitle(nsAString & aTitle) = 0;",
        "  NS_IMETHOD SetTitle(const nsAString & aTitle) = 0;",
        "  NS_IMETHOD GetOwner(nsISupports * *aOwner) = 0;",
        "  NS_IMETHOD SetOwner(nsISupports *aOwner) = 0;",
        "  /* slot 8: attribute unsigned long count; */",
        "  NS_IMETHOD GetCount(uint32_t *aCount) = 0;",
        "  NS_IMETHOD SetCount(uint32_t aCount) = 0;",
        "  NS_IMETHOD GetReal(bool *aFlag) = 0;",
        "  NS_IMETHOD SetReal(bool aFlag) = 0;",
        "  /* slot 12: [notxpcom] readonly attribute long n; */",
        "  NS_IMETHOD_(int32_t) GetN(void) = 0;",
    ]),
    ("scalar and string parameters", """
        void observe(in nsISupports subject, in string topic, in wstring data);
        long long add(in short a, in unsigned short b, in octet c, in double d,
                      in float f, in char ch, in wchar w, in unsigned long long u);
        void io(inout long x, out string s, inout AString t, out ACString u,
                out AUTF8String v, in DOMString w, out wstring ws, [shared] out string sh);
        void ids(in nsIIDRef a, in nsCIDRef b, in nsIIDPtr c, in nsIDPtr d, out nsIDPtr e);
        """, [
        "  /* slot 3: void observe(in nsISupports subject, in string topic, in wstring data); */",
        "  NS_IMETHOD Observe(nsISupports *aSubject, const char * aTopic, const char16_t * aData) = 0;",
        "  /* slot 4: long long add(in short a, in unsigned short b, in octet c, in double d, "
        "in float f, in char ch, in wchar w, in unsigned long long u); */",
        "  NS_IMETHOD Add(int16_t aA, uint16_t aB, uint8_t aC, double aD, float aF, char aCh, "
        "char16_t aW, uint64_t aU, int64_t *_retval) = 0;",
        "  NS_IMETHOD Io(int32_t *aX, char * *aS, nsAString & aT, nsACString & aU, "
        "nsACString & aV, const nsAString & aW, char16_t * *aWs, const char * *aSh) = 0;",
        "  NS_IMETHOD Ids(const nsIID & aA, const nsCID & aB, const nsID * aC, "
        "const nsID * aD, nsID * *aE) = 0;",
    ]),
    ("reserved slots are numbered consecutively", """
        void reserved1();
        void reserved2();
        void reserved3();
        """, [
        "  /* slot 3: void reserved1(); */\n  NS_IMETHOD Reserved1(void) = 0;\n"
        "  /* slot 4: void reserved2(); */\n  NS_IMETHOD Reserved2(void) = 0;\n"
        "  /* slot 5: void reserved3(); */\n  NS_IMETHOD Reserved3(void) = 0;",
    ]),
    ("arrays", """
        void put(in unsigned long n, [array, size_is(n)] in long v,
                 [array, size_is(n)] in string s, [array, size_is(n)] in nsISupports o);
        void take(out unsigned long n, [array, size_is(n)] out double v,
                  [array, size_is(n)] out string s, [array, size_is(n), retval] out nsISupports o);
        void sized(in unsigned long len, [size_is(len)] in string s);
        """, [
        "  NS_IMETHOD Put(uint32_t aN, int32_t *aV, const char * *aS, nsISupports * *aO) = 0;",
        "  NS_IMETHOD Take(uint32_t *aN, double * *aV, char * * *aS, nsISupports * * *_retval) = 0;",
        "  NS_IMETHOD Sized(uint32_t aLen, const char * aS) = 0;",
    ]),
    ("iid_is", """
        void get(in nsIIDRef iid, [iid_is(iid), retval] out nsQIResult result);
        void getIf(in nsIIDPtr iid, [iid_is(iid)] out nsISupports obj);
        """, [
        "  NS_IMETHOD Get(const nsIID & aIid, void * *_retval) = 0;",
        "  NS_IMETHOD GetIf(const nsID * aIid, nsISupports * *aObj) = 0;",
    ]),
    ("constants", """
        const unsigned long A = 4;
        const long B = -1;
        const unsigned short C = A | 1 << 3;
        const long long D = 0x7fffffff;
        const short E = (A + 2) * -3;
        const octet F = 0xff;
        const unsigned long long G = 0xFFFFFFFFFFFFFFFF;
        const nsrefcnt H = 7;
        const long I = 1 << 2 + 1;
        const long J = -7 / 2 + (-7 % 2) * 10 + (6 ^ 3) * 100 + (~1 & 7) * 1000;
        """, [
        "  static constexpr uint32_t A = 4U;",
        "  static constexpr int32_t B = -1;",
        "  static constexpr uint16_t C = 12U;",
        "  static constexpr int64_t D = 2147483647;",
        "  static constexpr int16_t E = -18;",
        "  static constexpr uint8_t F = 255U;",
        "  static constexpr uint64_t G = 18446744073709551615U;",
        "  static constexpr uint32_t H = 7U;",
        "  static constexpr int32_t I = 8;",
        "  static constexpr int32_t J = 6487;",
    ]),
    ("natives", """
        [noscript] void nat(in Log4NativeLocation loc, in voidPtr p, out voidPtr q,
                            in nsIDRef r, out nsIDRef s, in IntMap m, inout IntMap mm);
        [notxpcom] IntMap getMap();
        [notxpcom] Log4NativeLocation where();
        [noscript] attribute voidPtr data;
        """, [
        "  NS_IMETHOD Nat(log4cxx::spi::LocationInfo* aLoc, void *aP, void * *aQ, "
        "const nsID & aR, nsID & aS, std::map<int, long> aM, std::map<int, long> *aMm) = 0;",
        "  virtual std::map<int, long> GetMap(void) = 0;",
        "  NS_IMETHOD_(log4cxx::spi::LocationInfo*) Where(void) = 0;",
        "  NS_IMETHOD GetData(void * *aData) = 0;",
        "  NS_IMETHOD SetData(void *aData) = 0;",
    ]),
    ("notxpcom, nostdcall and must_use", """
        [notxpcom] void reset();
        [notxpcom] nsrefcnt count(in long x);
        [notxpcom] string label();
        [nostdcall] void fast();
        [notxpcom, nostdcall] boolean quick();
        [must_use] long checked();
        """, [
        "  NS_IMETHOD_(void) Reset(void) = 0;",
        "  NS_IMETHOD_(nsrefcnt) Count(int32_t aX) = 0;",
        "  NS_IMETHOD_(char *) Label(void) = 0;",
        "  virtual nsresult Fast(void) = 0;",
        "  virtual bool Quick(void) = 0;",
        "  [[nodiscard]] NS_IMETHOD Checked(int32_t *_retval) = 0;",
    ]),
    ("retval placement", """
        boolean check(in long a, [optional] in long b);
        void find(in string key, [retval] out nsISupports found);
        [implicit_jscontext, optional_argc] long js([optional] in long x);
        [implicit_jscontext] jsval value(in jsval v);
        [binaryname(Renamed)] AString text(in AUTF8String u);
        """, [
        "  NS_IMETHOD Check(int32_t aA, int32_t aB, bool *_retval) = 0;",
        "  NS_IMETHOD Find(const char * aKey, nsISupports * *_retval) = 0;",
        "  NS_IMETHOD Js(int32_t aX, JSContext* cx, uint8_t _argc, int32_t *_retval) = 0;",
        "  NS_IMETHOD Value(const JS::Value & aV, JSContext* cx, JS::Value *_retval) = 0;",
        "  NS_IMETHOD Renamed(const nsACString & aU, nsAString & _retval) = 0;",
    ]),
]


class MemberDeclarationTest(IdlTestCase):
    def test_member_declarations(self):
        for what, body, expected in MEMBER_CASES:
            with self.subTest(what):
                h = self.header(interface_file(body, prelude=NATIVES))
                for line in expected:
                    self.assertIn(line + "\n", h)

    def test_macros_repeat_every_declaration(self):
        h = self.header(interface_file("""
            readonly attribute string name;
            [notxpcom] long count();
            [implicit_jscontext] void run(in AString s);
            """))
        self.assertIn(textwrap.dedent("""\
            /* Use this macro when declaring classes that implement this interface. */
            #define NS_DECL_NSITEST \\
              NS_IMETHOD GetName(char * *aName) override; \\
              NS_IMETHOD_(int32_t) Count(void) override; \\
              NS_IMETHOD Run(const nsAString & aS, JSContext* cx) override;

            /* Use this macro to forward every method of this interface to another object. */
            #define NS_FORWARD_NSITEST(_to) \\
              NS_IMETHOD GetName(char * *aName) override { return _to GetName(aName); } \\
              NS_IMETHOD_(int32_t) Count(void) override { return _to Count(); } \\
              NS_IMETHOD Run(const nsAString & aS, JSContext* cx) override { return _to Run(aS, cx); }
            """), h)

    def test_cpp_blocks_keep_their_position(self):
        h = self.header(interface_file("""
            void first();
              %{C++
              // inside the class
              enum { kInside = 1 };
              %}
            void second();
            """, prelude="%{C++\n#define TOP_LEVEL 1\n%}\n%{ C++\n#define SPACED 2\n%}\n"))
        order = ["#define TOP_LEVEL 1\n", "#define SPACED 2\n", "/* starting interface: nsITest */",
                 "NS_IMETHOD First(void) = 0;", "  // inside the class\n  enum { kInside = 1 };\n",
                 "NS_IMETHOD Second(void) = 0;"]
        positions = [h.find(s) for s in order]
        self.assertNotIn(-1, positions)
        self.assertEqual(positions, sorted(positions))
        # Neither the rest of the %{C++ line nor the indentation of %} is copied.
        self.assertIn("  NS_IMETHOD First(void) = 0;\n\n  // inside the class\n"
                      "  enum { kInside = 1 };\n\n  /* slot 4: void second(); */", h)


class FileLayoutTest(IdlTestCase):
    def test_whole_file(self):
        self.write("nsIBar.idl", interface_file("void bar();", name="nsIBar"))
        h = self.header(
            '#include "nsIBar.idl"\n'
            "interface nsIBaz;\n"
            "typedef unsigned long long bigsize;\n"
            "[scriptable, uuid(01234567-89ab-cdef-0123-456789abcdef)]\n"
            "interface nsIFoo : nsIBar {\n"
            "  const unsigned long SOME_CONST = 4;\n"
            "  readonly attribute string name;\n"
            "  void observe(in nsISupports subject, in string topic, in wstring data);\n"
            "};\n", name="nsIFoo.idl")
        self.assertEqual(h, textwrap.dedent("""\
            /* Generated from nsIFoo.idl by tools/idl. Do not edit. */
            #ifndef GEN_nsIFoo_h
            #define GEN_nsIFoo_h

            #include "nsIBar.h"

            class nsIBaz; /* forward declaration */

            typedef uint64_t bigsize;

            /* starting interface: nsIFoo */
            #define NS_IFOO_IID_STR "01234567-89ab-cdef-0123-456789abcdef"
            #define NS_IFOO_IID \\
              {0x01234567, 0x89ab, 0xcdef, \\
                { 0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef }}

            class NS_NO_VTABLE nsIFoo : public nsIBar {
             public:
              NS_DECLARE_STATIC_IID_ACCESSOR(NS_IFOO_IID)

              static constexpr uint32_t SOME_CONST = 4U;

              /* slot 4: readonly attribute string name; */
              NS_IMETHOD GetName(char * *aName) = 0;
              /* slot 5: void observe(in nsISupports subject, in string topic, in wstring data); */
              NS_IMETHOD Observe(nsISupports *aSubject, const char * aTopic, const char16_t * aData) = 0;
            };

            NS_DEFINE_STATIC_IID_ACCESSOR(nsIFoo, NS_IFOO_IID)

            /* Use this macro when declaring classes that implement this interface. */
            #define NS_DECL_NSIFOO \\
              NS_IMETHOD GetName(char * *aName) override; \\
              NS_IMETHOD Observe(nsISupports *aSubject, const char * aTopic, const char16_t * aData) override;

            /* Use this macro to forward every method of this interface to another object. */
            #define NS_FORWARD_NSIFOO(_to) \\
              NS_IMETHOD GetName(char * *aName) override { return _to GetName(aName); } \\
              NS_IMETHOD Observe(nsISupports *aSubject, const char * aTopic, const char16_t * aData) override { return _to Observe(aSubject, aTopic, aData); }

            #endif /* GEN_nsIFoo_h */
            """))

    def test_root_interface_has_no_base_and_default_includes(self):
        h = self.header(NSISUPPORTS_IDL, name="nsISupports.idl")
        for line in ['#include "nscore.h"\n#include "nsID.h"\n',
                     "typedef uint32_t nsrefcnt;\n",
                     "class NS_NO_VTABLE nsISupports {\n",
                     "  /* slot 0: void QueryInterface(in nsIIDRef uuid, "
                     "[iid_is(uuid), retval] out nsQIResult result); */\n",
                     "  NS_IMETHOD QueryInterface(const nsIID & aUuid, void * *_retval) = 0;\n",
                     "  NS_IMETHOD_(nsrefcnt) Release(void) = 0;\n"]:
            self.assertIn(line, h)

    def test_several_interfaces_and_names_without_ns_prefix(self):
        h = self.header(
            '#include "nsISupports.idl"\n'
            "[uuid(11111111-2222-3333-4444-555555555555)] interface uiIDisplay : nsISupports {\n"
            "  void show();\n};\n"
            "[uuid(11111111-2222-3333-4444-666666666666)] interface nsILog4Service : uiIDisplay {\n"
            "  void log();\n};\n", name="ui.idl")
        for line in ['#define UIIDISPLAY_IID_STR "11111111-2222-3333-4444-555555555555"',
                     "#define NS_ILOG4SERVICE_IID \\",
                     "class NS_NO_VTABLE nsILog4Service : public uiIDisplay {",
                     "#define NS_DECL_UIIDISPLAY \\", "#define NS_FORWARD_NSILOG4SERVICE(_to) \\",
                     "  /* slot 4: void log(); */"]:
            self.assertIn(line + "\n", h)
        self.assertLess(h.index("interface: uiIDisplay"), h.index("interface: nsILog4Service"))
        self.assertIn("#define GEN_ui_h", h)

    def test_interfaces_used_before_their_definition_are_declared(self):
        h = self.header(
            '#include "nsISupports.idl"\n'
            "[uuid(11111111-2222-3333-4444-555555555555)] interface nsIA : nsISupports {\n"
            "  nsIB next(in nsIA self, in nsISupports other);\n};\n"
            "[uuid(11111111-2222-3333-4444-666666666666)] interface nsIB : nsISupports {\n"
            "  nsIA back();\n};\n")
        self.assertEqual(h.count("forward declaration"), 1)
        self.assertLess(h.index("class nsIB; /* forward declaration */\n\n"),
                        h.index("/* starting interface: nsIA */"))

    def test_inherited_slots_continue_across_included_file(self):
        self.write("nsIBase.idl", interface_file("""
            attribute long a;
            void b();
            """, name="nsIBase"))
        h = self.header(interface_file("void derived();", name="nsIDerived", parent="nsIBase")
                        .replace("nsISupports.idl", "nsIBase.idl"), name="nsIDerived.idl")
        self.assertIn('#include "nsIBase.h"\n', h)
        self.assertNotIn("nscore.h", h)
        self.assertIn("  /* slot 6: void derived(); */\n", h)
        self.assertIn("class NS_NO_VTABLE nsIDerived : public nsIBase {\n", h)
        self.assertNotIn("GetA", h)   # inherited methods belong to the parent's header
