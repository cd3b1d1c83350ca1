"""Type information and invoke thunks for a resolved IdlFile, as C++ source.

For every interface of the file the output defines constant tables (method
and parameter descriptors, the interface descriptor) and a thunk that turns
nsXPTCVariant slots into typed arguments and makes the virtual call, then
registers the interface while the library that holds it loads.  The C++
spelling of each argument comes from header.py, so the thunk passes exactly
the types the generated header declares.
"""

import os
import re

import header
from idl_model import (IdlError, IdlFile, Interface, Method, Native, Param, Tag,
                       TypeDesc, resolve_typedefs)

TYPE_POINTER = 0x80
TYPE_REFERENCE = 0x20

# The union member of nsXPTCVariant that carries a number of each tag.
VALUE_MEMBER = {
    Tag.INT8: "i8", Tag.INT16: "i16", Tag.INT32: "i32", Tag.INT64: "i64",
    Tag.UINT8: "u8", Tag.UINT16: "u16", Tag.UINT32: "u32", Tag.UINT64: "u64",
    Tag.FLOAT: "f", Tag.DOUBLE: "d", Tag.BOOL: "b", Tag.CHAR: "c", Tag.WCHAR: "wc",
}

IFACE_SCRIPTABLE = 0x80
IFACE_FUNCTION = 0x40
IFACE_BUILTINCLASS = 0x20

MAX_PARAMS = 255     # the parameter count is one byte
MAX_METHODS = 65535  # method indexes are 16 bits


def type_byte(d: TypeDesc) -> int:
    return int(d.tag) | (TYPE_POINTER if d.is_pointer else 0) | (TYPE_REFERENCE if d.is_reference else 0)


def cpp_string(s: str) -> str:
    return '"' + s.replace("\\", "\\\\").replace('"', '\\"') + '"'


def iid_literal(u) -> str:
    return (f"{{0x{u.m0:08x}, 0x{u.m1:04x}, 0x{u.m2:04x}, "
            "{" + ", ".join(f"0x{b:02x}" for b in u.m3) + "}}")


def ident(*parts) -> str:
    return "_".join(re.sub(r"\W", "_", str(p)) for p in parts)


# ---------------------------------------------------------------- invocability

def uncallable_reason(iface: Interface, m: Method):
    """Why slots cannot express a call of m, or None when the thunk calls it."""
    if m.notxpcom:
        return "[notxpcom]"
    if m.implicit_jscontext or m.optional_argc:
        return "needs a script context"
    for p in m.params:
        r = resolve_typedefs(p.type)
        if isinstance(r, Native) and not r.is_nsid:
            return f"native type '{r.name}'"
        if p.desc.tag == Tag.JSVAL or (p.desc.element is not None and p.desc.element.tag == Tag.JSVAL):
            return "script value"
    return None


def is_refcount_method(iface: Interface, m: Method) -> bool:
    """nsISupports's AddRef/Release: [notxpcom], yet callable by index."""
    return iface.parent is None and m.cpp_name in ("AddRef", "Release") and not m.params


# ---------------------------------------------------------------- argument unpacking

def argument(i: int, p: Param, checks: list) -> str:
    """The C++ expression passing slot i as p; appends guard statements to checks."""
    slot = f"params[{i}]"
    cpp = header.param_type(p).strip()
    if cpp.endswith("&"):
        # References (string objects, IID refs, dippers): the slot carries the
        # address, and a missing one must not become a null reference.
        base = cpp[:-1].strip()
        checks.append(f"if (!{slot}.val.p) return NS_ERROR_INVALID_POINTER;")
        return f"*static_cast<{base}*>({slot}.val.p)"
    if p.is_out or p.is_dipper:
        return f"static_cast<{cpp}>({slot}.val.p)"
    d = p.desc
    if d.tag in VALUE_MEMBER and not p.array:
        value = header.NUMBER_CPP[d.tag]
        if d.tag == Tag.BOOL:
            # Read as a byte: a slot filled through another member must not
            # produce an invalid bool.
            direct = f"({slot}.val.u8 != 0)"
            indirect = f"(*static_cast<const uint8_t*>({slot}.val.p) != 0)"
        else:
            direct = f"{slot}.val.{VALUE_MEMBER[d.tag]}"
            indirect = f"*static_cast<const {value}*>({slot}.val.p)"
        checks.append(f"if ({slot}.IsIndirect() && !{slot}.val.p) return NS_ERROR_INVALID_POINTER;")
        return f"static_cast<{cpp}>({slot}.IsIndirect() ? {indirect} : {direct})"
    return f"static_cast<{cpp}>({slot}.val.p)"


