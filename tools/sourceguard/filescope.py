"""What a source file declares at file scope that a batched (unity) build
carries into the files compiled after it in the same translation unit:

- names of internal linkage: whatever an unnamed namespace declares, and
  `static` or `const`/`constexpr` objects and `static` functions at
  namespace scope;
- the enumerators of an unscoped enumeration declared there;
- using-declarations and using-directives at namespace scope;
- macros the file defines and does not undefine.

In a file of its own each of these ends with the file. In a batch a later
file sees them: a helper of the same name with other parameters becomes an
overload the later file may call instead of its own, and a using-directive
or a macro changes what its names mean. The reading is lexical; it needs
code without comments and literals (sourcetext.code_of)."""
import re

_TOKEN = re.compile(r"[A-Za-z_]\w*|::|->|\.\.\.|[{}()\[\];=<>,:.&*~]|\S")
_KEYWORDS = frozenset("""
alignas alignof asm auto bool break case catch char char8_t char16_t char32_t
class const consteval constexpr constinit const_cast continue co_await
co_return co_yield decltype default delete do double dynamic_cast else enum
explicit export extern false final float for friend goto if inline int long
mutable namespace new noexcept nullptr operator override private protected
public register reinterpret_cast requires return short signed sizeof static
static_assert static_cast struct switch template this thread_local throw true
try typedef typeid typename union unsigned using virtual void volatile
wchar_t while""".split())


def _directives(code):
    """The code with preprocessor lines blanked (line breaks kept), and the
    macro names defined and undefined by them."""
    defined, undefined, out = [], set(), []
    lines = code.split("\n")
    i = 0
    while i < len(lines):
        line = lines[i]
        if re.match(r"\s*#", line):
            text = line
            while text.endswith("\\") and i + 1 < len(lines):
                out.append("")
                i += 1
                text = text[:-1] + " " + lines[i]
            m = re.match(r"\s*#\s*define\s+(\w+)", text)
            if m:
                defined.append((m.group(1), len(out) + 1))
            m = re.match(r"\s*#\s*undef\s+(\w+)", text)
            if m:
                undefined.add(m.group(1))
            out.append("")
        else:
            out.append(line)
        i += 1
    return "\n".join(out), [(n, line) for n, line in defined if n not in undefined]


def _tokens(code):
    result, line, last = [], 1, 0
    for m in _TOKEN.finditer(code):
        line += code.count("\n", last, m.start())
        last = m.start()
        result.append((m.group(), line))
    return result


class Scope:
    def __init__(self, kind, name=None):
        self.kind = kind  # "namespace", "unnamed", "linkage", "type", "enum", "other"
        self.name = name
        self.closes = 1  # scopes its "}" ends: "namespace a::b {" opens two


def _skip_angles(toks, i):
    """The index past the template argument list whose "<" is at i."""
    depth = 0
    while i < len(toks):
        t = toks[i][0]
        if t == "<":
            depth += 1
        elif t == ">":
            depth -= 1
            if depth == 0:
                return i + 1
        elif t in (";", "{", "}"):
            return i
        i += 1
    return i


def _declared_name(stmt):
    """The name a namespace-scope declaration introduces, or None (a
    qualified name defines something declared elsewhere)."""
    toks = [t for t, _ in stmt]
    i = 0
    while i < len(toks) and toks[i] == "template":
        i = _skip_angles(stmt, i + 1)
    toks = toks[i:]
    if not toks:
        return None
    # The declarator ends at the first "(", "=", "{", "[" or "," outside
    # angle brackets; its name is the identifier just before it.
    if "operator" in toks:
        # An operator's name is its symbol (or type) up to its parameters;
        # "operator()" has one pair of brackets more.
        j = toks.index("operator") + 1
        end = j + 2 if toks[j:j + 2] == ["(", ")"] else toks.index("(", j) if "(" in toks[j:] else len(toks)
        if j >= 2 and toks[j - 2] == "::":
            return None
        return "operator" + "".join(toks[j:end])
    depth = 0
    for j, t in enumerate(toks):
        if t == "<":
            depth += 1
        elif t == ">" and depth:
            depth -= 1
        elif depth == 0 and t in ("(", "=", "{", "[", ",", ";", ":"):
            if t == ":" and not any(k in toks[:j] for k in ("struct", "class", "union", "enum")):
                continue
            return _name_before(toks, j)
    return _name_before(toks, len(toks))


def _without_macro_calls(stmt):
    """The statement without the macro invocations that open it (a name in
    capitals and its arguments: NS_IMPL_ISUPPORTS(...) ends without ";")."""
    while len(stmt) > 1 and re.match(r"[A-Z][A-Z0-9_]*$", stmt[0][0]) and stmt[1][0] == "(":
        depth, j = 0, 1
        while j < len(stmt):
            depth += {"(": 1, ")": -1}.get(stmt[j][0], 0)
            j += 1
            if depth == 0:
                break
        stmt = stmt[j:]
    return stmt


def _name_before(toks, j):
    if j == 0:
        return None
    name = toks[j - 1]
    if name in ("final",) and j >= 2:
        name, j = toks[j - 2], j - 1
    if not re.match(r"[A-Za-z_]\w*$", name) or name in _KEYWORDS:
        return None
    if j >= 2 and toks[j - 2] in ("::", "operator", "~"):
        return None
    return name


