#!/usr/bin/env python3
"""IDL compiler: python3 xpidl.py -I DIR... [--header OUT.h] [--typelib OUT.cpp] [--depfile OUT.d] FILE.idl"""

import argparse
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import header  # noqa: E402
import typelib  # noqa: E402
from idl_model import IdlError  # noqa: E402
from idl_resolve import Compiler  # noqa: E402


def write_if_changed(path: str, text: str):
    """Atomic, and leaves the file (and its mtime) alone when nothing changed,
    so that dependants of an unchanged header are not rebuilt."""
    try:
        with open(path, encoding="utf-8") as fh:
            if fh.read() == text:
                return
    except OSError:
        pass
    d = os.path.dirname(os.path.abspath(path))
    os.makedirs(d, exist_ok=True)
    fd, tmp = tempfile.mkstemp(dir=d, prefix=".tmp-", suffix="-" + os.path.basename(path))
    try:
        with os.fdopen(fd, "w", encoding="utf-8") as fh:
            fh.write(text)
        os.replace(tmp, path)
    except BaseException:
        os.unlink(tmp)
        raise


def make_escape(path: str) -> str:
    return path.replace("\\", "\\\\").replace(" ", "\\ ").replace("#", "\\#").replace("$", "$$")


def depfile_text(targets, source: str, included: list) -> str:
    if isinstance(targets, str):
        targets = [targets]
    deps = " ".join(make_escape(p) for p in [source] + included)
    return f"{' '.join(make_escape(t) for t in targets)}: {deps}\n"


def main(argv=None) -> int:
    ap = argparse.ArgumentParser(
        description="Compiles an IDL file into a C++ header and/or its type information.")
    ap.add_argument("-I", dest="include_dirs", action="append", default=[], metavar="DIR",
                    help="directory searched for #include files (in order)")
    ap.add_argument("--header", metavar="OUT.h")
    ap.add_argument("--typelib", metavar="OUT.cpp",
                    help="C++ source with the type information and invoke thunks")
    ap.add_argument("--depfile", metavar="OUT.d")
    ap.add_argument("idl", metavar="FILE.idl")
    args = ap.parse_args(argv)
    outputs = [o for o in (args.header, args.typelib) if o]
    if not outputs:
        ap.error("nothing to do: give --header and/or --typelib")
    try:
        idl = Compiler(args.include_dirs).compile(args.idl)
        # Everything is generated before anything is written, so an error
        # leaves no partial set of outputs behind.
        texts = []
        if args.header:
            texts.append((args.header, header.generate(idl)))
        if args.typelib:
            texts.append((args.typelib, typelib.generate(idl)))
    except IdlError as e:
        print(e, file=sys.stderr)
        return 1
    for path, text in texts:
        write_if_changed(path, text)
    if args.depfile:
        included = [f.filename for f in idl.included_files()]
        write_if_changed(args.depfile, depfile_text(outputs, args.idl, included))
    return 0


if __name__ == "__main__":
    sys.exit(main())