def call_case(iface: Interface, m: Method) -> list:
    head = f"    case {m.slot}: {{  // {m.cpp_name}"
    if is_refcount_method(iface, m):
        return [head,
                "      if (paramCount != 0) return NS_ERROR_INVALID_ARG;",
                f"      obj->{m.cpp_name}();",
                "      return NS_OK;",
                "    }"]
    reason = uncallable_reason(iface, m)
    if reason:
        return [f"    case {m.slot}:  // {m.cpp_name}: {reason}",
                "      return NS_ERROR_NOT_IMPLEMENTED;"]
    n = len(m.params)
    out = [head]
    if n:
        out.append(f"      if (paramCount != {n} || !params) return NS_ERROR_INVALID_ARG;")
    else:
        out.append("      if (paramCount != 0) return NS_ERROR_INVALID_ARG;")
    checks, args = [], []
    for i, p in enumerate(m.params):
        args.append(argument(i, p, checks))
    out += ["      " + c for c in checks]
    if args:
        out.append(f"      return obj->{m.cpp_name}(")
        out += [f"          {a}{',' if k + 1 < len(args) else ');'}" for k, a in enumerate(args)]
    else:
        out.append(f"      return obj->{m.cpp_name}();")
    out.append("    }")
    return out


def vtable_probe_lines(iface: Interface, fn: str) -> list:
    out = [f"int {fn}(uint16_t ownIndex) {{",
           "  switch (ownIndex) {"]
    for i, m in enumerate(iface.methods):
        out.append(f"    case {i}: return vemto::xpt::VirtualSlot(&{iface.name}::{m.cpp_name});")
    out += ["    default: return -1;", "  }", "}"]
    return out


def thunk_lines(iface: Interface, fn: str) -> list:
    out = [f"nsresult {fn}(nsISupports* self, uint16_t methodIndex,",
           "    [[maybe_unused]] uint32_t paramCount, [[maybe_unused]] nsXPTCVariant* params) {",
           f"  [[maybe_unused]] {iface.name}* obj = static_cast<{iface.name}*>(self);",
           "  switch (methodIndex) {"]
    for m in iface.methods:
        out += call_case(iface, m)
    out += ["    default:",
            "      return NS_ERROR_INVALID_ARG;",
            "  }",
            "}"]
    return out


# ---------------------------------------------------------------- tables

class Tables:
    """Collects the constant definitions one file needs, each once."""

    def __init__(self, scope_interfaces: dict):
        self.lines = []
        self.iids = {}              # interface name -> constant name
        self.known = scope_interfaces
        self.count = 0

    def iid_ref(self, name: str) -> str:
        """&constant of an interface's IID, or nullptr when only forward-declared."""
        iface = self.known.get(name)
        if iface is None:
            return "nullptr"
        if name not in self.iids:
            const = ident("kIID", name)
            self.iids[name] = const
            self.lines.append(f"constexpr nsIID {const} = {iid_literal(iface.uuid)};")
        return "&" + self.iids[name]

    def type_desc(self, d: TypeDesc) -> str:
        element = "nullptr"
        if d.element is not None:
            self.count += 1
            const = f"kElement{self.count}"
            self.lines.append(f"constexpr XPTTypeDescriptor {const} = {self.type_desc(d.element)};")
            element = "&" + const
        argnum = d.size_is if d.size_is is not None else (d.iid_is if d.iid_is is not None else 0)
        argnum2 = d.size_is if d.size_is is not None else 0
        name = cpp_string(d.interface) if d.interface else "nullptr"
        iid = self.iid_ref(d.interface) if d.interface else "nullptr"
        return f"{{nsXPTType(0x{type_byte(d):02x}), {argnum}, {argnum2}, {element}, {name}, {iid}}}"


