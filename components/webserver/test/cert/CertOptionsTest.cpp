/*
 * Checks two things that shape a server certificate: which adapter addresses CertificateAddresses
 * lets into it, and how InitCertOptions turns numeric requests and optional host names into a
 * filled Cert_Option. The address test passes hand-written adapters straight to the function and
 * needs no fixture. The others run on CertOptionsTest, which starts the component model with NSS
 * and builds a new nsWebserverCert for each test.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "ProfileFixture.h"
#include "cert/nsWebserverCert.h"
#include "cert/nsWebserverCertOptions.h"
#include "mozilla/RefPtr.h"

namespace {

using Bytes = std::vector<unsigned char>;

TEST(CertificateAddressesTest, KeepsWhatAClientCanReach) {
  const Bytes v4 = {192, 168, 1, 20};
  const Bytes global6 = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  const Bytes linkLocal = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  // Link-local is the prefix fe80::/10, so only the top two bits of the second byte count. 0xa0 &
  // 0xc0 is 0x80, which is still link-local, while 0xc0 & 0xc0 is 0xc0 and falls outside. A
  // comparison with 0x80 alone would let this address through.
  const Bytes linkLocalWide = {0xfe, 0xa0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
  const Bytes siteLocal = {0xfe, 0xc0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3};
  struct Case {
    const char* what;
    std::vector<AdapterInfo> adapters;
    std::vector<Bytes> kept;
  };
  // An adapter is its status and its addresses; an address is its bytes, whether its kind could be
  // read, and that kind. The kind matters only when it was readable and the address is IPv6.
  const Case cases[] = {
      {"an adapter that is up gives its addresses in order",
       {{kIfOperStatusUp, {{v4}, {global6}}}},
       {v4, global6}},
      {"an adapter that is down gives nothing",
       {{2, {{v4}}}, {kIfOperStatusUp, {{global6}}}},
       {global6}},
      {"link-local IPv6 never, whatever its second byte",
       {{kIfOperStatusUp, {{linkLocal}, {linkLocalWide}, {siteLocal}}}},
       {siteLocal}},
      {"IPv6 of the excluded kind goes, IPv4 of that kind stays",
       {{kIfOperStatusUp, {{global6, true, kExcludedIPv6Kind}, {v4, true, kExcludedIPv6Kind}}}},
       {v4}},
      {"an unreadable kind keeps the address",
       {{kIfOperStatusUp, {{global6, false, 5}}}},
       {global6}},
      {"bytes of no address length are dropped", {{kIfOperStatusUp, {{Bytes{1, 2, 3}}}}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.kept, vemto::webserver::CertificateAddresses(c.adapters));
  }
}

class CertOptionsTest : public ProfileFixture {
 protected:
  CertOptionsTest() : ProfileFixture(/* withNSS */ true) {}
  void SetUp() override {
    ProfileFixture::SetUp();
    mCert = new nsWebserverCert();
    ASSERT_EQ(NS_OK, mCert->Init());
  }
  void TearDown() override {
    // The certificate service goes before the base class shuts down the components and NSS that it
    // was initialised on.
    mCert = nullptr;
    ProfileFixture::TearDown();
  }
  RefPtr<nsWebserverCert> mCert;
};

