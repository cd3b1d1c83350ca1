"""C++ header for a resolved IdlFile.

Every parameter type is rendered as text that the parameter name is appended
to directly ("char * *" + "aName", "const char * " + "aTopic"), so a type
string ends either in a space or in the '*' that binds to the name.
"""

import os
import re

from idl_model import (Builtin, Const, CppBlock, Forward, IdlFile, Include,
                       Interface, Method, Native, Param, Tag, Typedef, resolve_typedefs)

NUMBER_CPP = {
    Tag.INT8: "int8_t", Tag.INT16: "int16_t", Tag.INT32: "int32_t", Tag.INT64: "int64_t",
    Tag.UINT8: "uint8_t", Tag.UINT16: "uint16_t", Tag.UINT32: "uint32_t",
    Tag.UINT64: "uint64_t", Tag.FLOAT: "float", Tag.DOUBLE: "double",
    Tag.BOOL: "bool", Tag.CHAR: "char", Tag.WCHAR: "char16_t", Tag.VOID: "void",
}
VALUE_CPP = {
    "string": "char *", "wstring": "char16_t *", "nsIIDRef": "nsIID", "nsCIDRef": "nsCID",
    "nsIIDPtr": "nsID *", "nsIDPtr": "nsID *", "nsQIResult": "void *",
    "AString": "nsAString", "DOMString": "nsAString", "ACString": "nsACString",
    "AUTF8String": "nsACString", "jsval": "JS::Value",
}
IN_CPP = {
    "string": "const char * ", "wstring": "const char16_t * ",
    "nsIIDRef": "const nsIID & ", "nsCIDRef": "const nsCID & ",
    "nsIIDPtr": "const nsID * ", "nsIDPtr": "const nsID * ", "nsQIResult": "void * ",
    "jsval": "const JS::Value & ",
}


# ---------------------------------------------------------------- types

def value_type(t) -> str:
    """The C++ type of a value of t: array elements, notxpcom results, typedefs."""
    if isinstance(t, Typedef):
        return t.name
    if isinstance(t, (Interface, Forward)):
        return f"{t.name} *"
    if isinstance(t, Native):
        return t.cpp + " *" if t.modifier == "ptr" else t.cpp
    return NUMBER_CPP.get(t.tag) or VALUE_CPP[t.name]


def in_type(t) -> str:
    if isinstance(t, (Interface, Forward)):
        return f"{t.name} *"
    if isinstance(t, Native):
        if t.modifier == "ref":
            return f"const {t.cpp} & "
        return value_type(t) + ("" if t.modifier == "ptr" else " ")
    if isinstance(t, Builtin):
        if t.tag.is_dipper:
            return f"const {VALUE_CPP[t.name]} & "
        if t.name in IN_CPP:
            return IN_CPP[t.name]
    return value_type(t) + " "


def out_type(t, shared: bool = False) -> str:
    r = resolve_typedefs(t)
    if isinstance(r, Native) and r.modifier == "ref" or isinstance(r, Builtin) and r.tag.is_dipper:
        return f"{value_type(r)} & "
    if shared and isinstance(r, Builtin) and r.tag in (Tag.CHAR_STR, Tag.WCHAR_STR):
        return f"const {value_type(r)} *"
    return value_type(t) + " *"


def param_type(p: Param) -> str:
    if p.array:
        element = value_type(p.type)
        if p.is_out:
            return element + " * *"
        r = resolve_typedefs(p.type)
        if isinstance(r, Builtin) and r.tag in (Tag.CHAR_STR, Tag.WCHAR_STR):
            element = "const " + element
        return element + " *"
    return out_type(p.type, p.shared) if p.is_out else in_type(p.type)


# ---------------------------------------------------------------- methods

def cpp_params(m: Method) -> list:
    """[(declaration, argument name)] in C++ order: IDL params, cx, _argc, retval."""
    out = [(param_type(p) + p.cpp_name, p.cpp_name) for p in m.params if not p.retval]
    if m.implicit_jscontext:
        out.append(("JSContext* cx", "cx"))
    if m.optional_argc:
        out.append(("uint8_t _argc", "_argc"))
    out += [(param_type(p) + p.cpp_name, p.cpp_name) for p in m.params if p.retval]
    return out


def signature(m: Method) -> str:
    if m.notxpcom:
        result = value_type(m.return_type)
        # A comma (std::map<K, V>) would split the macro argument, and NS_IMETHOD_(T)
        # means "virtual T" anyway.
        plain = m.nostdcall or "," in result
        prefix = f"virtual {result}" if plain else f"NS_IMETHOD_({result})"
    else:
        prefix = "virtual nsresult" if m.nostdcall else "NS_IMETHOD"
    if m.must_use:
        prefix = "[[nodiscard]] " + prefix
    params = ", ".join(d for d, _ in cpp_params(m)) or "void"
    return f"{prefix} {m.cpp_name}({params})"


def forward_call(m: Method) -> str:
    args = ", ".join(a for _, a in cpp_params(m))
    return f"{{ return _to {m.cpp_name}({args}); }}"


# ---------------------------------------------------------------- interfaces

def iid_macro(name: str) -> str:
    if name.startswith("nsI"):
        return "NS_" + name[2:].upper() + "_IID"
    return name.upper() + "_IID"


