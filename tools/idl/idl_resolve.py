"""Reading a file with its includes, and turning names into declarations.

Compiler.compile() returns a fully resolved IdlFile: every type is the
declaration it names, attributes are lowered to getter/setter methods, slots
are numbered, and every rule a later emitter relies on has been checked.
"""

import os

from idl_model import (Attribute, Builtin, Const, CppBlock, Forward, IdlError,
                       IdlFile, Interface, Method, Native, Param, Tag, TypeDesc,
                       Typedef, resolve_typedefs)
from idl_parser import Parser, TypeName, upper_first

BUILTIN_TAGS = {
    "void": Tag.VOID, "boolean": Tag.BOOL, "octet": Tag.UINT8,
    "short": Tag.INT16, "long": Tag.INT32, "long long": Tag.INT64,
    "unsigned short": Tag.UINT16, "unsigned long": Tag.UINT32,
    "unsigned long long": Tag.UINT64, "float": Tag.FLOAT, "double": Tag.DOUBLE,
    "char": Tag.CHAR, "wchar": Tag.WCHAR, "string": Tag.CHAR_STR,
    "wstring": Tag.WCHAR_STR, "AString": Tag.ASTRING, "ACString": Tag.ACSTRING,
    "AUTF8String": Tag.AUTF8STRING, "DOMString": Tag.DOMSTRING,
    "nsIIDRef": Tag.NSID, "nsIIDPtr": Tag.NSID, "nsIDPtr": Tag.NSID,
    "nsCIDRef": Tag.NSID, "nsQIResult": Tag.INTERFACE_IS, "jsval": Tag.JSVAL,
}
BUILTINS = {name: Builtin(name, tag) for name, tag in BUILTIN_TAGS.items()}
VOID = BUILTINS["void"]

INT_RANGES = {
    Tag.INT8: (-2**7, 2**7 - 1), Tag.INT16: (-2**15, 2**15 - 1),
    Tag.INT32: (-2**31, 2**31 - 1), Tag.INT64: (-2**63, 2**63 - 1),
    Tag.UINT8: (0, 2**8 - 1), Tag.UINT16: (0, 2**16 - 1),
    Tag.UINT32: (0, 2**32 - 1), Tag.UINT64: (0, 2**64 - 1),
}
IID_TYPES = ("nsIIDRef", "nsIIDPtr", "nsIDPtr")


class Compiler:
    """Loads IDL files, each once, sharing one scope of declared names."""

    def __init__(self, include_dirs=()):
        self.include_dirs = list(include_dirs)
        self.files = {}            # real path -> IdlFile, or None while being read
        self.scope = dict(BUILTINS)

    def compile(self, path: str) -> IdlFile:
        try:
            with open(path, "rb") as fh:
                data = fh.read()
        except OSError as e:
            raise IdlError(path, 0, f"cannot read file: {e.strerror}") from None
        try:
            text = data.decode("utf-8")
        except UnicodeDecodeError as e:
            line = data.count(b"\n", 0, e.start) + 1
            raise IdlError(path, line, f"not UTF-8: byte 0x{data[e.start]:02x} cannot start "
                           "or continue a character here") from None
        key = os.path.realpath(path)
        self.files[key] = None
        f = Parser(text, path, lambda name, line: self._include(path, name, line)).parse()
        self.files[key] = f
        self._declare(f)
        Resolver(self, f).run()
        return f

    def _include(self, from_path: str, name: str, line: int) -> IdlFile:
        for d in [os.path.dirname(from_path)] + self.include_dirs:
            path = os.path.join(d, name) if d else name
            if os.path.isfile(path):
                break
        else:
            raise IdlError(from_path, line, f"cannot find include file '{name}'")
        key = os.path.realpath(path)
        if key in self.files:
            if self.files[key] is None:
                raise IdlError(from_path, line, f"#include cycle through '{name}'")
            return self.files[key]
        return self.compile(path)

    def _declare(self, f: IdlFile):
        for p in f.productions:
            if not isinstance(p, (Typedef, Native, Forward, Interface)):
                continue
            old = self.scope.get(p.name)
            if isinstance(p, Native) and isinstance(old, Builtin):
                continue   # a root file may spell out a built-in; the built-in wins
            if old is None or (isinstance(p, Interface) and isinstance(old, Forward)):
                self.scope[p.name] = p
            elif isinstance(p, Forward) and isinstance(old, (Forward, Interface)):
                pass
            else:
                where = f" (first declared at {old.filename}:{old.line})" if not isinstance(old, Builtin) else ""
                raise IdlError(f.filename, p.line, f"redefinition of '{p.name}'{where}")


