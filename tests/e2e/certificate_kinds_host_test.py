"""A certificate of any kind installed remotely never leaves the TLS listener
without a certificate its clients can use: vemto-host with the server core
and the HTTP engine, the plain listener closed over TLS (the TLS listener
asks for Digest credentials), keys made by openssl and installed with
nsIWebserverCert.installExternal.

Each key either serves a handshake to curl and to python's ssl module (both
OpenSSL at its default security level, as the device's clients are), or is
refused (409) while the certificate in use before still serves; at once and
after a restart of the host."""
import os
import socket
import ssl
import subprocess
import sys
import tempfile
import unittest

import remote_prefs_host_test as remote
from remote_prefs_host_test import HTTP, HTTPS
from start_way_in_host_test import GuardedHost
from vemtohost import ANSWER_TIMEOUT, SANITIZER_REPORT, wait_for, wait_for_listener

# (nickname, openssl req key options, extensions, served): what the
# device's clients can make a handshake with is served, the rest refused.
# RSA below 2048 bits is refused: NSS would take 1024, but OpenSSL at its
# default security level does not, so no client of the device could connect.
KEYS = (
    ("p256", ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256"], [], True),
    ("p384", ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-384"], [], True),
    ("secp256k1", ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:secp256k1"], [], False),
    ("brainpool", ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:brainpoolP256r1"], [], False),
    ("rsa512", ["-newkey", "rsa:512"], [], False),
    ("rsa1024", ["-newkey", "rsa:1024"], [], False),
    ("rsa2048", ["-newkey", "rsa:2048"], [], True),
    ("encipher-only", ["-newkey", "rsa:2048"], ["keyUsage=critical,keyEncipherment"], False),
    ("certsign-only", ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256"],
     ["keyUsage=critical,keyCertSign"], False),
)


def make_blob(folder, nickname, key_options, extensions):
    """(PKCS#12 blob as a list of byte values, password "pw"; the
    certificate's DER bytes)."""
    key, cert, blob = (os.path.join(folder, nickname + suffix) for suffix in (".key", ".pem", ".p12"))
    added = [option for extension in extensions for option in ("-addext", extension)]
    # A subject of its own: NSS files a certificate under the nickname of
    # one with the same subject already in the database.
    subprocess.run(["openssl", "req", "-x509", *key_options, *added, "-nodes", "-subj",
                    "/CN=localhost/O=" + nickname, "-days", "2", "-keyout", key, "-out", cert],
                   check=True, capture_output=True, timeout=60)
    subprocess.run(["openssl", "pkcs12", "-export", "-inkey", key, "-in", cert, "-name", nickname,
                    "-passout", "pass:pw", "-out", blob], check=True, capture_output=True, timeout=60)
    der = subprocess.run(["openssl", "x509", "-in", cert, "-outform", "DER"], check=True,
                         capture_output=True, timeout=30).stdout
    with open(blob, "rb") as f:
        return list(f.read()), der


def python_presented(port, timeout=ANSWER_TIMEOUT):
    """The DER bytes of the certificate python's ssl module is served, or
    None when its handshake fails."""
    context = ssl.create_default_context()
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    try:
        with socket.create_connection(("::1", port), timeout=timeout) as raw:
            with context.wrap_socket(raw) as tls:
                return tls.getpeercert(binary_form=True)
    except (ssl.SSLError, OSError):
        return None


def install(server, blob, der):
    """(status, body) of installExternal of `blob`, whose certificate is
    `der`. The reload an install starts, and the one of the host's start,
    close the connections and the listener a while: a call may be cut off
    (0), also between a Digest login's challenge and its second request.
    Such a call is made again unless the certificate already serves."""
    for _ in range(3):
        status, body = server.call("nsIWebserverCert.installExternal", [blob, "pw"], tls=True)
        if status != 0:
            return status, body
        if wait_for(lambda: python_presented(server.tls_port, 10) == der, 10, step=0.5):
            return 204, ""
    return status, body


class CertificateKinds(unittest.TestCase):
    def assert_serving(self, server, nickname, der):
        """curl logs in over TLS and is told `nickname`; python is served `der`."""
        self.assertEqual((200, '"%s"' % nickname),
                         server.call("nsIWebserverCert.getNickname", [], tls=True),
                         server.host.output())
        self.assertEqual(der, python_presented(server.tls_port))

    def restart(self, server):
        host = server.host
        self.assertEqual(0, host.stop(), host.output())
        host.__exit__(None, None, None)
        self.assertFalse(SANITIZER_REPORT.search(host.output()), host.output())
        host.__enter__()
        wait_for_listener(server.tls_port, host)

    def test_each_key_serves_its_clients_or_is_refused_with_the_old_one_serving(self):
        with tempfile.TemporaryDirectory() as folder, GuardedHost() as server:
            self.assertEqual(204, server.call("nsIPref.setBoolPref", [HTTP + ".enabled", False],
                                              tls=True)[0])
            self.assertEqual(200, server.call("nsIPref.getBoolPref", [HTTPS + ".enabled"],
                                              tls=True)[0])
            in_use = (server.call("nsIWebserverCert.getNickname", [], tls=True)[1].strip('"'),
                      python_presented(server.tls_port))
            self.assertIsNotNone(in_use[1], server.host.output())
            for nickname, key_options, extensions, served in KEYS:
                with self.subTest(key=nickname):
                    blob, der = make_blob(folder, nickname, key_options, extensions)
                    status, body = install(server, blob, der)
                    if served:
                        # A connection made while the listener opens again
                        # may be dropped unanswered.
                        self.assertEqual(204, status, body)
                        self.assertTrue(wait_for(lambda: python_presented(  # pylint: disable=cell-var-from-loop
                            server.tls_port, 10) == der, ANSWER_TIMEOUT, step=0.5),
                            server.host.output())
                        in_use = (nickname, der)
                    else:
                        self.assertEqual(409, status, body)
                    self.assert_serving(server, *in_use)
                    self.restart(server)
                    self.assert_serving(server, *in_use)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
