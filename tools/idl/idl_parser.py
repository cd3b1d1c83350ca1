"""Syntax of one IDL file: tokens to model objects with unresolved type names.

Names are looked up afterwards (idl_resolve), once every included file has
been read, so that declarations may appear in any order within a file.
"""

import operator
import re
from typing import Callable, NamedTuple

from idl_lexer import Lexer, Token
from idl_model import (Attribute, Const, CppBlock, Forward, IdlError, IdlFile,
                       Include, Interface, Method, Native, Param, Typedef, Uuid)


class TypeName(NamedTuple):
    """A type as written; idl_resolve replaces it with the declaration it names."""
    name: str
    line: int


# attribute name -> whether it takes an argument
INTERFACE_ATTRS = {"scriptable": False, "uuid": True, "function": False,
                   "builtinclass": False, "deprecated": False, "noscript": False}
METHOD_ATTRS = {"noscript": False, "notxpcom": False, "nostdcall": False,
                "hidden": False, "implicit_jscontext": False, "optional_argc": False,
                "binaryname": True, "deprecated": False, "must_use": False}
ATTRIBUTE_ATTRS = {k: v for k, v in METHOD_ATTRS.items() if k != "optional_argc"}
PARAM_ATTRS = {"retval": False, "array": False, "size_is": True, "iid_is": True,
               "optional": False, "shared": False, "const": False}
NATIVE_ATTRS = {"ref": False, "ptr": False}

_BINARY = {"|": operator.or_, "^": operator.xor, "&": operator.and_,
           "<<": operator.lshift, ">>": operator.rshift,
           "+": operator.add, "-": operator.sub, "*": operator.mul}
_IDENT = re.compile(r"[A-Za-z_][A-Za-z0-9_]*$")


def format_attrs(attrs) -> str:
    """`[a, b(c)] ` for a declaration comment; empty without attributes."""
    if not attrs:
        return ""
    return "[" + ", ".join(n if a is None else f"{n}({a})" for n, a in attrs) + "] "


