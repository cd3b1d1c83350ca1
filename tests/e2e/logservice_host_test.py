"""Runs vemto-host with the logging module and a logging configuration in the
profile, and checks what the configuration-file appender classes make of it."""
import os
import re
import sys
import tempfile
import unittest

from vemtohost import HostProcess, wait_for, write_user_prefs

HOST, COMPONENTS = sys.argv[1], sys.argv[2]

CONFIG = """<?xml version="1.0" encoding="UTF-8"?>
<log4j:configuration xmlns:log4j="http://jakarta.apache.org/log4j/">
  <appender name="{name}" class="{cls}">
{params}
{layout}
  </appender>
  <root><level value="DEBUG"/><appender-ref ref="{name}"/></root>
</log4j:configuration>
"""
LAYOUT = ('    <layout class="PatternLayout">'
          '<param name="ConversionPattern" value="%X{processName} %x %c %m%n"/></layout>')


def config(cls="XpcomAppender", name="out", params=(), layout=True):
    lines = "\n".join('    <param name="%s" value="%s"/>' % p for p in params)
    return CONFIG.format(cls=cls, name=name, params=lines, layout=LAYOUT if layout else "")


def shown(text, output):
    """Whether text appears in output. log4cxx writes its own diagnostics in
    the charset of the process's C locale, which the host leaves at "C": there
    each byte of a non-ASCII character comes out as "?"."""
    pattern = "".join(re.escape(c) if ord(c) < 128 else "(?:%s|%s)" % (
        re.escape(c), re.escape("?" * len(c.encode("utf-8")))) for c in text)
    return re.search(pattern, output) is not None


class LogServiceInHost(unittest.TestCase):
    def run_host_until(self, conf_text, stream, expected):
        """Starts the host with conf_text as its logging configuration, waits
        until `expected` shows on stdout or stderr, stops it with SIGTERM and
        returns (stdout, stderr, exit code)."""
        with tempfile.TemporaryDirectory() as tmp:
            profile = os.path.join(tmp, "profile")
            os.makedirs(profile)
            conf = os.path.join(tmp, "conf.xml")
            with open(conf, "w", encoding="utf-8") as f:
                f.write(conf_text)
            write_user_prefs(profile, {"vemto.log.conf-file": conf})
            with HostProcess(HOST, profile, tmp, COMPONENTS) as host:
                watched = host.out if stream == "stdout" else host.err
                seen = wait_for(lambda: shown(expected(conf), watched.text()))
                host.stop()
            self.assertTrue(seen, "%r not in %s:\n%s\nstderr:\n%s"
                            % (expected(conf), stream, watched.text(), host.err.text()))
            return host.out.text(), host.err.text(), host.returncode

    def test_console_component_prints_through_the_configured_layout(self):
        _, err, code = self.run_host_until(
            config(params=[("contractId", "@vemto/log4appenderconsole;1")]), "stdout",
            lambda conf: "vemto-host main root Chargement du fichier de configuration "
                         "logservice '%s'" % conf)
        self.assertEqual(0, code, err)

    def test_activation_failures_are_reported_by_log4cxx(self):
        cases = [
            ("no contract ID", config(), "You must define contractId for XPCOM appender."),
            ("unknown component", config(params=[("contractId", "@vemto/none;1")]),
             "Impossible de créer l'instance XPCOM : @vemto/none;1"),
            ("layout required", config(name="ui", layout=False,
                                       params=[("contractId", "@vemto/log4appenderuiconsole;1")]),
             "No layout set for the appender named [ui]."),
            ("HTTP without url", config(cls="XpcomAppenderHttp", name="h"),
             "No Url set for the appender named [h]."),
            ("HTTP component absent",
             config(cls="XpcomAppenderHttp", name="h", params=[("url", "http://127.0.0.1:9/")]),
             "Impossible de créer l'instance XPCOM : @vemto/log4appenderhttp;1"),
        ]
        for what, conf_text, text in cases:
            with self.subTest(what):
                _, err, code = self.run_host_until(conf_text, "stderr", lambda conf: text)
                self.assertEqual(0, code, err)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
