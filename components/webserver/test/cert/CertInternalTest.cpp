/*
 * Checks the certificate that the service makes for itself: what it contains, what replaces it,
 * which requests are refused, and when the server is told to reload. Contents are compared with
 * openssl's text form and the database listing, not only with the service's own description. The
 * reload tests register a fake server and swap in a reload function of their own. That function
 * belongs to the whole process, so these tests set it back to null before they end.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CertServiceFixture.h"
#include "nsIClassInfo.h"
#include "nsIDeviceInformation.h"
#include "nsIObserver.h"
#include "nsIWebserver.h"
#include "nsIWebserverProvider.h"
#include "nsServiceManagerUtils.h"
#include "vemto/ComponentRegistry.h"
#include "vemto/ModuleFactories.h"

namespace {

using CertInternalTest = CertServiceFixture;

// Gives an empty string when the device service is missing or has no name; the name test then
// expects no host entry in the certificate.
std::string HostName() {
  static const nsCID kDeviceInformationCID = NS_DEVICEINFORMATION_CID;
  nsCOMPtr<nsIDeviceInformation> device = do_GetService(kDeviceInformationCID);
  nsAutoCString name;
  if (device) device->GetHostName(name);
  return name.get();
}

// The line after `heading` in openssl's text form, trimmed.
std::string LineAfter(const std::string& text, const std::string& heading) {
  auto at = text.find(heading);
  // The marker cannot equal an expected value, and it shows in the failure message which heading
  // was missing.
  if (at == std::string::npos) return "<no " + heading + ">";
  auto start = text.find('\n', at);
  if (start == std::string::npos) return "";
  auto end = text.find('\n', start + 1);
  // For a last line without a newline, end is npos and the count becomes huge; substr stops at the
  // end of the text, so the line still comes out whole.
  std::string line = text.substr(start + 1, end - start - 1);
  return line.substr(line.find_first_not_of(' '));
}

// Seconds between openssl's "notAfter=Jan  2 03:04:05 2031 GMT" and
// `months` calendar months after `from`.
double DistanceFromMonthsAhead(const std::string& endDate, time_t from, int months) {
  struct tm parsed = {};
  // An unreadable date gives a distance far beyond the caller's limit of three days, so it fails
  // the test instead of passing for a match.
  if (!strptime(endDate.c_str(), "notAfter=%b %d %H:%M:%S %Y GMT", &parsed)) return 1e12;
  struct tm expected;
  gmtime_r(&from, &expected);
  // The month may run past December, since timegm carries it over: October is 9, plus 60 is 69,
  // which becomes October five years later.
  expected.tm_mon += months;
  return difftime(timegm(&parsed), timegm(&expected));
}

// Takes the 7 characters of "serial=" off openssl's answer. An answer without them comes back in
// angle brackets, so that an error text is not taken for a number.
std::string SerialHex(const std::string& profile) {
  std::string serial = CertificateField(profile, "tarsilo", "-serial");
  return serial.rfind("serial=", 0) == 0 ? serial.substr(7) : "<" + serial + ">";
}

// The nickname is answered even though no such certificate exists yet; only GetInstalled and the
// database listing show that there is none.
TEST_F(CertInternalTest, AFreshProfileUsesTheInternalNicknameAndHasNoCertificate) {
  EXPECT_EQ("tarsilo", Nickname());
  EXPECT_FALSE(ExternalEnabled());
  nsCOMPtr<nsIPropertyBag> bag;
  EXPECT_EQ(NS_ERROR_UNEXPECTED, mCert->GetInstalled(getter_AddRefs(bag)));
  EXPECT_TRUE(ListedNicknames().empty());
}

// Each row installs with its own options and then reads the result back through openssl. Nothing
// is uninstalled between rows, so a list of length one also proves that the previous certificate
// was replaced.
TEST_F(CertInternalTest, InstallMakesTheCertificateItsOptionsDescribe) {
  // The fields up to names are the arguments of InstallInternal; the last three are what openssl
  // must show for them.
  struct Case {
    const char* what;
    uint16_t keyType;
    uint32_t keySize;
    uint16_t hash;
    uint16_t validity;
    std::vector<const char*> names;
    const char* keyText;
    const char* signature;
    int months;
  };
  const std::string host = HostName();
  // Zero asks for the default: RSA of 2048 bits, SHA-256, 60 months. Key type 1 is RSA and 2 is
  // EC. Values outside the known ones fall back instead of failing: EC size 1000 gives P-256 and
  // hash 7 gives SHA-256.
  const Case cases[] = {
      {"all defaults", 0, 0, 0, 0, {}, "Public-Key: (2048 bit)", "sha256WithRSAEncryption", 60},
      {"EC P-384, SHA-384, the caller's names",
       2,
       384,
       2,
       12,
       {"device.example", "alt.example"},
       "ASN1 OID: secp384r1",
       "ecdsa-with-SHA384",
       12},
      {"EC of the default size, SHA-512",
       2,
       0,
       3,
       1,
       {},
       "ASN1 OID: prime256v1",
       "ecdsa-with-SHA512",
       1},
      {"EC with a size of no curve",
       2,
       1000,
       7,
       3,
       {},
       "ASN1 OID: prime256v1",
       "ecdsa-with-SHA256",
       3},
      {"EC P-521", 2, 521, 0, 2, {}, "ASN1 OID: secp521r1", "ecdsa-with-SHA256", 2},
      {"RSA 3072, hash 1",
       1,
       3072,
       1,
       24,
       {"x.example"},
       "Public-Key: (3072 bit)",
       "sha256WithRSAEncryption",
       24},
  };
  // Expected as both subject and issuer, because the certificate is self-signed.
  const std::string subject =
      "C = FR, ST = Ile-de-France, L = Paris, O = Brastel, CN = tarsilo, "
      "emailAddress = webmaster@tarsilo.invalid";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const time_t before = time(nullptr);
    std::vector<const char*> names = c.names;
    ASSERT_EQ(NS_OK, mCert->InstallInternal(c.keyType, c.keySize, c.hash, c.validity,
                                            uint32_t(names.size()), names.data(), false));
    const auto listed = ListCertificates(mProfile);
    ASSERT_EQ(1u, listed.size()) << "the previous internal certificate must be gone";
    EXPECT_EQ("tarsilo", listed[0].nickname);
    // Stored with no trust for any use; certutil shows "u" for a certificate
    // whose private key is in the database.
    EXPECT_EQ("u,u,u", listed[0].trust);
    EXPECT_NE(std::string::npos, ListKeys(mProfile).find("tarsilo"));

    const std::string text = CertificateText(mProfile, "tarsilo");
    EXPECT_NE(std::string::npos, text.find("Subject: " + subject)) << text;
    EXPECT_NE(std::string::npos, text.find("Issuer: " + subject)) << text;
    EXPECT_NE(std::string::npos, text.find(c.keyText)) << text;
    EXPECT_NE(std::string::npos, text.find("Signature Algorithm: " + std::string(c.signature)))
        << text;
    // The caller's names take the place of localhost and the host name, they are not added to
    // them. The two loopback addresses follow in either case.
    std::string expectedNames;
    if (c.names.empty()) {
      expectedNames = "DNS:localhost";
      if (!host.empty()) expectedNames += ", DNS:" + host;
    } else {
      for (const char* name : c.names)
        expectedNames += (expectedNames.empty() ? "DNS:" : ", DNS:") + std::string(name);
    }
    expectedNames += ", IP Address:127.0.0.1, IP Address:0:0:0:0:0:0:0:1";
    EXPECT_EQ(expectedNames, LineAfter(text, "X509v3 Subject Alternative Name:"));
    // The limit is 259200 seconds. It leaves room for the time the install takes and for months of
    // different length.
    EXPECT_LT(std::abs(DistanceFromMonthsAhead(CertificateField(mProfile, "tarsilo", "-enddate"),
                                               before, c.months)),
              3 * 24 * 3600.0);
  }
}

TEST_F(CertInternalTest, TheCertificateNamesTheAddressesOfAdaptersThatAreUp) {
  ASSERT_EQ(NS_OK, vemto::ReplaceSystemAdapters(
                       {{"eth0", 2, 1, {"10.1.2.3/24", "fe80::1234/64", "2001:db8::5/64"}},
                        {"eth1", 3, 2, {"192.0.2.9/24"}},
                        {"wlan0", 4, 1, {"172.16.0.7/16"}}}));
  const char* names[] = {"device.example"};
  ASSERT_EQ(NS_OK, mCert->InstallInternal(0, 0, 0, 0, 1, names, false));
  // Link-local addresses mean nothing off the link; a down adapter's
  // addresses are not the device's now.
  EXPECT_EQ(
      "DNS:device.example, IP Address:127.0.0.1, IP Address:0:0:0:0:0:0:0:1, "
      "IP Address:10.1.2.3, IP Address:2001:DB8:0:0:0:0:0:5, IP Address:172.16.0.7",
      LineAfter(CertificateText(mProfile, "tarsilo"), "X509v3 Subject Alternative Name:"));
}

TEST_F(CertInternalTest, EachInstallHasItsOwnPositiveSixteenByteSerial) {
  ASSERT_EQ(NS_OK, InstallDefaultInternal());
  const std::string first = SerialHex(mProfile);
  ASSERT_EQ(NS_OK, InstallDefaultInternal());
  const std::string second = SerialHex(mProfile);
  EXPECT_NE(first, second);
  for (const std::string& serial : {first, second}) {
    // 16 bytes are 32 hex digits. A first digit below 8 means that the top bit is clear, which
    // keeps the number positive in its signed DER form: 7f... is positive, 80... would be
    // negative.
    ASSERT_EQ(32u, serial.size()) << serial;
    EXPECT_LT(std::stoi(serial.substr(0, 1), nullptr, 16), 8) << "negative serial " << serial;
  }
  EXPECT_EQ(std::vector<std::string>{"tarsilo"}, ListedNicknames());
  const std::string keys = ListKeys(mProfile);
  // The first and the last place where the name occurs must be the same, so the second install did
  // not leave two keys of that name.
  EXPECT_EQ(keys.find("tarsilo"), keys.rfind("tarsilo")) << "the old key must go: " << keys;
}

TEST_F(CertInternalTest, GetInstalledDescribesTheCertificateInUse) {
  ASSERT_EQ(NS_OK, InstallDefaultInternal());
  nsCOMPtr<nsIPropertyBag> bag;
  ASSERT_EQ(NS_OK, mCert->GetInstalled(getter_AddRefs(bag)));
  EXPECT_EQ("tarsilo", BagText(bag, "nickname"));
  EXPECT_EQ("tarsilo", BagText(bag, "commonName"));
  EXPECT_EQ("RSA", BagText(bag, "keyType"));
  EXPECT_EQ("127.0.0.1,::1", BagText(bag, "ipAddresses"));

  std::string serial = BagText(bag, "serialNumber");
  // The service writes the serial with colons between the bytes, openssl's -serial without; they
  // are removed to compare the digits.
  std::erase(serial, ':');
  EXPECT_EQ(SerialHex(mProfile), serial);
  std::string fingerprint = CertificateField(mProfile, "tarsilo", "-fingerprint -sha256");
  // Keeps what follows the "=" in openssl's line. The colons stay here, because both sides write
  // the fingerprint with them.
  fingerprint = fingerprint.substr(fingerprint.find('=') + 1);
  EXPECT_EQ(fingerprint, BagText(bag, "sha256Fingerprint"));
}

TEST_F(CertInternalTest, ARefusedInstallKeepsTheCertificateInUse) {
  struct Case {
    const char* what;
    uint16_t keyType;
    uint32_t keySize;
    std::vector<const char*> names;
    nsresult expected;
  };
  // Key sizes are bounded on both sides: 1024 is too small and 8192 too large, while the install
  // test above accepts 3072. The rows about names use size 0, the default, so that only the name
  // can be the reason.
  const Case cases[] = {
      {"a weak RSA key", 1, 1024, {}, NS_ERROR_INVALID_ARG},
      {"an RSA key of seconds of CPU", 1, 8192, {}, NS_ERROR_INVALID_ARG},
      {"an RSA key that would take hours", 1, 100000, {}, NS_ERROR_INVALID_ARG},
      {"a name with a space", 1, 0, {"bad name"}, NS_ERROR_INVALID_ARG},
      {"a name with a control character", 1, 0, {"a\nb"}, NS_ERROR_INVALID_ARG},
      {"an empty name", 1, 0, {""}, NS_ERROR_INVALID_ARG},
  };
  ASSERT_EQ(NS_OK, InstallDefaultInternal());
  // Every install draws a new serial, so an unchanged one proves that the certificate is still the
  // same, not a new one under the same name.
  const std::string serial = SerialHex(mProfile);
  const std::string keys = ListKeys(mProfile);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<const char*> names = c.names;
    EXPECT_EQ(c.expected, mCert->InstallInternal(c.keyType, c.keySize, 0, 0, uint32_t(names.size()),
                                                 names.data(), false));
    EXPECT_EQ(serial, SerialHex(mProfile));
    EXPECT_EQ(keys, ListKeys(mProfile));
  }
  // Each name is valid by itself, so only their number, 65, can be refused. The call after it
  // claims two names but passes no array.
  std::vector<const char*> tooMany(65, "a.example");
  EXPECT_EQ(NS_ERROR_INVALID_ARG,
            mCert->InstallInternal(0, 0, 0, 0, uint32_t(tooMany.size()), tooMany.data(), false));
  EXPECT_EQ(NS_ERROR_INVALID_ARG, mCert->InstallInternal(0, 0, 0, 0, 2, nullptr, false));
}

}  // namespace

namespace {

std::atomic<int> gReloads{0};
// Counts only calls that bring a server, so a reload asked for without one does not raise the
// number.
nsresult CountReload(nsISupports* server) {
  if (server) ++gReloads;
  return NS_OK;
}

// Stands in for the web server, so that the service has an object to hand to the reload function;
// it needs no behaviour of its own.
class FakeServer final : public nsISupports {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
 private:
  ~FakeServer() = default;
};
NS_IMPL_ISUPPORTS0(FakeServer)

// Only an install that succeeded and asked for it reloads the server.
TEST_F(CertInternalTest, ASuccessfulInstallAsksTheServerToReload) {
  const nsCID serverCID = NS_WEBSERVER_CID;
  ASSERT_EQ(NS_OK, vemto::core::RegisterConstructor(serverCID, NS_WEBSERVER_CONTRACTID,
                                                    vemto::MakeEachTime<FakeServer>));
  nsWebserverCert::SetServerReloadFunction(CountReload);
  gReloads = 0;
  ASSERT_EQ(NS_OK, InstallDefaultInternal());
  EXPECT_EQ(0, gReloads.load()) << "the TLS set-up's own install must not reload";
  // Leaving out the last argument asks for the reload, while the set-up's install before it did
  // not. The refused 512-bit request below asks as well, and the count must stay at 1.
  ASSERT_EQ(NS_OK, mCert->InstallInternal(0, 0, 0, 0, 0, nullptr));
  EXPECT_EQ(1, gReloads.load());
  EXPECT_EQ(NS_ERROR_INVALID_ARG, mCert->InstallInternal(1, 512, 0, 0, 0, nullptr));
  EXPECT_EQ(1, gReloads.load());
  nsWebserverCert::SetServerReloadFunction(nullptr);
}

// A remote install holds its place until its reload has run; held here
// until the test lets it go.
std::mutex gReloadLock;
// Signals changes of the two flags below, which the test and the installing thread share under
// gReloadLock.
std::condition_variable gReloadChanged;
bool gReloading = false;
bool gReloadMayEnd = false;
// Reports that the reload has begun, then blocks the installing thread until the test sets
// gReloadMayEnd. Waiting gives the lock up meanwhile, so the test can take it to set the flag, and
// the condition is checked again after every wake-up.
nsresult HoldReload(nsISupports*) {
  std::unique_lock<std::mutex> lock(gReloadLock);
  gReloading = true;
  gReloadChanged.notify_all();
  gReloadChanged.wait(lock, [] { return gReloadMayEnd; });
  return NS_OK;
}

// Remote installs run one at a time: while one runs, the others are refused
// at once instead of queueing work for callers; the server's own install
// (the TLS set-up's) is not refused.
TEST_F(CertInternalTest, ARemoteInstallIsRefusedWhileAnotherRuns) {
  const nsCID serverCID = NS_WEBSERVER_CID;
  ASSERT_EQ(NS_OK, vemto::core::RegisterConstructor(serverCID, NS_WEBSERVER_CONTRACTID,
                                                    vemto::MakeEachTime<FakeServer>));
  nsWebserverCert::SetServerReloadFunction(HoldReload);
  // Reset before the thread exists, so no lock is needed yet.
  gReloading = gReloadMayEnd = false;
  nsresult first = NS_ERROR_UNEXPECTED;
  std::thread running([&] { first = mCert->InstallInternal(0, 0, 0, 0, 0, nullptr); });
  {
    std::unique_lock<std::mutex> lock(gReloadLock);
    // Once the reload has begun, the first install surely holds its place, so the refusals below
    // do not depend on timing.
    gReloadChanged.wait(lock, [] { return gReloading; });
  }
  EXPECT_EQ(NS_ERROR_WEBSERVER_CONFLICT, mCert->InstallInternal(0, 0, 0, 0, 0, nullptr));
  // Two bytes are no usable certificate file, yet a conflict is expected: the taken place is what
  // refuses the call, whatever the blob holds.
  uint8_t blob[] = {0x30, 0x00};
  EXPECT_EQ(NS_ERROR_WEBSERVER_CONFLICT, mCert->InstallExternal(sizeof blob, blob, "pw"_ns));
  EXPECT_EQ(NS_OK, InstallDefaultInternal());
  {
    std::lock_guard<std::mutex> lock(gReloadLock);
    // Set under the lock, so that the waiting thread cannot miss the change between checking the
    // flag and going to sleep.
    gReloadMayEnd = true;
  }
  gReloadChanged.notify_all();
  // The thread writes first, so it may be read only after the join.
  running.join();
  EXPECT_EQ(NS_OK, first);
  nsWebserverCert::SetServerReloadFunction(CountReload);
  // The place must be free again once the first install has ended; otherwise this one would be
  // answered with a conflict too.
  EXPECT_EQ(NS_OK, mCert->InstallInternal(2, 0, 0, 0, 0, nullptr)) << "the place was given back";
  nsWebserverCert::SetServerReloadFunction(nullptr);
}

TEST_F(CertInternalTest, ScriptsSeeASingletonThreadSafeDomObject) {
  nsCOMPtr<nsIClassInfo> info = do_QueryInterface(static_cast<nsIWebserverCert*>(mCert.get()));
  ASSERT_TRUE(info);
  uint32_t flags = 0;
  ASSERT_EQ(NS_OK, info->GetFlags(&flags));
  EXPECT_EQ(0x2Bu, flags);
  nsCOMPtr<nsIClassInfo> again = do_QueryInterface(static_cast<nsIWebserverCert*>(mCert.get()));
  // Asking twice must give the same class-info object, not a new one for each query.
  EXPECT_EQ(info, again);
  nsCOMPtr<nsIObserver> notAnObserver =
      do_QueryInterface(static_cast<nsIWebserverCert*>(mCert.get()));
  // An interface that the object does not implement must come back as null, so the query is not
  // simply answered for everything.
  EXPECT_FALSE(notAnObserver);
}

}  // namespace
