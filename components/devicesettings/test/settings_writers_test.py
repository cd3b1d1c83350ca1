"""Every writer of settings goes through the one change of the process
(vemto::PrefChange, which the settings' PreferenceChange, ChangePreference
and AdapterChange hold, and the remote preference service's doors take by
HoldChanges or Kept), made before the first write: what a change reads to
decide its writes is then read inside it, and no other change comes between.

The writers are found in the code of every component (their test programs
aside), never listed by hand:
- every call of a preference service's writing method (a value set,
  cleared, locked or unlocked, a branch deleted or reset, the file saved);
- every setter of a settings area (a method of a ui* class, or of the IP
  settings they share, whose name starts with "Set") and the self-test's
  reading and writing back of each area (RunArea).
Each is shown with the change it goes through; the test fails on one that
makes none before it writes, unless the table below names it and says why.
A setter that hands its call on whole (to the shared IP settings' mIp.SetX,
or to another setter of its class) goes through what that one goes through.

In the web-server process a change waits for the one under way only within
a bound (that one may wait for the player's word on its withdrawal however
long): a change that cannot begin in time does nothing and answers not kept.
Every change of the components begins so: its first step takes the lock
within the bound and checks it before anything is read or written (the
settings' PreferenceChange and ChangePreference do that themselves). The
second table shows each function's first step and fails on one that waits
without a bound or uses the lock unchecked.

Arguments: the components' folder."""
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                                "tools", "sourceguard"))
from sourcetext import code_of, line_at, shipped_sources  # noqa: E402

COMPONENTS = sys.argv[1] if __name__ == "__main__" and len(sys.argv) > 1 else None

WRITES = re.compile(r"(?:->|\.)\s*(SetBoolPref|SetCharPref|SetIntPref|SetComplexValue|"
                    r"ClearUserPref|LockPref|UnlockPref|DeleteBranch|ResetBranch|SavePrefFile|"
                    r"ResetPrefs|ResetUserPrefs)\s*\(")
UNITS = re.compile(r"\b(PrefChange|PreferenceChange|ChangePreference|AdapterChange|HoldChanges|"
                   r"Kept)\b")
# What may stand between a function's closing parenthesis and its body.
BODY_OPENER = re.compile(r"\)\s*(?:const\s*)?(?:override\s*)?(?:noexcept\s*)?"
                         r"(?::\s*[\w:]+\s*(?:\([^;{}]*\)|\{[^;{}]*\})\s*"
                         r"(?:,\s*[\w:]+\s*(?:\([^;{}]*\)|\{[^;{}]*\})\s*)*)?$")
NAME = re.compile(r"([A-Za-z_][\w:]*)\s*\([^;{}]*$")
# The self-test reads and writes back each area in RunArea.
SETTER = re.compile(r"^(?:ui\w+|_class|IpSettings)::(Set\w+)$|^RunArea$")
# A body that hands the call on whole: to the shared IP settings, or to
# another method of the same class.
FORWARD = re.compile(r"^\s*return\s+(mIp\.)?(\w+)\s*\([^;]*\)\s*;\s*$")
STUB = re.compile(r"^\s*return\s+NS_ERROR_\w+\s*;\s*$")

# The first step of a change, and whether it begins within the bound.
FIRST_STEP = re.compile(r"\b(?:HoldChangesForCaller|HoldChanges)\s*\(|\bPrefChange\s+\w+\s*\(|"
                        r"\bPrefChange\s*\(|\bAdapterChange\s+\w+\s*;|"
                        r"\b(?:PreferenceChange|ChangePreference)\b")
# ... checked by the statement that follows it.
HELD_CHECKED = re.compile(r"^\s*(?:const\s+)?auto\s+(\w+)\s*=\s*(?:vemto::)?(?:PrefChange::)?"
                          r"HoldChangesForCaller\s*\(\s*\)\s*;\s*if\s*\([^;{]*\b\1\b")
BEGUN_CHECKED = re.compile(r"^\s*(?:[\w:]+::)?AdapterChange\s+(\w+)\s*;\s*"
                           r"if\s*\(\s*NS_FAILED\s*\(\s*\1\.Begun\s*\(\s*\)\s*\)\s*\)")