class Parser:
    def __init__(self, text: str, filename: str,
                 load_include: Callable[[str, int], IdlFile]):
        self.lex = Lexer(text, filename)
        self.filename = filename
        self.load_include = load_include
        self._peeked = None

    # ------------------------------------------------------------ tokens

    def error(self, line: int, message: str) -> IdlError:
        return IdlError(self.filename, line, message)

    def peek(self) -> Token:
        if self._peeked is None:
            self._peeked = self.lex.next()
        return self._peeked

    def next(self) -> Token:
        tok = self.peek()
        self._peeked = None
        return tok

    def at(self, value: str) -> bool:
        tok = self.peek()
        return tok.kind in ("op", "ident") and tok.value == value

    def accept(self, value: str) -> bool:
        if self.at(value):
            self.next()
            return True
        return False

    def expect(self, value: str) -> Token:
        tok = self.next()
        if tok.kind not in ("op", "ident") or tok.value != value:
            raise self.error(tok.line, f"expected '{value}', found {describe(tok)}")
        return tok

    def ident(self, what: str = "a name") -> Token:
        tok = self.next()
        if tok.kind != "ident":
            raise self.error(tok.line, f"expected {what}, found {describe(tok)}")
        return tok

    def raw_parens(self) -> str:
        """'(' raw text ')' -- for text that is not IDL tokens."""
        self.expect("(")
        return self.lex.read_raw_parens().strip()

    # ------------------------------------------------------------ file

    def parse(self) -> IdlFile:
        f = IdlFile(self.filename)
        while self.peek().kind != "eof":
            tok = self.peek()
            if tok.kind == "include":
                self.next()
                inc = Include(tok.value, tok.line)
                inc.file = self.load_include(tok.value, tok.line)
                f.productions.append(inc)
            elif tok.kind == "cpp":
                self.next()
                f.productions.append(CppBlock(tok.value, tok.line))
            elif self.accept(";"):
                pass
            else:
                f.productions.append(self.declaration())
        return f

    def declaration(self):
        attrs = self.attributes()
        tok = self.ident("a declaration")
        if tok.value == "interface":
            return self.interface(attrs)
        if tok.value == "native":
            return self.native(attrs)
        if tok.value == "typedef":
            self.no_attrs(attrs, "typedef")
            target = self.type()
            name = self.ident()
            self.expect(";")
            return Typedef(name.value, target.name, target, self.filename, name.line)
        raise self.error(tok.line, f"unexpected '{tok.value}' at top level")

    def attributes(self) -> list:
        """`[name, name(arg), ...]` -> [(name, arg or None, line)]."""
        out = []
        if not self.accept("["):
            return out
        while True:
            tok = self.ident("an attribute name")
            arg = self.raw_parens() if self.at("(") else None
            out.append((tok.value, arg, tok.line))
            if self.accept("]"):
                return out
            self.expect(",")

    def check_attrs(self, attrs: list, allowed: dict, what: str) -> dict:
        seen = {}
        for name, arg, line in attrs:
            if name not in allowed:
                raise self.error(line, f"unknown attribute '{name}' on {what}")
            if name in seen:
                raise self.error(line, f"duplicate attribute '{name}'")
            if allowed[name] and not arg:
                raise self.error(line, f"attribute '{name}' needs an argument")
            if not allowed[name] and arg is not None:
                raise self.error(line, f"attribute '{name}' takes no argument")
            if name in ("binaryname", "size_is", "iid_is") and not _IDENT.match(arg):
                raise self.error(line, f"'{name}' needs a name, not '{arg}'")
            seen[name] = arg
        return seen

    def no_attrs(self, attrs: list, what: str):
        if attrs:
            raise self.error(attrs[0][2], f"unknown attribute '{attrs[0][0]}' on {what}")

    def native(self, attrs: list) -> Native:
        a = self.check_attrs(attrs, NATIVE_ATTRS, "native")
        if len(a) > 1:
            raise self.error(attrs[0][2], "a native cannot be both [ref] and [ptr]")
        name = self.ident()
        cpp = self.raw_parens()
        if not cpp:
            raise self.error(name.line, f"native '{name.value}' needs a C++ type")
        self.expect(";")
        return Native(name.value, cpp, next(iter(a), None), self.filename, name.line)

    # ------------------------------------------------------------ interfaces

    def interface(self, attrs: list):
        name = self.ident("an interface name")
        if self.accept(";"):
            return Forward(name.value, self.filename, name.line)
        a = self.check_attrs(attrs, INTERFACE_ATTRS, "interface")
        parent = None
        if self.accept(":"):
            parent = self.ident("a parent interface").value
        elif name.value != "nsISupports":
            raise self.error(name.line, f"interface '{name.value}' must name a parent interface")
        if "uuid" not in a:
            raise self.error(name.line, f"interface '{name.value}' has no uuid")
        try:
            uuid = Uuid.parse(a["uuid"])
        except ValueError:
            line = next(ln for n, _, ln in attrs if n == "uuid")
            raise self.error(line, f"malformed uuid '{a['uuid']}'") from None
        iface = Interface(name.value, uuid, parent, self.filename, name.line,
                          attrs=[(n, v) for n, v, _ in attrs])
        for flag in ("scriptable", "function", "builtinclass", "deprecated", "noscript"):
            setattr(iface, flag, flag in a)
        self.expect("{")
        consts = {}
        while not self.accept("}"):
            tok = self.peek()
            if tok.kind == "cpp":
                self.next()
                iface.members.append(CppBlock(tok.value, tok.line))
            elif self.accept(";"):
                pass
            elif self.at("const"):
                c = self.const(consts)
                consts[c.name] = c.value
                iface.members.append(c)
            else:
                iface.members.append(self.member())
        self.expect(";")
        return iface

    def member(self):
        attrs = self.attributes()
        written = [(n, v) for n, v, _ in attrs]
        readonly = self.accept("readonly")
        if readonly or self.at("attribute"):
            self.expect("attribute")
            self.check_attrs(attrs, ATTRIBUTE_ATTRS, "attribute")
            t = self.type()
            name = self.ident("an attribute name")
            self.expect(";")
            attr = Attribute(name.value, t, readonly, name.line, written)
            attr.decl = (f"{format_attrs(written)}{'readonly ' if readonly else ''}"
                         f"attribute {t.name} {name.value};")
            return attr
        a = self.check_attrs(attrs, METHOD_ATTRS, "method")
        ret = self.type()
        name = self.ident("a method name")
        self.expect("(")
        params = []
        if not self.accept(")"):
            while True:
                params.append(self.param())
                if self.accept(")"):
                    break
                self.expect(",")
        raises = ""
        if self.accept("raises"):
            raises = f" raises({self.raw_parens()})"
        self.expect(";")
        m = Method(name.value, a.get("binaryname") or upper_first(name.value),
                   params, ret, name.line, attrs=written)
        for flag in ("notxpcom", "noscript", "hidden", "nostdcall", "implicit_jscontext",
                     "optional_argc", "deprecated", "must_use"):
            setattr(m, flag, flag in a)
        m.decl = (f"{format_attrs(written)}{ret.name} {name.value}("
                  + ", ".join(param_decl(p) for p in params) + f"){raises};")
        return m

    def param(self) -> Param:
        attrs = self.attributes()
        a = self.check_attrs(attrs, PARAM_ATTRS, "parameter")
        tok = self.ident("'in', 'out' or 'inout'")
        if tok.value not in ("in", "out", "inout"):
            raise self.error(tok.line, f"expected 'in', 'out' or 'inout', found '{tok.value}'")
        t = self.type()
        name = self.ident("a parameter name")
        p = Param(name.value, "a" + upper_first(name.value), tok.value, t, name.line,
                  attrs=[(n, v) for n, v, _ in attrs])
        for flag in ("retval", "shared", "optional", "const", "array"):
            setattr(p, flag, flag in a)
        p.size_is, p.iid_is = a.get("size_is"), a.get("iid_is")
        return p

    def type(self) -> TypeName:
        tok = self.ident("a type")
        words = [tok.value]
        if tok.value == "unsigned":
            second = self.ident("'short' or 'long'")
            if second.value not in ("short", "long"):
                raise self.error(second.line, "expected 'short' or 'long' after 'unsigned'")
            words.append(second.value)
        if words[-1] == "long" and self.at("long"):
            words.append(self.next().value)
        return TypeName(" ".join(words), tok.line)

    # ------------------------------------------------------------ constants

    def const(self, earlier: dict) -> Const:
        self.expect("const")
        t = self.type()
        name = self.ident("a constant name")
        self.expect("=")
        value = ConstExpr(self, earlier).parse()
        self.expect(";")
        return Const(name.value, t, value, name.line)


