/*
 * Checks the hash component against known MD5, SHA-1 and SHA-256 digests, then its state rules,
 * stream input and use on several threads. A digest runs as init, any number of updates, then
 * finish, which writes raw bytes or base64. Feed wraps the update call for strings, and Hex makes
 * raw digests comparable with the expected text.
 */
#include <string>
#include <thread>
#include <vector>

#include "HostServicesFixture.h"
#include "nsComponentManagerUtils.h"
#include "nsICryptoHash.h"
#include "nsStreamUtils.h"
#include "nsString.h"

namespace {

using CryptoHashTest = HostServicesTest;

std::string Hex(const nsACString& raw) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  // The bytes must be unsigned: where char is signed, 0xd4 would be negative and c >> 4 would
  // index before the table. As unsigned it gives digits[13] and digits[4], "d4".
  for (unsigned char c : std::string(raw.BeginReading(), raw.Length())) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  return hex;
}

nsCOMPtr<nsICryptoHash> NewHash() { return do_CreateInstance("@mozilla.org/security/hash;1"); }

nsresult Feed(nsICryptoHash* hash, const std::string& data) {
  // Update takes a non-const pointer, hence the cast.
  return hash->Update(reinterpret_cast<uint8_t*>(const_cast<char*>(data.data())),
                      uint32_t(data.size()));
}

TEST_F(CryptoHashTest, KnownDigests) {
  const struct {
    const char* algorithm;
    uint32_t code;
    const char* input;
    const char* hex;
    const char* base64;
  } cases[] = {
      {"md5", nsICryptoHash::MD5, "", "d41d8cd98f00b204e9800998ecf8427e",
       "1B2M2Y8AsgTpgAmY7PhCfg=="},
      {"MD5", nsICryptoHash::MD5, "abc", "900150983cd24fb0d6963f7d28e17f72",
       "kAFQmDzST7DWlj99KOF/cg=="},
      {"sha1", nsICryptoHash::SHA1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d",
       "qZk+NkcGgWq6PiVxeFDCbJzQ2J0="},
      {"sha256", nsICryptoHash::SHA256, "",
       "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
       "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU="},
      {"sha256", nsICryptoHash::SHA256, "abc",
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
       "ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0="},
  };
  // Each case runs twice on one object: by algorithm name with raw output, then by numeric code
  // with base64 output. This also shows that a finished object can be initialised again. The two
  // expected texts are the same bytes: the empty MD5 starts d4 1d 8c, which is "1B2M" in base64.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.algorithm) + "(" + c.input + ")");
    nsCOMPtr<nsICryptoHash> hash = NewHash();
    ASSERT_TRUE(hash);
    nsAutoCString raw, base64;
    // The table holds both "md5" and "MD5", so the name must be accepted in either case.
    ASSERT_EQ(NS_OK, hash->InitWithString(nsDependentCString(c.algorithm)));
    ASSERT_EQ(NS_OK, Feed(hash, c.input));
    ASSERT_EQ(NS_OK, hash->Finish(false, raw));
    EXPECT_EQ(c.hex, Hex(raw));
    ASSERT_EQ(NS_OK, hash->Init(c.code));
    ASSERT_EQ(NS_OK, Feed(hash, c.input));
    ASSERT_EQ(NS_OK, hash->Finish(true, base64));
    EXPECT_EQ(c.base64, std::string(base64.get()));
  }
}

TEST_F(CryptoHashTest, StateRules) {
  nsCOMPtr<nsICryptoHash> hash = NewHash();
  nsAutoCString out;
  // Before any init, both update and finish are refused.
  EXPECT_EQ(NS_ERROR_NOT_INITIALIZED, Feed(hash, "abc"));
  EXPECT_EQ(NS_ERROR_NOT_INITIALIZED, hash->Finish(false, out));
  EXPECT_EQ(NS_ERROR_INVALID_ARG, hash->Init(0));
  EXPECT_EQ(NS_ERROR_INVALID_ARG, hash->InitWithString("whirlpool"_ns));

  // A second init drops what the first had been fed.
  ASSERT_EQ(NS_OK, hash->Init(nsICryptoHash::MD5));
  ASSERT_EQ(NS_OK, Feed(hash, "something else"));
  ASSERT_EQ(NS_OK, hash->Init(nsICryptoHash::MD5));
  // Feeding "a" and then "bc" must equal feeding "abc" at once, so the digest may not depend on
  // how the input is split.
  ASSERT_EQ(NS_OK, Feed(hash, "a"));
  ASSERT_EQ(NS_OK, Feed(hash, "bc"));
  ASSERT_EQ(NS_OK, hash->Finish(false, out));
  EXPECT_EQ("900150983cd24fb0d6963f7d28e17f72", Hex(out));
  EXPECT_EQ(NS_ERROR_NOT_INITIALIZED, Feed(hash, "abc")) << "finish ends the digest";
}

TEST_F(CryptoHashTest, StreamsAndThreads) {
  nsCOMPtr<nsICryptoHash> hash = NewHash();
  nsCOMPtr<nsIInputStream> stream;
  ASSERT_EQ(NS_OK, NS_NewCStringInputStream(getter_AddRefs(stream), "abcdef"_ns));
  nsAutoCString out;
  ASSERT_EQ(NS_OK, hash->Init(nsICryptoHash::MD5));
  // Takes "abc" out of "abcdef", so the digest below is the known one for "abc".
  ASSERT_EQ(NS_OK, hash->UpdateFromStream(stream, 3));
  ASSERT_EQ(NS_OK, hash->Finish(false, out));
  EXPECT_EQ("900150983cd24fb0d6963f7d28e17f72", Hex(out)) << "only the first 3 bytes";
  ASSERT_EQ(NS_OK, hash->Init(nsICryptoHash::MD5));
  // At most three bytes are left while ten are asked for; a stream that ends short of an explicit
  // count is an error.
  EXPECT_EQ(NS_BASE_STREAM_CLOSED, hash->UpdateFromStream(stream, 10));
  ASSERT_EQ(NS_OK, NS_NewCStringInputStream(getter_AddRefs(stream), "abc"_ns));
  ASSERT_EQ(NS_OK, hash->Init(nsICryptoHash::MD5));
  // UINT32_MAX means up to the end of the stream, so here running out of data is not an error.
  ASSERT_EQ(NS_OK, hash->UpdateFromStream(stream, UINT32_MAX));
  ASSERT_EQ(NS_OK, hash->Finish(false, out));
  EXPECT_EQ("900150983cd24fb0d6963f7d28e17f72", Hex(out));

  // Objects of their own on several threads at once.
  std::vector<std::string> results(4);
  std::vector<std::thread> threads;
  // Each thread writes only its own element of a vector sized beforehand, and the results are read
  // after the joins.
  for (size_t i = 0; i < results.size(); ++i)
    threads.emplace_back([&results, i] {
      nsCOMPtr<nsICryptoHash> own = NewHash();
      nsAutoCString digest;
      for (int round = 0; round < 50; ++round) {
        own->Init(nsICryptoHash::SHA256);
        Feed(own, "abc");
        // The same string receives the digest in every round, so finish has to replace its
        // content; appending would make the final hex too long.
        own->Finish(false, digest);
      }
      results[i] = Hex(digest);
    });
  for (auto& thread : threads) thread.join();
  for (const auto& result : results)
    EXPECT_EQ("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", result);
}

}  // namespace