class Resolver:
    def __init__(self, compiler: Compiler, f: IdlFile):
        self.scope = compiler.scope
        self.file = f
        self.busy = set()
        self.done = set()

    def error(self, line: int, message: str) -> IdlError:
        return IdlError(self.file.filename, line, message)

    def lookup(self, t) -> object:
        if not isinstance(t, TypeName):
            return t
        decl = self.scope.get(t.name)
        if decl is None:
            raise self.error(t.line, f"unknown type '{t.name}'")
        if isinstance(decl, Typedef):
            self.typedef(decl)
        return decl

    def run(self):
        for p in self.file.productions:
            if isinstance(p, Typedef):
                self.typedef(p)
            elif isinstance(p, Interface):
                self.interface(p)

    def typedef(self, td: Typedef):
        if td.target is not None and not isinstance(td.target, TypeName):
            return
        if td in self.busy:
            raise self.error(td.line, f"typedef '{td.name}' refers to itself")
        self.busy.add(td)
        td.target = self.lookup(td.target or TypeName(td.target_name, td.line))
        self.busy.discard(td)
        r = resolve_typedefs(td.target)
        if not isinstance(r, Builtin) or r.tag > Tag.WCHAR:
            raise self.error(td.line, f"typedef '{td.name}' must name a number, boolean or character type")

    # ------------------------------------------------------------ interfaces

    def interface(self, iface: Interface):
        if iface in self.done:
            return
        if iface in self.busy:
            raise self.error(iface.line, f"interface '{iface.name}' inherits from itself")
        self.busy.add(iface)
        if iface.parent_name is not None:
            parent = self.scope.get(iface.parent_name)
            if isinstance(parent, Forward):
                raise self.error(iface.line, f"parent interface '{iface.parent_name}' is only forward-declared")
            if not isinstance(parent, Interface):
                raise self.error(iface.line, f"unknown parent interface '{iface.parent_name}'")
            if parent.filename == self.file.filename:
                self.interface(parent)
            iface.parent = parent
        names, cpp_names = {}, {}
        for m in iface.members:
            if isinstance(m, CppBlock):
                continue
            if m.name in names:
                raise self.error(m.line, f"duplicate member name '{m.name}' in '{iface.name}'")
            names[m.name] = m
            if isinstance(m, Const):
                self.const(m, iface)
                continue
            methods = self.attribute(m, iface) if isinstance(m, Attribute) else [self.method(m, iface)]
            for meth in methods:
                if meth.cpp_name in cpp_names:
                    raise self.error(m.line, f"C++ name '{meth.cpp_name}' of '{m.name}' "
                                             f"is already used in '{iface.name}'")
                cpp_names[meth.cpp_name] = meth
                meth.slot = iface.method_base + len(iface.methods)
                iface.methods.append(meth)
        self.busy.discard(iface)
        self.done.add(iface)

    def const(self, c: Const, iface: Interface):
        c.type = self.lookup(c.type)
        r = resolve_typedefs(c.type)
        if not isinstance(r, Builtin) or not r.tag.is_integer:
            raise self.error(c.line, f"constant '{c.name}' must have an integer type")
        lo, hi = INT_RANGES[r.tag]
        if not lo <= c.value <= hi:
            raise self.error(c.line, f"value {c.value} of constant '{c.name}' does not fit in '{r.name}'")
        iface.consts.append(c)

    def attribute(self, a: Attribute, iface: Interface) -> list:
        a.type = self.lookup(a.type)
        opts = dict(a.attrs)
        if resolve_typedefs(a.type) in (VOID, BUILTINS["nsQIResult"]):
            raise self.error(a.line, f"attribute '{a.name}' cannot have type '{a.type.name}'")
        base = opts.get("binaryname") or upper_first(a.name)
        common = dict(line=a.line, attrs=a.attrs, decl=a.decl,
                      notxpcom="notxpcom" in opts, noscript="noscript" in opts,
                      hidden="hidden" in opts, nostdcall="nostdcall" in opts,
                      implicit_jscontext="implicit_jscontext" in opts,
                      deprecated="deprecated" in opts, must_use="must_use" in opts)
        exempt = common["noscript"] or common["notxpcom"] or common["hidden"]
        self.check_scriptable(iface, exempt, [a.type], f"attribute '{a.name}'", a.line)
        if common["notxpcom"]:
            a.getter = Method(a.name, "Get" + base, [], a.type, getter=True, **common)
            a.getter.result = self.desc(a.type, "in")
        else:
            value = Param(a.name, "a" + upper_first(a.name), "out", a.type, a.line, retval=True)
            value.desc = self.desc(a.type, "out")
            a.getter = Method(a.name, "Get" + base, [value], VOID, getter=True, **common)
        out = [a.getter]
        if not a.readonly:
            value = Param(a.name, "a" + upper_first(a.name), "in", a.type, a.line)
            value.desc = self.desc(a.type, "in")
            a.setter = Method(a.name, "Set" + base, [value], VOID, setter=True, **common)
            if common["notxpcom"]:
                a.setter.result = self.desc(VOID, "in")
            out.append(a.setter)
        return out

    def method(self, m: Method, iface: Interface) -> Method:
        m.return_type = self.lookup(m.return_type)
        seen = set()
        for p in m.params:
            p.type = self.lookup(p.type)
            if resolve_typedefs(p.type) is VOID:
                raise self.error(p.line, f"parameter '{p.name}' cannot have type void")
            if p.name in seen:
                raise self.error(p.line, f"duplicate parameter name '{p.name}'")
            seen.add(p.name)
        for i, p in enumerate(m.params):
            if p.retval:
                if i != len(m.params) - 1:
                    raise self.error(p.line, f"[retval] parameter '{p.name}' must be the last parameter")
                if p.direction != "out":
                    raise self.error(p.line, f"[retval] parameter '{p.name}' must be 'out'")
                if m.return_type is not VOID:
                    raise self.error(p.line, f"method '{m.name}' has both a return type and a [retval] parameter")
                p.cpp_name = "_retval"
        for prev, p in zip(m.params, m.params[1:]):
            if prev.optional and not p.optional and not p.retval:
                raise self.error(p.line, f"parameter '{p.name}' follows an optional parameter "
                                         "and must be [optional] too")
        if m.notxpcom:
            m.result = self.desc(m.return_type, "in")
        elif resolve_typedefs(m.return_type) is not VOID:
            m.params.append(Param("_retval", "_retval", "out", m.return_type, m.line, retval=True))
        for p in m.params:
            p.desc = self.param_desc(p, m)
        self.check_scriptable(iface, m.noscript or m.notxpcom or m.hidden,
                              [m.return_type] + [p.type for p in m.params],
                              f"method '{m.name}'", m.line)
        return m

    def check_scriptable(self, iface, exempt: bool, types: list, what: str, line: int):
        """Scripts reach every method of a scriptable interface that is not exempt,
        and a native type has no run-time description they could use."""
        if not iface.scriptable or exempt:
            return
        for t in types:
            r = resolve_typedefs(t)
            if isinstance(r, Native) and not r.is_nsid:
                raise self.error(line, f"{what} of scriptable interface '{iface.name}' uses "
                                       f"native type '{r.name}' and must be [noscript]")

    # ------------------------------------------------------------ type descriptions

    def param_desc(self, p: Param, m: Method) -> TypeDesc:
        size_is = self.ref_index(p, m, p.size_is, "size_is")
        iid_is = self.ref_index(p, m, p.iid_is, "iid_is")
        if size_is is not None:
            t = resolve_typedefs(m.params[size_is].type)
            if not (isinstance(t, Builtin) and t.tag.is_integer):
                raise self.error(p.line, f"size_is({p.size_is}) must name an integer parameter")
        if iid_is is not None:
            t = resolve_typedefs(m.params[iid_is].type)
            if not ((isinstance(t, Builtin) and t.name in IID_TYPES)
                    or (isinstance(t, Native) and t.is_nsid)):
                raise self.error(p.line, f"iid_is({p.iid_is}) must name a parameter of type "
                                         "nsIIDRef, nsIIDPtr or nsIDPtr")
        d = self.desc(p.type, p.direction)
        if p.array:
            if size_is is None:
                raise self.error(p.line, f"[array] parameter '{p.name}' needs size_is")
            if d.tag.is_dipper or d.tag in (Tag.JSVAL, Tag.INTERFACE_IS) or (d.tag == Tag.VOID and not d.is_pointer):
                raise self.error(p.line, f"'{p.type.name}' cannot be an array element")
            return TypeDesc(Tag.ARRAY, is_pointer=True, size_is=size_is, element=d)
        if size_is is not None:
            sized = {Tag.CHAR_STR: Tag.STRING_SIZE_IS, Tag.WCHAR_STR: Tag.WSTRING_SIZE_IS}
            if d.tag not in sized:
                raise self.error(p.line, f"size_is on '{p.name}' needs [array] or a string type")
            return TypeDesc(sized[d.tag], is_pointer=True, size_is=size_is)
        if iid_is is not None:
            if d.tag not in (Tag.INTERFACE, Tag.INTERFACE_IS):
                raise self.error(p.line, "iid_is applies only to nsQIResult or interface parameters")
            return TypeDesc(Tag.INTERFACE_IS, is_pointer=True, iid_is=iid_is)
        if d.tag == Tag.INTERFACE_IS:
            raise self.error(p.line, f"nsQIResult parameter '{p.name}' needs iid_is")
        return d

    def ref_index(self, p: Param, m: Method, name, attr: str):
        if name is None:
            return None
        for i, q in enumerate(m.params):
            if q.name == name and q is not p:
                return i
        raise self.error(p.line, f"{attr}({name}) does not name another parameter of '{m.name}'")

    def desc(self, t, direction: str) -> TypeDesc:
        r = resolve_typedefs(t)
        if isinstance(r, (Interface, Forward)):
            return TypeDesc(Tag.INTERFACE, is_pointer=True, interface=r.name)
        if isinstance(r, Native):
            if r.is_nsid:
                return TypeDesc(Tag.NSID, is_pointer=True, is_reference=r.modifier == "ref")
            return TypeDesc(Tag.VOID, is_pointer=r.modifier is not None,
                            is_reference=r.modifier == "ref")
        tag = r.tag
        if tag in (Tag.CHAR_STR, Tag.WCHAR_STR, Tag.INTERFACE_IS):
            return TypeDesc(tag, is_pointer=True)
        if tag == Tag.NSID:
            return TypeDesc(tag, is_pointer=True, is_reference=r.name.endswith("Ref"))
        if tag.is_dipper:
            return TypeDesc(tag, is_pointer=True, is_reference=True)
        if tag == Tag.JSVAL:
            return TypeDesc(tag, is_pointer=True, is_reference=direction == "in")
        return TypeDesc(tag)
