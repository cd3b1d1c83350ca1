"""The parsed and resolved form of an IDL file.

Every emitter (C++ headers now, type information and invoke thunks later)
works from these classes only, never from the source text.  The parser fills
in every field, including the resolved ones (Interface.parent, Param.desc,
Method.slot), so an emitter never has to look anything up by name.
"""

from __future__ import annotations

import enum
import re
from dataclasses import dataclass, field
from typing import Optional, Union


class IdlError(Exception):
    """An error in the input, reported as FILE:LINE: error: message."""

    def __init__(self, filename: str, line: int, message: str):
        super().__init__(f"{filename}:{line}: error: {message}")
        self.filename = filename
        self.line = line
        self.message = message


class Tag(enum.IntEnum):
    """Type tags as the run-time type information records them."""
    INT8 = 0
    INT16 = 1
    INT32 = 2
    INT64 = 3
    UINT8 = 4
    UINT16 = 5
    UINT32 = 6
    UINT64 = 7
    FLOAT = 8
    DOUBLE = 9
    BOOL = 10
    CHAR = 11
    WCHAR = 12
    VOID = 13
    NSID = 14
    DOMSTRING = 15
    CHAR_STR = 16          # char*
    WCHAR_STR = 17         # char16_t*
    INTERFACE = 18
    INTERFACE_IS = 19
    ARRAY = 20
    STRING_SIZE_IS = 21
    WSTRING_SIZE_IS = 22
    AUTF8STRING = 23
    ACSTRING = 24
    ASTRING = 25
    JSVAL = 26

    @property
    def is_integer(self) -> bool:
        return self <= Tag.UINT64

    @property
    def is_dipper(self) -> bool:
        """String objects: an out parameter is passed in as a reference."""
        return self in (Tag.DOMSTRING, Tag.AUTF8STRING, Tag.ACSTRING, Tag.ASTRING)


@dataclass
class TypeDesc:
    """How one value travels through a call, independent of C++ spelling."""
    tag: Tag
    is_pointer: bool = False
    is_reference: bool = False
    interface: Optional[str] = None      # Tag.INTERFACE: the interface name
    iid_is: Optional[int] = None         # Tag.INTERFACE_IS: index of the IID parameter
    size_is: Optional[int] = None        # ARRAY / *_SIZE_IS: index of the length parameter
    element: Optional["TypeDesc"] = None  # ARRAY: the element type


# ---------------------------------------------------------------- types

@dataclass(eq=False)
class Builtin:
    """A type the language knows without a declaration ('unsigned long', 'AString')."""
    name: str
    tag: Tag


@dataclass(eq=False)
class Native:
    """`[ref|ptr] native NAME(C++ text);` -- an opaque C++ type."""
    name: str
    cpp: str                       # the C++ text inside the parentheses, verbatim
    modifier: Optional[str]        # None, "ref" or "ptr"
    filename: str = ""
    line: int = 0

    @property
    def is_nsid(self) -> bool:
        """A ref/ptr to an nsID is representable as Tag.NSID."""
        return self.modifier is not None and self.cpp.strip() in ("nsID", "nsIID", "nsCID")


@dataclass(eq=False)
class Typedef:
    """`typedef TYPE NAME;`"""
    name: str
    target_name: str
    target: Optional["Type"] = None
    filename: str = ""
    line: int = 0


@dataclass(eq=False)
class Forward:
    """`interface NAME;`"""
    name: str
    filename: str = ""
    line: int = 0


Type = Union[Builtin, Native, Typedef, Forward, "Interface"]


def resolve_typedefs(t: "Type") -> "Type":
    while isinstance(t, Typedef):
        t = t.target
    return t


def is_interface_type(t: "Type") -> bool:
    return isinstance(resolve_typedefs(t), (Forward, Interface))


# ---------------------------------------------------------------- members

PARAM_IN = 0x80
PARAM_OUT = 0x40
PARAM_RETVAL = 0x20
PARAM_SHARED = 0x10
PARAM_DIPPER = 0x08
PARAM_OPTIONAL = 0x04

METHOD_GETTER = 0x80
METHOD_SETTER = 0x40
METHOD_NOTXPCOM = 0x20
METHOD_HIDDEN = 0x08


@dataclass(eq=False)
class Param:
    name: str                      # IDL name
    cpp_name: str                  # aName, or _retval
    direction: str                 # "in", "out" or "inout"
    type: "Type"
    line: int = 0
    retval: bool = False
    shared: bool = False
    optional: bool = False
    const: bool = False
    array: bool = False
    size_is: Optional[str] = None  # IDL name of the length parameter
    iid_is: Optional[str] = None   # IDL name of the IID parameter
    attrs: list = field(default_factory=list)   # [(name, arg or None)] as written
    desc: Optional[TypeDesc] = None

    @property
    def is_dipper(self) -> bool:
        return self.direction == "out" and self.desc is not None and self.desc.tag.is_dipper

    @property
    def is_out(self) -> bool:
        return self.direction in ("out", "inout")

    @property
    def flags(self) -> int:
        f = 0
        if self.is_dipper:
            f |= PARAM_IN | PARAM_DIPPER
        else:
            if self.direction in ("in", "inout"):
                f |= PARAM_IN
            if self.direction in ("out", "inout"):
                f |= PARAM_OUT
        if self.retval:
            f |= PARAM_RETVAL
        if self.shared:
            f |= PARAM_SHARED
        if self.optional:
            f |= PARAM_OPTIONAL
        return f


