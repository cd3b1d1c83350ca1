#!/usr/bin/env python3
"""wgt_start_page on widgets localised in folders: the start page served is
the one of the user's locale (or a less specific form of it), then of the
package's default locale, then the root one."""
import os
import subprocess
import sys
import tempfile
import zipfile

NS = "http://www.w3.org/ns/widgets"


def config(default_locale):
    attribute = f' defaultlocale="{default_locale}"' if default_locale else ""
    return (f'<widget xmlns="{NS}"{attribute}>'
            '<name>Clock</name><name xml:lang="fr">Horloge</name></widget>')


PACKAGES = {
    # No default locale: only the user's locale picks a folder.
    "plain.wgt": (None, {"fr": "fr page", "de": "de page"}),
    "default.wgt": ("en", {"en": "en page", "fr": "fr page", "de-ch": "de-ch page"}),
}

# package, user locale, page served, widget name
CASES = [
    ("plain.wgt", "fr", "fr page", "Horloge"),
    ("plain.wgt", "de-CH", "de page", "Clock"),
    ("plain.wgt", "it", "root page", "Clock"),
    ("default.wgt", "fr", "fr page", "Horloge"),
    ("default.wgt", "de-CH", "de-ch page", "Clock"),
    ("default.wgt", "de", "en page", "Clock"),
    ("default.wgt", "it", "en page", "Clock"),
]


def main():
    tool = sys.argv[1]
    failures = []
    with tempfile.TemporaryDirectory() as folder:
        for name, (default_locale, pages) in PACKAGES.items():
            with zipfile.ZipFile(os.path.join(folder, name), "w") as package:
                package.writestr("config.xml", config(default_locale))
                package.writestr("index.html", "root page")
                for locale, text in pages.items():
                    package.writestr(f"locales/{locale}/index.html", text)
        for name, locale, page, widget_name in CASES:
            run = subprocess.run([tool, os.path.join(folder, name), locale],
                                 capture_output=True, text=True, timeout=120)
            expected = [f'window.widget: set, name "{widget_name}"',
                        f"page ({len(page)} bytes):\n{page}\n"]
            if run.returncode != 0 or not all(e in run.stdout for e in expected):
                failures.append(f"{name} {locale}: rc {run.returncode}\n"
                                f"{run.stdout}{run.stderr}")
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