# Changes that wait for the one under way without a bound, and why.
UNBOUNDED = {
    ("nsWebserverRemotePrefs.cpp", "Kept"):
        "run only by the doors, which hold the lock within the bound first",
}

# Writers that make no change of their own, and why.
KNOWN = {
    ("Preferences.cpp", "WritePreference"):
        "the settings' one write of a value, called only by PreferenceChange::Write",
}


def functions(code):
    """(name, body start, body end) of every function body outside another
    one, in a file's code without comments and literals."""
    found, i = [], 0
    while True:
        i = code.find("{", i)
        if i < 0:
            return found
        head = code[max(0, i - 600):i]
        head = head[max(head.rfind(";"), head.rfind("}"), head.rfind("{")) + 1:]
        head = head.replace("\\\n", " ")
        name = NAME.search(head[:head.rfind(")") + 1] if ")" in head else "")
        depth, j = 0, i
        while j < len(code):
            depth += {"{": 1, "}": -1}.get(code[j], 0)
            if depth == 0:
                break
            j += 1
        if BODY_OPENER.search(head.rstrip()) and name and not re.match(
                r"(if|for|while|switch|catch)$", name.group(1).split("::")[-1]):
            found.append((name.group(1), i + 1, j))
            i = j + 1
        else:
            i += 1


def component_functions(root):
    """(file, code, its functions) of every shipped source of the
    components, their test programs aside."""
    for path in shipped_sources(root, sorted(os.listdir(root)), ("test", "testing", "tools")):
        if os.sep + "src" + os.sep not in path:
            continue
        with open(path, encoding="utf-8", errors="replace") as f:
            code = code_of(f.read())
        yield os.path.relpath(path, root), code, functions(code)


def writers(root):
    """(file, line, function, what it writes, unit or None) of every writer,
    and each setter's body by its name."""
    rows, setters = [], {}
    for relative, code, functions_of_file in component_functions(root):
        for name, start, end in functions_of_file:
            body = code[start:end].replace("\\\n", "\n")
            unit = UNITS.search(body)
            for write in WRITES.finditer(body):
                before = UNITS.search(body[:write.start()])
                rows.append((relative, line_at(code, start + write.start()), name, write.group(1),
                             before.group(1) if before else None))
            if SETTER.match(name):
                setters[name] = (relative, line_at(code, start), body, unit)
    for name, (relative, line, body, unit) in sorted(setters.items()):
        what = "setter"
        forward = FORWARD.match(body)
        if not unit and forward:
            owner = "IpSettings" if forward.group(1) else name.rsplit("::", 1)[0]
            target = owner + "::" + forward.group(2)
            if target in setters:
                unit = setters[target][3]
                what = "setter, through " + target
        if not unit and STUB.match(body):
            continue  # writes nothing
        rows.append((relative, line, name, what, unit.group(1) if unit else None))
    return rows


def first_steps(root):
    """(file, line, function, first step of a change, how it begins) of
    every function of the components that begins a change."""
    rows = []
    for relative, code, functions_of_file in component_functions(root):
        for name, start, end in functions_of_file:
            rows.extend((relative, line_at(code, start + step[0]), name, step[1], step[2])
                        for step in begun(code[start:end]))
    return rows


def begun(body):
    """(offset, first step, how it begins) of a function body's first step
    of a change, when it makes one."""
    step = FIRST_STEP.search(body)
    if not step:
        return []
    statement = body[max(body.rfind(c, 0, step.start()) for c in ";{}") + 1:]
    text = step.group(0)
    if re.match(r"(PreferenceChange|ChangePreference)$", text):
        how = "bounded by itself"
    elif text.startswith("HoldChangesForCaller"):
        how = "bounded, checked" if HELD_CHECKED.match(statement) else None
    elif text.startswith("AdapterChange"):
        how = "bounded, checked" if BEGUN_CHECKED.match(statement) else None
    else:
        how = None
    return [(step.start(), text.split("(")[0].strip(), how)]


