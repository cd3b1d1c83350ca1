#!/usr/bin/env python3
"""IDL compiler: python3 xpidl.py -I DIR... --header OUT.h [--depfile OUT.d] FILE.idl"""

import argparse
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import header  # noqa: E402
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


def depfile_text(target: str, source: str, included: list) -> str:
    deps = " ".join(make_escape(p) for p in [source] + included)
    return f"{make_escape(target)}: {deps}\n"


def main(argv=None) -> int:
    ap = argparse.ArgumentParser(description="Compiles an IDL file into a C++ header.")
    ap.add_argument("-I", dest="include_dirs", action="append", default=[], metavar="DIR",
                    help="directory searched for #include files (in order)")
    ap.add_argument("--header", required=True, metavar="OUT.h")
    ap.add_argument("--depfile", metavar="OUT.d")
    ap.add_argument("idl", metavar="FILE.idl")
    args = ap.parse_args(argv)
    try:
        idl = Compiler(args.include_dirs).compile(args.idl)
        text = header.generate(idl)
    except IdlError as e:
        print(e, file=sys.stderr)
        return 1
    write_if_changed(args.header, text)
    if args.depfile:
        included = [f.filename for f in idl.included_files()]
        write_if_changed(args.depfile, depfile_text(args.header, args.idl, included))
    return 0


if __name__ == "__main__":
    sys.exit(main())
