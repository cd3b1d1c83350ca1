/*
 * Runs the server side of a TLS connection inside the test process and the client side as an
 * openssl command, then reads the result out of the command's text. SecureListener accepts on a
 * loopback port and passes each connection to a DrainingListener on its own thread, while SClient
 * blocks the calling thread until the command ends. NegotiatedBy and PeerCommonName parse that
 * output. The fixture supplies the certificate service and releases TLS state before NSS closes.
 */
#include "TlsTestSupport.h"

#include <prnetdb.h>

#include <sstream>

#include "nsIInputStream.h"
#include "nsIPrefBranch.h"
#include "nsISocketTransport.h"
#include "nsThreadUtils.h"
#include "tls/nsWebserverSSL.h"

namespace tlstest {

NS_IMPL_ISUPPORTS(DrainingListener, nsIServerSocketListener)

NS_IMETHODIMP DrainingListener::OnSocketAccepted(nsIServerSocket*, nsISocketTransport* transport) {
  nsCOMPtr<nsIInputStream> input;
  if (NS_FAILED(
          transport->OpenInputStream(nsITransport::OPEN_BLOCKING, 0, 0, getter_AddRefs(input))))
    return NS_OK;
  char buffer[256];
  uint32_t got = 0;
  // The bytes are thrown away. The loop ends when the client closes (0 bytes) or when the read
  // fails, for example after a refused handshake.
  while (NS_SUCCEEDED(input->Read(buffer, sizeof buffer, &got)) && got > 0) {
  }
  transport->Close(NS_OK);
  return NS_OK;
}

NS_IMETHODIMP DrainingListener::OnStopListening(nsIServerSocket*, nsresult) { return NS_OK; }

SecureListener::SecureListener(CERTCertificate* cert, PRUint16 family, bool includeRoot)
    : mFamily(family) {
  // Each failed step returns early and leaves mOk false, so callers must check ok() before using
  // the port. Port 0 lets the system choose a free one, which GetPort reads back once the socket
  // is bound.
  mSocket = new nsWebserverSocket(true, cert, includeRoot, nullptr);
  PRNetAddr addr;
  PR_SetNetAddr(PR_IpAddrLoopback, family, 0, &addr);
  if (NS_FAILED(mSocket->InitWithAddress(&addr, 10))) return;
  if (NS_FAILED(NS_NewNamedThread("tls-delivery", getter_AddRefs(mDelivery)))) return;
  RefPtr<DrainingListener> listener = new DrainingListener();
  if (NS_FAILED(mSocket->AsyncListen(listener))) return;
  mSocket->SetDeliveryTarget(mDelivery);
  mSocket->GetPort(&mPort);
  mOk = true;
}

SecureListener::~SecureListener() { Close(); }

// The socket closes before the thread is shut down, so that no new connection is sent to a thread
// that has ended. Both pointers are cleared, which makes the destructor's call after an explicit
// Close do nothing.
void SecureListener::Close() {
  if (mSocket) mSocket->Close();
  mSocket = nullptr;
  if (mDelivery) mDelivery->Shutdown();
  mDelivery = nullptr;
}

CommandResult SClient(const SecureListener& listener, const std::string& options) {
  std::string host = listener.family() == PR_AF_INET6 ? "[::1]" : "127.0.0.1";
  // With stdin at its end s_client quits after the handshake, which in turn ends the listener's
  // read loop.
  return RunCommand("timeout 20 openssl s_client -connect " + host + ":" +
                    std::to_string(listener.port()) + " " + options + " </dev/null");
}

Negotiated NegotiatedBy(const std::string& output) {
  // s_client's summary line: "New, <protocol>, Cipher is <cipher>".
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("New, ", 0) != 0) continue;
    auto comma = line.find(", Cipher is ");
    if (comma == std::string::npos) continue;
    // For "New, SSLv3, Cipher is AES128-SHA" the comma is at 10: the protocol is the 5 characters
    // from 5, and the cipher starts at 22, past the 12 characters of the separator.
    Negotiated result{line.substr(5, comma - 5), line.substr(comma + 12)};
    if (result.protocol == "(NONE)") return {};
    // That protocol is the cipher's origin; the session's is listed below
    // it, except for TLS 1.3 whose session comes later.
    auto at = output.find("    Protocol  : ");
    if (at != std::string::npos) {
      // The label is 16 characters long, and the value runs to the end of its line. In the example
      // above this replaces "SSLv3" with "TLSv1.2".
      result.protocol = output.substr(at + 16, output.find('\n', at) - at - 16);
    }
    return result;
  }
  return {};
}

std::string PeerCommonName(const std::string& output) {
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("subject=", 0) != 0) continue;
    auto at = line.find("CN = ");
    if (at == std::string::npos) return "";
    // "subject=O = x, CN = tarsilo" gives "tarsilo". The cut at the next comma drops any later
    // fields; with no comma the rest of the line is kept.
    std::string cn = line.substr(at + 5);
    return cn.substr(0, cn.find(','));
  }
  return "";
}

std::vector<unsigned char> MakeEcPkcs12(const std::string& workDir, const std::string& cn,
                                        const std::string& password) {
  const std::string key = workDir + "/" + cn + ".key";
  const std::string crt = workDir + "/" + cn + ".crt";
  const std::string p12 = workDir + "/" + cn + ".p12";
  // Joined with &&, so the single status covers both commands, and any failure gives an empty
  // vector.
  CommandResult made = RunCommand(
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 30 -subj " +
      ShellQuote("/CN=" + cn) + " -keyout " + ShellQuote(key) + " -out " + ShellQuote(crt) +
      " && openssl pkcs12 -export -inkey " + ShellQuote(key) + " -in " + ShellQuote(crt) +
      " -passout " + ShellQuote("pass:" + password) + " -out " + ShellQuote(p12));
  if (made.status != 0) return {};
  std::string data = ReadWholeFile(p12);
  return std::vector<unsigned char>(data.begin(), data.end());
}

void TlsFixture::SetUp() {
  std::string missing = MissingCertTools();
  // Skips before the base SetUp has run, so mTemp stays empty; TearDown relies on that to know
  // there is no profile to take down.
  if (!missing.empty()) GTEST_SKIP() << "needs " << missing << " (libnss3-tools, openssl)";
  ProfileFixture::SetUp();
  mCert = new nsWebserverCert();
  ASSERT_EQ(NS_OK, mCert->Init());
}

void TlsFixture::TearDown() {
  mCert = nullptr;
  // As the host does before closing NSS: nothing of TLS may hold on to it.
  vemto::webserver::ShutdownServerSessionCache();
  if (!mTemp.empty()) ProfileFixture::TearDown();
}

UniqueCert TlsFixture::LoadCert() {
  CERTCertificate* cert = nullptr;
  // A failed load is recorded here and gives an empty pointer, so callers still have to assert on
  // the result before using it.
  EXPECT_EQ(NS_OK, vemto::webserver::LoadServerCert(mCert, nullptr, &cert));
  return UniqueCert(cert);
}

void TlsFixture::SetDebugPref(bool on) {
  ASSERT_EQ(NS_OK, mPrefs->SetBoolPref(vemto::webserver::kTlsDebugPref, on));
}

}  // namespace tlstest
