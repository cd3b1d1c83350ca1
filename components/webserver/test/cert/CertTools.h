// The outside view of a certificate database: certutil and openssl run as
// separate programs on the profile, as an administrator would.
#ifndef WEBSERVER_TEST_CERTTOOLS_H
#define WEBSERVER_TEST_CERTTOOLS_H

#include <string>
#include <vector>

struct CommandResult {
  int status = -1;     // the exit status, -1 when the command could not run
  std::string output;  // standard output and standard error
};

CommandResult RunCommand(const std::string& command);

// Quoted for the shell.
std::string ShellQuote(const std::string& text);

// Empty when certutil and openssl are both there; else what is missing.
std::string MissingCertTools();

// `certutil -L` of the profile's database: one (nickname, trust) per line.
struct ListedCert {
  std::string nickname;
  std::string trust;
};
std::vector<ListedCert> ListCertificates(const std::string& profile);

// `certutil -K`: the listing of the private keys.
std::string ListKeys(const std::string& profile);

// openssl's text form of the certificate stored under `nickname`.
std::string CertificateText(const std::string& profile, const std::string& nickname);
// openssl's answer to a single option ("-serial", "-fingerprint -sha256", "-enddate").
std::string CertificateField(const std::string& profile, const std::string& nickname,
                             const std::string& option);

// A PKCS#12 file with a fresh self-signed RSA certificate for /CN=<cn>.
struct Pkcs12Options {
  bool legacy = false;
  std::string password;
  std::string friendlyName;  // -name, none when empty
  std::string commonName = "test";
};
// `newKey`: the key as openssl req makes it; `moreArgs`: more of its
// arguments (extensions).
std::vector<unsigned char> MakePkcs12(const std::string& workDir, const Pkcs12Options& options,
                                      const std::string& newKey = "-newkey rsa:2048",
                                      const std::string& moreArgs = "");

#endif