std::string Text(const std::vector<unsigned char>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

TEST_F(CertOptionsTest, RequestedNumbersSelectKeyHashAndValidity) {
  struct Case {
    uint16_t keyType;
    uint32_t keySize;
    uint16_t hash;
    uint16_t validity;
    KeyType expectedType;
    int32_t expectedSize;
    const char* expectedCurve;  // nullptr for RSA
    SECOidTag expectedHash;
    int32_t expectedMonths;
  };
  // Zero asks for the default: RSA 2048, SHA-256, 60 months, or 256 bits for an EC key. In the
  // fifth row hash 9 is unknown and becomes SHA-256. In the last row EC size 1000 has no curve, so
  // the curve falls back to secp256r1 while keySize keeps the 1000.
  const Case cases[] = {
      {0, 0, 0, 0, rsaKey, 2048, nullptr, SEC_OID_SHA256, 60},
      {1, 4096, 1, 6, rsaKey, 4096, nullptr, SEC_OID_SHA256, 6},
      {2, 384, 2, 0, ecKey, 384, "secp384r1", SEC_OID_SHA384, 60},
      {2, 521, 3, 1, ecKey, 521, "secp521r1", SEC_OID_SHA512, 1},
      {2, 0, 9, 0, ecKey, 256, "secp256r1", SEC_OID_SHA256, 60},
      {2, 1000, 0, 0, ecKey, 1000, "secp256r1", SEC_OID_SHA256, 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "key type " << c.keyType << " size " << c.keySize << " hash " << c.hash);
    Cert_Option options;
    ASSERT_EQ(NS_OK, mCert->InitCertOptions(c.keyType, c.keySize, c.hash, c.validity, 0, nullptr,
                                            &options));
    EXPECT_EQ(c.expectedType, options.keyType);
    EXPECT_EQ(c.expectedSize, options.keySize);
    if (c.expectedCurve)
      EXPECT_STREQ(c.expectedCurve, options.curveName);
    else
      EXPECT_EQ(nullptr, options.curveName);
    EXPECT_EQ(c.expectedHash, options.hashAlgorithm);
    EXPECT_EQ(c.expectedMonths, options.validityMonths);
    EXPECT_EQ(65537ul, options.publicExponent);
    EXPECT_STREQ("tarsilo", options.nickname);
    EXPECT_STREQ("tarsilo", options.issuerNickname);
    EXPECT_EQ(1, options.creationOption);
    EXPECT_EQ(0, options.startOffsetMonths);
    EXPECT_EQ(0, options.ascii);
  }
}

TEST_F(CertOptionsTest, NamesAndAddressesStartWithLoopbackAndTheCallersReplaceTheDefaults) {
  Cert_Option defaults;
  ASSERT_EQ(NS_OK, mCert->InitCertOptions(0, 0, 0, 0, 0, nullptr, &defaults));
  ASSERT_GE(defaults.dnsNames.count(), 1u);
  EXPECT_EQ("localhost", Text(defaults.dnsNames.items[0]));
  // Only lower bounds, because this fixture leaves the system's adapters in place and their
  // addresses may follow the two loopback ones.
  ASSERT_GE(defaults.ipAddresses.count(), 2u);
  EXPECT_EQ((Bytes{127, 0, 0, 1}), defaults.ipAddresses.items[0]);
  EXPECT_EQ((Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}), defaults.ipAddresses.items[1]);

  const char* names[] = {"one.example", "two.example"};
  Cert_Option given;
  ASSERT_EQ(NS_OK, mCert->InitCertOptions(0, 0, 0, 0, 2, names, &given));
  // An exact count: localhost must not be added to names the caller gave.
  ASSERT_EQ(2u, given.dnsNames.count());
  EXPECT_EQ("one.example", Text(given.dnsNames.items[0]));
  EXPECT_EQ("two.example", Text(given.dnsNames.items[1]));
}

TEST_F(CertOptionsTest, SerialsArePositiveAndDifferEveryTime) {
  std::set<CertSerial> seen;
  for (int i = 0; i < 8; ++i) {
    Cert_Option options;
    ASSERT_EQ(NS_OK, mCert->InitCertOptions(0, 0, 0, 0, 0, nullptr, &options));
    // A DER integer is signed, so a first byte of 0x80 or more would read as negative. Together
    // with the next check the first byte stays within 0x40 to 0x7f.
    EXPECT_LT(options.serialNumber[0], 0x80);
    EXPECT_GE(options.serialNumber[0], 0x40) << "a leading zero byte would shorten it";
    // insert reports false in second when the serial is already in the set, so a repeat fails
    // here.
    EXPECT_TRUE(seen.insert(options.serialNumber).second);
  }
}

}  // namespace