class SettingsWritersTest(unittest.TestCase):
    def check_table(self, rows, known, missing, message, expected):
        """Shows each row (file, line, function, what, how), fails on one
        without a how that `known` does not name, and on a function of
        `expected` the table did not find."""
        outside = []
        for relative, line, name, what, how in rows:
            key = (os.path.basename(relative), name.split("::")[-1])
            shown = "%s:%d %s (%s) -> %s" % (relative, line, name, what,
                                             how or known.get(key, missing))
            print(shown)
            if not how and key not in known:
                outside.append(shown)
        self.assertEqual([], outside, message)
        names = {name for _, _, name, _, _ in rows}
        for name in expected:
            self.assertIn(name, names)

    def test_every_change_begins_within_the_bound_or_not_at_all(self):
        self.check_table(first_steps(COMPONENTS), UNBOUNDED, "NOT BOUNDED OR UNCHECKED",
                         "changes that may wait without a bound or go on unheld",
                         ("RunArea", "nsWebserverCert::KeepStateOf", "nsWebserverCert::Uninstall",
                          "uiWlan::SetConnectionSettings", "nsWebserverRemotePrefs::SetCharPref",
                          "uiAuthentication::SetUserAccess"))

    def test_a_change_unbounded_or_unchecked_is_found(self):
        cases = [
            ("  vemto::devicesettings::AdapterChange change;\n"
             "  if (NS_FAILED(change.Begun())) return change.Begun();\n", "bounded, checked"),
            ("  vemto::devicesettings::AdapterChange change;\n  return change.Keep(Apply());\n",
             None),
            ("  vemto::devicesettings::AdapterChange other;\n"
             "  if (NS_FAILED(change.Begun())) return change.Begun();\n", None),
            ("  const auto held = vemto::PrefChange::HoldChangesForCaller();\n"
             "  if (!held) return NS_ERROR_PREFS_OWNER_GONE;\n", "bounded, checked"),
            ("  const auto held = vemto::PrefChange::HoldChangesForCaller();\n  Write();\n", None),
            ("  const auto held = vemto::PrefChange::HoldChanges();\n", None),
            ("  vemto::PrefChange change(mPrefs);\n", None),
            ("  PreferenceChange change(prefs, mLogger);\n", "bounded by itself"),
        ]
        for body, how in cases:
            with self.subTest(body=body):
                code = code_of("nsresult uiX::SetY() {\n  Read();\n" + body + "}\n")
                (_, start, end), = functions(code)
                self.assertEqual(how, begun(code[start:end])[0][2])

    def test_every_writer_goes_through_the_change(self):
        # The table finds the writers it is about.
        self.check_table(writers(COMPONENTS), KNOWN, "NO CHANGE",
                         "writers that make no change before they write",
                         ("uiAuthentication::SetUserAccess", "uiWlan::SetConnectionSettings",
                          "RunArea", "nsWebserverCert::KeepStateOf",
                          "nsWebserverRemotePrefs::SetCharPref", "_class::SetIsStatic"))

    def test_the_settings_write_a_value_only_through_their_change(self):
        callers = []
        for path in shipped_sources(os.path.join(COMPONENTS, "devicesettings"), ["src"]):
            with open(path, encoding="utf-8", errors="replace") as f:
                code = code_of(f.read())
            for call in re.finditer(r"\bWritePreference\s*\(", code):
                callers.append((os.path.basename(path), line_at(code, call.start())))
        outside = [c for c in callers if c[0] not in ("Preferences.h", "Preferences.cpp")]
        self.assertEqual([], outside)

    def test_a_writer_without_a_change_is_found(self):
        code = code_of("nsresult uiX::SetY(bool a) {\n  return mPrefs->SetBoolPref(\"k\", a);\n}\n"
                       "nsresult uiX::SetZ(bool a) {\n  vemto::PrefChange change(mPrefs);\n"
                       "  return change.Keep(mPrefs->SetBoolPref(\"k\", a));\n}\n")
        self.assertEqual(["uiX::SetY", "uiX::SetZ"], [f[0] for f in functions(code)])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=1)
