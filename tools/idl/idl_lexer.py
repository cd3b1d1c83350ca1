"""Tokens of the IDL language.

The lexer is pulled one token at a time because a few constructs
(`native N(C++ text)`, attribute arguments such as uuids) are not made of
IDL tokens; the parser reads those as raw text with read_raw_parens().
"""

import re
from typing import NamedTuple

from idl_model import IdlError


class Token(NamedTuple):
    kind: str      # ident, number, op, include, cpp, eof
    value: object  # text; int for numbers; (name) for include; block text for cpp
    line: int


_TOKEN = re.compile(r"""
    (?P<ws>[ \t\r\n\f\v]+)
  | (?P<linecomment>//[^\n]*)
  | (?P<comment>/\*)
  | (?P<cpp>%\{[ \t]*C\+\+)
  | (?P<include>\#[ \t]*include[ \t]+"(?P<incname>[^"\n]+)")
  | (?P<number>0[xX][0-9a-fA-F]+|[0-9]+)
  | (?P<ident>[A-Za-z_][A-Za-z0-9_]*)
  | (?P<op><<|>>|[{}()\[\];,:=|&^+\-*/%~])
""", re.VERBOSE)


class Lexer:
    def __init__(self, text: str, filename: str):
        self.text = text
        self.filename = filename
        self.pos = 0
        self.line = 1

    def error(self, message: str, line: int = None):
        return IdlError(self.filename, line or self.line, message)

    def _advance(self, end: int):
        self.line += self.text.count("\n", self.pos, end)
        self.pos = end

    def next(self) -> Token:
        while True:
            if self.pos >= len(self.text):
                return Token("eof", "", self.line)
            m = _TOKEN.match(self.text, self.pos)
            if m is None:
                raise self.error(f"unexpected character {self.text[self.pos]!r}")
            kind, line = m.lastgroup, self.line
            if kind == "incname":
                kind = "include"
            if kind == "comment":
                end = self.text.find("*/", m.end())
                if end < 0:
                    raise self.error("unterminated comment")
                self._advance(end + 2)
                continue
            if kind == "cpp":
                return self._cpp_block(m.end(), line)
            self._advance(m.end())
            if kind in ("ws", "linecomment"):
                continue
            if kind == "include":
                return Token("include", m.group("incname"), line)
            if kind == "number":
                text = m.group(0)
                if len(text) > 1 and text[0] == "0" and text[1] not in "xX":
                    # C would read it as octal, Python refuses it: say so.
                    raise self.error(f"number '{text}' has a leading zero", line)
                return Token("number", int(text, 0), line)
            return Token(kind, m.group(0), line)

    def _cpp_block(self, start: int, line: int) -> Token:
        end = self.text.find("%}", start)
        if end < 0:
            raise self.error("unterminated %{C++ block", line)
        body = self.text[start:end]
        # The rest of the opening line is not part of the block, nor is the
        # indentation before the closing %}.
        first_nl = body.find("\n")
        body = "" if first_nl < 0 else body[first_nl + 1:]
        last_nl = body.rfind("\n")
        if body[last_nl + 1:].strip() == "":
            body = body[:last_nl + 1]
        self._advance(end + 2)
        return Token("cpp", body, line)

    def read_raw_parens(self) -> str:
        """After an already consumed '(': the text up to the matching ')'."""
        depth, i, start = 1, self.pos, self.pos
        while i < len(self.text):
            c = self.text[i]
            if c == "(":
                depth += 1
            elif c == ")":
                depth -= 1
                if depth == 0:
                    raw = self.text[start:i]
                    self._advance(i + 1)
                    return raw
            i += 1
        raise self.error("missing ')'")