def interface_tables(iface: Interface, t: Tables, filename: str) -> list:
    """Definitions for one interface; returns the lines, table constants go to t."""
    base = ident(iface.name)
    method_rows = []
    for m in iface.methods:
        if len(m.params) > MAX_PARAMS:
            raise IdlError(filename, m.line, f"method '{m.name}' has more than {MAX_PARAMS} parameters")
        params = "nullptr"
        if m.params:
            rows = [f"    {{0x{p.flags:02x}, {t.type_desc(p.desc)}}},  // {p.name}" for p in m.params]
            const = ident("kParams", base, m.slot)
            t.lines += [f"constexpr XPTParamDescriptor {const}[] = {{"] + rows + ["};"]
            params = const
        method_rows.append(f"    {{{cpp_string(m.name)}, {params}, 0x{m.flags:02x}, {len(m.params)}}},"
                           f"  // {m.slot} {m.cpp_name}")
    methods = "nullptr"
    if method_rows:
        methods = ident("kMethods", base)
        t.lines += [f"constexpr XPTMethodDescriptor {methods}[] = {{"] + method_rows + ["};"]
    count = iface.method_base + len(iface.methods)
    if count > MAX_METHODS:
        raise IdlError(filename, iface.line, f"interface '{iface.name}' has more than {MAX_METHODS} methods")
    flags = ((IFACE_SCRIPTABLE if iface.scriptable else 0) | (IFACE_FUNCTION if iface.function else 0)
             | (IFACE_BUILTINCLASS if iface.builtinclass else 0))
    parent = cpp_string(iface.parent.name) if iface.parent else "nullptr"
    parent_iid = iid_literal(iface.parent.uuid) if iface.parent else "{0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}}"
    thunk = ident("Invoke", base)
    probe = ident("VtableSlot", base)
    desc = ident("kInterface", base)
    out = [""] + thunk_lines(iface, thunk) + [""] + vtable_probe_lines(iface, probe) + [
        "",
        f"const vemto::xpt::InterfaceDescriptor {desc} = {{",
        f"    {cpp_string(iface.name)}, {iid_literal(iface.uuid)},",
        f"    {parent}, {parent_iid},",
        f"    0x{flags:02x}, {count}, {iface.method_base}, {methods}, {thunk}, {probe}}};",
        f"const vemto::xpt::InterfaceRegistration {ident('kRegistration', base)}(&{desc});",
    ]
    return out


def known_interfaces(f: IdlFile) -> dict:
    """Every fully declared interface visible to f, by name (for parameter IIDs)."""
    out = {}
    for g in [f] + f.included_files():
        for iface in g.interfaces:
            out.setdefault(iface.name, iface)
    return out


def generate(f: IdlFile) -> str:
    name = os.path.basename(f.filename)
    out = [f"/* Generated from {name} by tools/idl. Do not edit. */",
           f'#include "{header.header_name(f.filename)}"',
           '#include "xptcall.h"',
           '#include "xpt/InterfaceDescriptor.h"',
           ""]
    if not f.interfaces:
        out.append("/* No interfaces: nothing to register. */")
        return "\n".join(out) + "\n"
    t = Tables(known_interfaces(f))
    bodies = []
    for iface in f.interfaces:
        bodies += interface_tables(iface, t, f.filename)
    # The tables' names repeat from file to file (every file has its
    # kIID_nsISupports); a namespace of the file's own keeps them apart when
    # a unity build compiles several files as one.
    own = "typelib_" + re.sub(r"\W", "_", os.path.splitext(name)[0])
    out += ["namespace {", f"namespace {own} {{", ""] + t.lines + bodies + [
        "", f"}}  // namespace {own}", "}  // namespace"]
    return "\n".join(out) + "\n"
