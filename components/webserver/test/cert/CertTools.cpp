/*
 * Runs shell commands and turns their output into values that tests can compare: listed nicknames
 * and trust, key listings, certificate fields and PKCS#12 bytes. Everything goes through
 * RunCommand, and paths, nicknames and passwords pass through ShellQuote first. Option fragments
 * stay unquoted so that one string can hold several arguments. Only MissingCertTools and
 * MakePkcs12 look at the exit status; the readers return whatever was printed, error text
 * included.
 */
#include "CertTools.h"

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

CommandResult RunCommand(const std::string& command) {
  CommandResult result;
  // In a pipeline the added redirection covers only the last command, and the exit status is that
  // command's too.
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return result;
  char buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, got);
  // The output is read to its end before closing, so a command that prints a lot is not cut off by
  // a closed pipe.
  int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// Inside single quotes the shell takes everything literally except the quote itself, so each one
// closes the string, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
std::string ShellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  return quoted + "'";
}

std::string MissingCertTools() {
  std::string missing;
  for (const char* tool : {"certutil", "openssl"}) {
    if (RunCommand(std::string("command -v ") + tool).status != 0)
      missing += std::string(missing.empty() ? "" : ", ") + tool;
  }
  return missing;
}

std::vector<ListedCert> ListCertificates(const std::string& profile) {
  CommandResult listing = RunCommand("certutil -L -d " + ShellQuote("sql:" + profile));
  std::vector<ListedCert> certs;
  std::istringstream lines(listing.output);
  std::string line;
  // After the header, each line is the nickname, padding, then the trust.
  bool inTable = false;
  while (std::getline(lines, line)) {
    if (line.find("SSL,S/MIME,JAR/XPI") != std::string::npos) {
      inTable = true;
      continue;
    }
    if (!inTable) continue;
    auto end = line.find_last_not_of(" \t");
    if (end == std::string::npos) continue;
    // With trailing blanks gone, the last blank left is the one before the trust. A nickname may
    // therefore contain spaces: "my cert   u,u,u" gives "my cert" and "u,u,u".
    line.resize(end + 1);
    auto gap = line.find_last_of(" \t");
    if (gap == std::string::npos) continue;
    std::string trust = line.substr(gap + 1);
    std::string nickname = line.substr(0, gap);
    // If only blanks are left, find_last_not_of gives npos, and npos + 1 wraps to 0, which leaves
    // an empty nickname.
    nickname.resize(nickname.find_last_not_of(" \t") + 1);
    certs.push_back({nickname, trust});
  }
  return certs;
}

std::string ListKeys(const std::string& profile) {
  return RunCommand("certutil -K -d " + ShellQuote("sql:" + profile)).output;
}

namespace {
std::string OpenSSLOnCert(const std::string& profile, const std::string& nickname,
                          const std::string& options) {
  return RunCommand("certutil -L -a -d " + ShellQuote("sql:" + profile) + " -n " +
                    ShellQuote(nickname) + " | openssl x509 -noout " + options)
      .output;
}
}  // namespace

std::string CertificateText(const std::string& profile, const std::string& nickname) {
  return OpenSSLOnCert(profile, nickname, "-text");
}

std::string CertificateField(const std::string& profile, const std::string& nickname,
                             const std::string& option) {
  std::string out = OpenSSLOnCert(profile, nickname, option);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

std::vector<unsigned char> MakePkcs12(const std::string& workDir, const Pkcs12Options& options,
                                      const std::string& newKey, const std::string& moreArgs) {
  // Fixed names, so a later call with the same workDir overwrites these files; the result is
  // returned as bytes and does not depend on them. It is empty when either openssl step fails.
  const std::string key = workDir + "/key.pem", cert = workDir + "/cert.pem",
                    p12 = workDir + "/blob.p12";
  CommandResult made =
      RunCommand("openssl req -x509 " + newKey + " " + moreArgs + " -nodes -subj " +
                 ShellQuote("/CN=" + options.commonName) + " -days 2 -keyout " + ShellQuote(key) +
                 " -out " + ShellQuote(cert));
  if (made.status != 0) return {};
  std::string command = "openssl pkcs12 -export -in " + ShellQuote(cert) + " -inkey " +
                        ShellQuote(key) + " -out " + ShellQuote(p12) + " -passout " +
                        ShellQuote("pass:" + options.password);
  if (options.legacy) command += " -legacy";
  if (!options.friendlyName.empty()) command += " -name " + ShellQuote(options.friendlyName);
  if (RunCommand(command).status != 0) return {};
  std::ifstream in(p12, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in),
                                    std::istreambuf_iterator<char>());
}