@dataclass(eq=False)
class Method:
    """One vtable slot: a declared method, or an attribute's getter or setter."""
    name: str                      # IDL name (for accessors: the attribute's name)
    cpp_name: str                  # C++ name: UpperCamel, Get/Set prefix, or binaryname
    params: list                   # [Param], the retval (if any) last
    return_type: "Type"            # as declared; only notxpcom methods return it directly
    line: int = 0
    slot: int = -1                 # absolute vtable slot, nsISupports methods are 0..2
    getter: bool = False
    setter: bool = False
    notxpcom: bool = False
    noscript: bool = False
    hidden: bool = False
    nostdcall: bool = False
    implicit_jscontext: bool = False
    optional_argc: bool = False
    deprecated: bool = False
    must_use: bool = False
    attrs: list = field(default_factory=list)   # [(name, arg or None)] as written
    decl: str = ""                 # the IDL declaration on one line
    result: Optional[TypeDesc] = None   # notxpcom: the type returned directly

    @property
    def flags(self) -> int:
        f = 0
        if self.getter:
            f |= METHOD_GETTER
        if self.setter:
            f |= METHOD_SETTER
        if self.notxpcom:
            f |= METHOD_NOTXPCOM
        if self.hidden or self.noscript:
            f |= METHOD_HIDDEN
        return f

    @property
    def retval(self) -> Optional[Param]:
        return self.params[-1] if self.params and self.params[-1].retval else None


@dataclass(eq=False)
class Attribute:
    """`[attrs] readonly? attribute TYPE NAME;` -- lowered to getter (+ setter)."""
    name: str
    type: "Type"
    readonly: bool
    line: int = 0
    attrs: list = field(default_factory=list)
    decl: str = ""
    getter: Optional[Method] = None
    setter: Optional[Method] = None


@dataclass(eq=False)
class Const:
    name: str
    type: "Type"                   # resolves to an integer Builtin
    value: int
    line: int = 0


@dataclass(eq=False)
class CppBlock:
    """`%{C++ ... %}`: text copied into the header where it appears."""
    text: str
    line: int = 0


_UUID = re.compile(r"[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$")


@dataclass
class Uuid:
    m0: int                        # uint32
    m1: int                        # uint16
    m2: int                        # uint16
    m3: tuple                      # 8 bytes

    @classmethod
    def parse(cls, text: str) -> "Uuid":
        """Parses 8-4-4-4-12 hex; raises ValueError if malformed."""
        text = text.strip()
        if not _UUID.match(text):
            raise ValueError(text)
        parts = text.split("-")
        tail = bytes.fromhex(parts[3] + parts[4])
        return cls(int(parts[0], 16), int(parts[1], 16), int(parts[2], 16), tuple(tail))

    def __str__(self) -> str:
        b = self.m3
        return "%08x-%04x-%04x-%02x%02x-%s" % (
            self.m0, self.m1, self.m2, b[0], b[1], "".join("%02x" % x for x in b[2:]))


@dataclass(eq=False)
class Interface:
    name: str
    uuid: Uuid
    parent_name: Optional[str]
    filename: str = ""
    line: int = 0
    parent: Optional["Interface"] = None
    scriptable: bool = False
    function: bool = False
    builtinclass: bool = False
    deprecated: bool = False
    noscript: bool = False
    attrs: list = field(default_factory=list)
    members: list = field(default_factory=list)  # Const/Attribute/Method/CppBlock, source order
    consts: list = field(default_factory=list)   # [Const]
    methods: list = field(default_factory=list)  # [Method] declared here, in slot order

    @property
    def method_base(self) -> int:
        """Absolute slot of this interface's first own method."""
        if self.parent is None:
            return 0
        return self.parent.method_base + len(self.parent.methods)

    @property
    def all_methods(self) -> list:
        """Every slot from nsISupports down, in slot order."""
        inherited = self.parent.all_methods if self.parent else []
        return inherited + self.methods

    def ancestors(self) -> list:
        """This interface's parents, nearest first."""
        out, p = [], self.parent
        while p is not None:
            out.append(p)
            p = p.parent
        return out


@dataclass(eq=False)
class Include:
    name: str                      # as written: "nsIFoo.idl"
    line: int = 0
    file: Optional["IdlFile"] = None


@dataclass(eq=False)
class IdlFile:
    filename: str                  # path the file was read from
    productions: list = field(default_factory=list)  # Include/CppBlock/Typedef/Native/Forward/Interface

    @property
    def interfaces(self) -> list:
        return [p for p in self.productions if isinstance(p, Interface)]

    @property
    def includes(self) -> list:
        return [p for p in self.productions if isinstance(p, Include)]

    def included_files(self) -> list:
        """Every file read through #include, transitively, each once, in read order."""
        seen, out = set(), []

        def walk(f):
            for inc in f.includes:
                if inc.file is not None and id(inc.file) not in seen:
                    seen.add(id(inc.file))
                    out.append(inc.file)
                    walk(inc.file)
        walk(self)
        return out