def const_line(c: Const) -> str:
    r = resolve_typedefs(c.type)
    unsigned = Tag.UINT8 <= r.tag <= Tag.UINT64
    if r.tag == Tag.INT64 and c.value == -2**63:
        value = "(-9223372036854775807LL - 1)"   # the literal 9223372036854775808 does not exist
    else:
        value = f"{c.value}{'U' if unsigned else ''}"
    return f"  static constexpr {NUMBER_CPP[r.tag]} {c.name} = {value};"


def macro(head: str, lines: list) -> list:
    if not lines:
        return [head]
    body = [f"  {line} \\" for line in lines]
    body[-1] = body[-1][:-2]
    return [head + " \\"] + body


def interface_lines(iface: Interface) -> list:
    iid = iid_macro(iface.name)
    u = iface.uuid
    base = f" : public {iface.parent.name}" if iface.parent else ""
    out = [
        f"/* starting interface: {iface.name} */",
        f'#define {iid}_STR "{u}"',
        f"#define {iid} \\",
        f"  {{0x{u.m0:08x}, 0x{u.m1:04x}, 0x{u.m2:04x}, \\",
        "    { " + ", ".join(f"0x{b:02x}" for b in u.m3) + " }}",
        "",
        f"class NS_NO_VTABLE {iface.name}{base} {{",
        " public:",
        f"  NS_DECLARE_STATIC_IID_ACCESSOR({iid})",
    ]
    prev = None
    for member in iface.members:
        kind = {Const: "const", CppBlock: "cpp"}.get(type(member), "method")
        if kind != prev or kind == "cpp":
            out.append("")
        prev = kind
        if isinstance(member, Const):
            out.append(const_line(member))
        elif isinstance(member, CppBlock):
            out.extend(member.text.splitlines())
        else:
            methods = [member] if isinstance(member, Method) else [member.getter, member.setter]
            for m in filter(None, methods):
                out.append(f"  /* slot {m.slot}: {m.decl} */")
                out.append(f"  {signature(m)} = 0;")
    name = iface.name.upper()
    out += [
        "};",
        "",
        f"NS_DEFINE_STATIC_IID_ACCESSOR({iface.name}, {iid})",
        "",
        "/* Use this macro when declaring classes that implement this interface. */",
    ]
    out += macro(f"#define NS_DECL_{name}", [f"{signature(m)} override;" for m in iface.methods])
    out += ["", "/* Use this macro to forward every method of this interface to another object. */"]
    out += macro(f"#define NS_FORWARD_{name}(_to)",
                 [f"{signature(m)} override {forward_call(m)}" for m in iface.methods])
    return out


def used_interfaces(iface: Interface) -> list:
    """Interface names the declarations of iface mention, in first-use order."""
    names = []
    for m in iface.methods:
        for t in [m.return_type] + [p.type for p in m.params]:
            r = resolve_typedefs(t)
            if isinstance(r, (Interface, Forward)) and r.name not in names:
                names.append(r.name)
    return names


def needs_js(iface: Interface) -> bool:
    for m in iface.methods:
        types = [m.return_type] + [p.type for p in m.params]
        if m.implicit_jscontext or any(getattr(resolve_typedefs(t), "tag", None) == Tag.JSVAL
                                       for t in types):
            return True
    return False


# ---------------------------------------------------------------- file

def header_name(idl_name: str) -> str:
    return os.path.splitext(os.path.basename(idl_name))[0] + ".h"


def production_lines(p) -> tuple:
    """(group kind, lines); consecutive includes, forwards and typedefs stay together."""
    if isinstance(p, Include):
        return "include", [f'#include "{header_name(p.name)}"']
    if isinstance(p, Forward):
        return "forward", [f"class {p.name}; /* forward declaration */"]
    if isinstance(p, Typedef):
        return "typedef", [f"typedef {value_type(p.target)} {p.name};"]
    if isinstance(p, CppBlock):
        return "cpp", p.text.splitlines()
    if isinstance(p, Interface):
        return "interface", interface_lines(p)
    return None, []   # natives name existing C++ types and emit nothing


def generate(f: IdlFile) -> str:
    stem = os.path.splitext(os.path.basename(f.filename))[0]
    guard = "GEN_" + re.sub(r"\W", "_", stem) + "_h"
    out = [f"/* Generated from {os.path.basename(f.filename)} by tools/idl. Do not edit. */",
           f"#ifndef {guard}", f"#define {guard}", ""]
    if not f.includes:
        out += ['#include "nscore.h"', '#include "nsID.h"', ""]
    prev, js_declared = None, False
    # Interfaces of this file used before their definition or forward declaration
    # still need a C++ declaration; those of included files come with their headers.
    local = {p.name for p in f.productions if isinstance(p, (Interface, Forward))}
    declared = set()
    for p in f.productions:
        kind, lines = production_lines(p)
        if kind is None:
            continue
        if kind in ("forward", "interface"):
            declared.add(p.name)
        if kind == "interface":
            missing = [n for n in used_interfaces(p) if n in local and n not in declared]
            if missing:
                if prev is not None:
                    out.append("")
                out += [f"class {n}; /* forward declaration */" for n in missing]
                declared.update(missing)
                prev = "forward"
        if kind == "interface" and not js_declared and needs_js(p):
            if prev is not None:
                out.append("")
            out += ["namespace JS { class Value; }", "struct JSContext;"]
            js_declared, prev = True, "js"
        if prev is not None and (kind != prev or kind in ("cpp", "interface")):
            out.append("")
        out += lines
        prev = kind
    if prev is not None:
        out.append("")
    out.append(f"#endif /* {guard} */")
    return "\n".join(out) + "\n"
