#!/usr/bin/env python3
"""IDL compiler.

  python3 xpidl.py -I DIR... [--header OUT.h] [--typelib OUT.cpp] [--depfile OUT.d] FILE.idl
  python3 xpidl.py -I DIR... [--header-dir DIR] [--typelib-dir DIR] [--depfile OUT.d] FILE.idl...

The second form compiles many files in one run, which spares the build an
interpreter start per file; each file compiles as it would alone.
"""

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


def depfile_text(targets: list, sources: list) -> str:
    deps = " ".join(make_escape(p) for p in sources)
    return f"{' '.join(make_escape(t) for t in targets)}: {deps}\n"


def stem(idl_path: str) -> str:
    return os.path.splitext(os.path.basename(idl_path))[0]


def jobs_of(ap, args) -> list:
    """(IDL file, header path or None, type information path or None) for each input."""
    if len(args.idl) == 1 and not (args.header_dir or args.typelib_dir):
        if not (args.header or args.typelib):
            ap.error("nothing to do: give --header and/or --typelib")
        return [(args.idl[0], args.header, args.typelib)]
    if args.header or args.typelib:
        ap.error("--header and --typelib take one FILE.idl; "
                 "give --header-dir and/or --typelib-dir for several")
    if not (args.header_dir or args.typelib_dir):
        ap.error("nothing to do: give --header-dir and/or --typelib-dir")
    return [(idl,
             args.header_dir and os.path.join(args.header_dir, header.header_name(idl)),
             args.typelib_dir and os.path.join(args.typelib_dir, stem(idl) + ".typelib.cpp"))
            for idl in args.idl]


def same_outputs(jobs) -> list:
    """An error for each input that would write an output an earlier input writes."""
    first, errors = {}, []
    for idl, *outputs in jobs:
        for out in filter(None, outputs):
            other = first.setdefault(os.path.realpath(out), idl)
            if other != idl:
                errors.append(IdlError(idl, 0, f"writes {out}, as {other} does"))
    return errors


def compile_all(include_dirs, jobs):
    """Every output's text and every file read, or the errors of all inputs."""
    texts, sources, errors = [], [], same_outputs(jobs)
    for idl_path, header_out, typelib_out in jobs:
        try:
            # A fresh compiler for each file, so that no file sees a name only
            # another input of the same run declares: the output is what a run
            # of that file alone writes.
            idl = Compiler(include_dirs).compile(idl_path)
            if header_out:
                texts.append((header_out, header.generate(idl)))
            if typelib_out:
                texts.append((typelib_out, typelib.generate(idl)))
        except IdlError as e:
            errors.append(e)
            continue
        except Exception:
            print(f"{idl_path}: internal error of the IDL compiler", file=sys.stderr)
            raise
        sources += [idl_path] + [f.filename for f in idl.included_files()]
    return texts, list(dict.fromkeys(sources)), errors


def main(argv=None) -> int:
    ap = argparse.ArgumentParser(
        description="Compiles IDL files into C++ headers and/or their type information.")
    ap.add_argument("-I", dest="include_dirs", action="append", default=[], metavar="DIR",
                    help="directory searched for #include files (in order)")
    ap.add_argument("--header", metavar="OUT.h", help="the header of the one FILE.idl")
    ap.add_argument("--typelib", metavar="OUT.cpp",
                    help="C++ source with the type information and invoke thunks of the one FILE.idl")
    ap.add_argument("--header-dir", metavar="DIR", help="writes DIR/NAME.h for each NAME.idl")
    ap.add_argument("--typelib-dir", metavar="DIR",
                    help="writes DIR/NAME.typelib.cpp for each NAME.idl")
    ap.add_argument("--depfile", metavar="OUT.d",
                    help="one make rule: every output depends on every file read")
    ap.add_argument("idl", metavar="FILE.idl", nargs="+")
    args = ap.parse_args(argv)
    jobs = jobs_of(ap, args)
    # Everything is generated before anything is written, so an error in any
    # input leaves every output as it was.
    texts, sources, errors = compile_all(args.include_dirs, jobs)
    for e in errors:
        print(e, file=sys.stderr)
    if errors:
        return 1
    for path, text in texts:
        write_if_changed(path, text)
    if args.depfile:
        outputs = [out for _idl, *outs in jobs for out in outs if out]
        write_if_changed(args.depfile, depfile_text(outputs, sources))
    return 0


if __name__ == "__main__":
    sys.exit(main())