class ConstExpr:
    """Integer expressions with C precedence: | ^ & << >> + - * / % and unary - ~."""

    LEVELS = [("|",), ("^",), ("&",), ("<<", ">>"), ("+", "-"), ("*", "/", "%")]

    def __init__(self, parser: Parser, names: dict):
        self.p = parser
        self.names = names

    def parse(self) -> int:
        return self.binary(0)

    def binary(self, level: int) -> int:
        if level == len(self.LEVELS):
            return self.unary()
        value = self.binary(level + 1)
        while self.p.peek().kind == "op" and self.p.peek().value in self.LEVELS[level]:
            op = self.p.next()
            rhs = self.binary(level + 1)
            value = self.apply(op, value, rhs)
        return value

    def apply(self, op: Token, a: int, b: int) -> int:
        if op.value in ("/", "%") and b == 0:
            raise self.p.error(op.line, "division by zero in constant")
        if op.value in ("<<", ">>") and not 0 <= b < 64:
            raise self.p.error(op.line, f"shift count {b} out of range")
        if op.value == "/":
            q = abs(a) // abs(b)
            return q if (a < 0) == (b < 0) else -q
        if op.value == "%":
            return a - b * self.apply(Token("op", "/", op.line), a, b)
        return _BINARY[op.value](a, b)

    def unary(self) -> int:
        tok = self.p.next()
        if tok.kind == "op" and tok.value in ("-", "~", "+"):
            v = self.unary()
            return {"-": -v, "~": ~v, "+": v}[tok.value]
        if tok.kind == "number":
            return tok.value
        if tok.kind == "ident":
            if tok.value not in self.names:
                raise self.p.error(tok.line, f"unknown constant '{tok.value}'")
            return self.names[tok.value]
        if tok.kind == "op" and tok.value == "(":
            v = self.parse()
            self.p.expect(")")
            return v
        raise self.p.error(tok.line, f"expected a constant expression, found {describe(tok)}")


def upper_first(name: str) -> str:
    return name[:1].upper() + name[1:]


def param_decl(p: Param) -> str:
    return f"{format_attrs(p.attrs)}{p.direction} {p.type.name} {p.name}"


def describe(tok: Token) -> str:
    if tok.kind == "eof":
        return "end of file"
    if tok.kind == "include":
        return "#include"
    if tok.kind == "cpp":
        return "%{C++ block"
    return f"'{tok.value}'"
