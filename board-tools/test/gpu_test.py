#!/usr/bin/env python3
"""The GPU buffer self-test and the framebuffer fill over the recording
stand-ins of the loader, EGL and OpenGL ES: what they print, the calls they
make in order, and how they exit when a step fails."""
import os
import re
import subprocess
import sys
import tempfile

GRALLOC, SCREEN_FILL = sys.argv[1], sys.argv[2]
failures = 0


def run(program, fail=""):
    with tempfile.NamedTemporaryFile(prefix="gpu-log-") as log:
        env = dict(os.environ, FAKE_GPU_LOG=log.name, FAKE_GPU_FAIL=fail)
        done = subprocess.run([program], env=env, capture_output=True, text=True, timeout=30)
        return done.stdout, done.stderr, done.returncode, open(log.name).read().splitlines()


def check(name, got, want):
    global failures
    if got != want:
        failures += 1
        print(f"FAIL {name}:\n  got  {got!r}\n  want {want!r}")


def buffer_lines(name):
    return [f"\ntest {name} alloc", f"test {name} registerBuffer", f"test {name} lock",
            f"test {name} unlock ADDRESS", f"test {name} unregisterBuffer", f"test {name} free"]


def buffer_calls(handle, pixel_format):
    return [f"alloc 1920 1080 format {pixel_format} usage 0 -> {handle}",
            f"registerBuffer {handle}", f"lock {handle} usage 0 rect 0 0 1920 1080",
            f"unlock {handle}", f"unregisterBuffer {handle}", f"free {handle}"]


def printed(out):
    """The printed text with its pointers replaced by DEVICE and ADDRESS."""
    out = re.sub(r"device (0x[0-9a-f]+|\(nil\))", "device DEVICE", out)
    return re.sub(r"unlock (0x[0-9a-f]+|\(nil\))", "unlock ADDRESS", out)


# The self-test.
WHOLE = "\n".join(["\nbegin", "\ntest gpu gralloc open", "gpu gralloc device DEVICE"]
                  + buffer_lines("handle24") + buffer_lines("handle32")
                  + ["\ntest gpu gralloc close", "gpu gralloc closed", "\nend", ""])
out, err, code, calls = run(GRALLOC)
check("gralloc output", (printed(out), err, code), (WHOLE, "", 0))
check("gralloc calls", calls, ["hw_get_module gralloc", "open gpu0"] + buffer_calls("h1", 2)
      + buffer_calls("h2", 1) + ["close"])

out, err, code, calls = run(GRALLOC, "hw_get_module")
check("no gralloc module", (out, err, code, calls),
      ("\nbegin\n\nend\n", "gralloc module open failed!\n", 1, ["hw_get_module gralloc"]))

out, err, code, calls = run(GRALLOC, "open")
check("no allocator device", (out, err, code, calls),
      ("\nbegin\n\ntest gpu gralloc open\n\nend\n", "gpu gralloc device open failed!\n", 1,
       ["hw_get_module gralloc", "open gpu0"]))

out, err, code, calls = run(GRALLOC, "alloc:2")
check("failed allocation: output", (printed(out), err, code),
      (WHOLE.replace("\n".join(buffer_lines("handle24")[1:]) + "\n", ""),
       "handle24 alloc failed!\n", 1))
check("failed allocation: no handle passed on", calls,
      ["hw_get_module gralloc", "open gpu0", "alloc 1920 1080 format 2 usage 0 -> failed"]
      + buffer_calls("h1", 1) + ["close"])

out, err, code, calls = run(GRALLOC, "lock")
check("failed lock", (err, code), ("handle24 lock failed!\nhandle32 lock failed!\n", 1))
check("failed lock: the buffer is still released", calls[2:8],
      ["alloc 1920 1080 format 2 usage 0 -> h1", "registerBuffer h1",
       "lock h1 usage 0 rect 0 0 1920 1080", "unregisterBuffer h1", "free h1",
       "alloc 1920 1080 format 1 usage 0 -> h2"])

out, err, code, calls = run(GRALLOC, "registerBuffer,close")
check("failed registration and close", (err, code, calls[2:5]),
      ("handle24 registerBuffer failed!\nhandle32 registerBuffer failed!\n"
       "gpu gralloc device close failed!\n", 1,
       ["alloc 1920 1080 format 2 usage 0 -> h1", "registerBuffer h1", "free h1"]))
check("failed close prints no closed line", "gpu gralloc closed" in out, False)

# The framebuffer fill.
SETUP = ["fbGetDisplayByIndex 0", "fbGetDisplayGeometry", "fbCreateWindow 0 0 1920 1080",
         "eglGetDisplay", "eglInitialize", "eglGetConfigs 100",
         "eglChooseConfig 0x3033=4 0x3040=4 0x3024=8 0x3023=8 0x3022=8 0x3021=8"]
CONTEXT = ["eglCreateContext client version 2", "eglCreateWindowSurface window 0x1234"]
ROUND = ["glClearColor 0 0 0 1", "glClear 0x4100", "eglSwapBuffers surface"]
TEARDOWN = ["eglMakeCurrent none none none", "eglDestroyContext", "eglDestroySurface surface",
            "eglTerminate"]
out, err, code, calls = run(SCREEN_FILL)
check("screen fill", (out, err, code, calls),
      ("", "", 0, SETUP + CONTEXT + ["eglMakeCurrent surface surface context"] + ROUND * 10
       + TEARDOWN))

for fail, message, want_calls in (
        ("fbGetDisplayByIndex", "fbGetDisplayByIndex failed\n", SETUP[:1]),
        ("fbCreateWindow", "fbCreateWindow failed\n", SETUP[:3]),
        ("eglInitialize", "eglInitialize failed\n", SETUP[:5]),
        ("eglChooseConfig:none", "no matching EGL configuration\n", SETUP + ["eglTerminate"]),
        ("eglCreateContext", "eglCreateContext failed\n", SETUP + CONTEXT[:1] + ["eglTerminate"]),
        ("eglCreateWindowSurface", "eglCreateWindowSurface failed\n",
         SETUP + CONTEXT + ["eglDestroyContext", "eglTerminate"]),
        ("eglSwapBuffers", "eglSwapBuffers failed\n",
         SETUP + CONTEXT + ["eglMakeCurrent surface surface context"] + ROUND + TEARDOWN)):
    out, err, code, calls = run(SCREEN_FILL, fail)
    check(f"screen fill, {fail} failing", (out, err, code, calls), ("", message, 1, want_calls))

if failures:
    sys.exit(f"{failures} checks failed")
print("ok")