def file_scope(code):
    """What the file declares at file scope that reaches past its end in a
    batch, and what it names. A dict of:
    - "names": name -> (first line, the namespaces it is seen in);
    - "using": text -> (line, the namespaces it is made in);
    - "macros": name -> line;
    - "uses": identifier -> {namespaces it is named in -> first line}; a
      member named after "." or "->" is left out, and a qualified name's
      namespaces are its qualifier's, after a "::";
    - "aliases": name -> the text of the alias declaration that names it
      (two files may declare one alias alike)."""
    code, macros = _directives(code)
    toks = _tokens(code)
    names, using, uses, aliases = {}, {}, {}, {}
    stack = []  # Scope per open brace
    stmt = []   # tokens of the namespace-scope statement being read

    def at_namespace_scope():
        return all(s.kind in ("namespace", "unnamed", "linkage") for s in stack)

    def in_unnamed():
        return any(s.kind == "unnamed" for s in stack)

    def visible_path():
        # An unnamed namespace's members are seen from its parent.
        return tuple(s.name for s in stack if s.kind == "namespace")

    def finish(statement, has_body):
        statement = _without_macro_calls(statement)
        words = [t for t, _ in statement]
        if not words:
            return
        line = statement[0][1]
        if words[0] == "using":
            if len(words) > 1 and words[1] == "namespace":
                using.setdefault(" ".join(words), (line, visible_path()))
            elif "=" in words:
                if in_unnamed():
                    names.setdefault(words[1], (line, visible_path()))
                aliases[words[1]] = " ".join(words)
            else:
                using.setdefault(" ".join(words), (line, visible_path()))
            return
        if words[0] in ("static_assert", "friend", "extern") and not in_unnamed():
            return
        if words[0] == "typedef":
            if in_unnamed():
                names.setdefault(words[-1], (line, visible_path()))
            aliases[words[-1]] = " ".join(words)
            return
        if words[0] == "namespace" and "=" in words:
            names.setdefault(words[1], (line, visible_path()))
            aliases[words[1]] = " ".join(words)
            return
        name = _declared_name(statement)
        if name is None:
            return
        is_function = "(" in words and "=" not in words[:words.index("(")]
        is_type = any(k in words for k in ("struct", "class", "union", "enum")) and not is_function
        internal = in_unnamed()
        if not internal and not is_type:
            if "static" in words:
                internal = True
            elif not is_function and ("const" in words or "constexpr" in words) \
                    and "extern" not in words and "inline" not in words:
                internal = True
        if internal and not (is_type and not has_body and words[-1] == name):
            names.setdefault(name, (line, visible_path()))

    i = 0
    enum_body = None
    prev = None
    naming_namespace = False
    while i < len(toks):
        tok, line = toks[i]
        if tok == "namespace":
            naming_namespace = True  # the names up to "{" are no uses
        elif tok in ("{", ";", "="):
            naming_namespace = False
        if re.match(r"[A-Za-z_]\w*$", tok) and prev not in (".", "->") and not naming_namespace:
            if prev == "::":
                # A qualified name: looked up in the namespace its
                # qualifier names, marked with a leading "::".
                qualifier, j = [], i - 1
                while j >= 1 and toks[j][0] == "::" and re.match(r"[A-Za-z_]\w*$", toks[j - 1][0]):
                    qualifier.insert(0, toks[j - 1][0])
                    j -= 2
                where = ("::",) + tuple(qualifier)
            else:
                where = tuple(s.name for s in stack if s.kind == "namespace")
            uses.setdefault(tok, {}).setdefault(where, line)
        prev = tok
        if tok == "{":
            words = [t for t, _ in stmt]
            if at_namespace_scope() and words[:1] == ["namespace"]:
                if len(words) == 1:
                    stack.append(Scope("unnamed"))
                else:
                    parts = [w for w in words[1:] if w not in ("::", "inline")]
                    for part in parts:
                        stack.append(Scope("namespace", part))
                    stack[-1].closes = len(parts)
                stmt = []
            elif at_namespace_scope() and words[:1] == ["extern"] and len(words) <= 2:
                stack.append(Scope("linkage"))
                stmt = []
            elif at_namespace_scope() and words and words[0] == "enum" and "=" not in words:
                scoped = len(words) > 1 and words[1] in ("class", "struct")
                stack.append(Scope("enum"))
                enum_body = [] if not scoped else None
                stmt.append((tok, line))
            else:
                kind = "type" if any(k in words for k in ("struct", "class", "union")) \
                    and "(" not in words else "other"
                stack.append(Scope(kind))
                stmt.append((tok, line))
        elif tok == "}":
            scope = stack.pop() if stack else Scope("other")
            for _ in range(scope.closes - 1):
                stack.pop()
            if scope.kind in ("namespace", "unnamed", "linkage"):
                stmt = []
            else:
                if scope.kind == "enum" and enum_body is not None and in_unnamed():
                    for j, (t, ln) in enumerate(enum_body):
                        before = enum_body[j - 1][0] if j else ","
                        if before == "," and re.match(r"[A-Za-z_]\w*$", t):
                            names.setdefault(t, (ln, visible_path()))
                    enum_body = None
                stmt.append((tok, line))
                if at_namespace_scope():
                    # A function's body ends its definition; a type's or an
                    # initialiser's braces end at the ";" that follows.
                    words = [t for t, _ in stmt]
                    head = words[:words.index("{")]
                    if "(" in head and "=" not in head and not any(
                            k in head for k in ("struct", "class", "union", "enum")):
                        finish([s for s in stmt if s[0] != "{"][:len(head)], True)
                        stmt = []
        elif tok == ";":
            if at_namespace_scope():
                words = [t for t, _ in stmt]
                head = stmt[:words.index("{")] if "{" in words else stmt
                finish(head, "{" in words)
                stmt = []
        else:
            if stack and stack[-1].kind == "enum" and enum_body is not None \
                    and len([s for s in stack if s.kind == "enum"]) == 1:
                enum_body.append((tok, line))
            if at_namespace_scope() or stmt:
                stmt.append((tok, line))
        i += 1
    return {"names": names, "using": using, "macros": dict(macros), "uses": uses,
            "aliases": aliases}
