/*
 * Checks how a certificate service takes, refuses and gives up an external certificate brought in
 * as a PKCS#12 blob. The blobs are made with the openssl command, handed to the service, and the
 * outcome is read back from several sides: the service's own answers, the stored preferences, and
 * the certificates and keys listed from the profile's database. Tests with several cases run them
 * as table rows over one profile, so a row either resets the state first or builds on the row
 * before. The later tests hold or fail the saving of preferences, to show that database and
 * preferences change together or not at all.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "CertServiceFixture.h"
#include "cert/Pkcs12Shape.h"
#include "cert/nsWebserverCertPk12Util.h"
#include "nsIPrefService.h"
#include "nsIWebserverProvider.h"
#include "vemto/ChangeHeldTesting.h"
#include "vemto/PrefChange.h"

namespace {

// Adds the PKCS#12 steps to the shared fixture: Blob makes a file's bytes, Import hands them to
// the service, and Listed looks in the database itself, so that a result need not rest on the
// service's own word.
class CertExternalTest : public CertServiceFixture {
 protected:
  // A failure is only recorded here, because an ASSERT cannot return from a function with a
  // result. The caller then goes on with an empty blob, and its import is refused as well.
  std::vector<unsigned char> Blob(const Pkcs12Options& options) {
    std::vector<unsigned char> blob = MakePkcs12(mTemp, options);
    EXPECT_FALSE(blob.empty()) << "openssl could not make the PKCS#12 file";
    return blob;
  }
  // The password passes through c_str(), so it ends at its first NUL byte. A test that needs a NUL
  // inside the password has to call InstallExternal itself.
  nsresult Import(std::vector<unsigned char>& blob, const std::string& password) {
    return mCert->InstallExternal(uint32_t(blob.size()), blob.data(), nsCString(password.c_str()),
                                  false);
  }
  bool Listed(const std::string& nickname) {
    auto names = ListedNicknames();
    return std::find(names.begin(), names.end(), nickname) != names.end();
  }
};

// Read directly by the tests, so that what is stored is checked apart from what Nickname() and
// ExternalEnabled() answer.
constexpr const char* kNamePref = "vemto.vorndell.ssl.certificate.external.name";
constexpr const char* kEnabledPref = "vemto.vorndell.ssl.certificate.external.enabled";

// A certificate's nickname is its friendly name if the file carries one, otherwise its common
// name. The row with both, "web-cert" and "fourth", tells the two apart: it must be listed as
// "web-cert".
TEST_F(CertExternalTest, APkcs12FileInstallsAsTheExternalCertificate) {
  struct Case {
    const char* what;
    Pkcs12Options options;
    std::string nickname;  // what the database calls the leaf
  };
  // Distinct subjects: the database gives every certificate of one subject
  // the same nickname.
  const Case cases[] = {
      {"current format, empty password", {false, "", "", "first"}, "first"},
      {"current format, a password", {false, "s3cret", "", "second"}, "second"},
      {"legacy format, empty password", {true, "", "", "third"}, "third"},
      {"legacy format, a password and a friendly name",
       {true, "s3cret", "web-cert", "fourth"},
       "web-cert"},
      {"a UTF-8 password", {false, "p\xC3\xA4ss", "", "fifth"}, "fifth"},
  };
  // Gives the first row an internal certificate to replace. The later rows replace the external
  // one of the row before, since nothing is uninstalled in between.
  ASSERT_EQ(NS_OK, InstallDefaultInternal());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<unsigned char> blob = Blob(c.options);
    ASSERT_EQ(NS_OK, Import(blob, c.options.password));
    EXPECT_TRUE(ExternalEnabled());
    EXPECT_EQ(c.nickname, Nickname());
    EXPECT_EQ(c.nickname, CharPref(kNamePref));
    EXPECT_TRUE(BoolPref(kEnabledPref));
    EXPECT_TRUE(Listed(c.nickname));
    EXPECT_FALSE(Listed("tarsilo")) << "the internal certificate must go";
    // The private key must have come along too, since a listed certificate alone does not show
    // that its key was stored.
    EXPECT_NE(std::string::npos, ListKeys(mProfile).find(c.nickname));
    nsCOMPtr<nsIPropertyBag> bag;
    ASSERT_EQ(NS_OK, mCert->GetInstalled(getter_AddRefs(bag)));
    // Compares with the subject's name, not the nickname: in the fourth row the bag must say
    // "fourth" while the nickname is "web-cert".
    EXPECT_EQ(c.options.commonName, BagText(bag, "commonName"));
    // Each import replaced the one before.
    EXPECT_EQ(std::vector<std::string>{c.nickname}, ListedNicknames());
  }
}

// Each row takes a picture of the state, tries an import that must fail, and compares. Starting
// from both kinds of certificate matters, because an import replaces whichever is in use and has
// to leave either one in place when it fails.
TEST_F(CertExternalTest, AFailedImportKeepsTheCertificateInUse) {
  enum class Before { Internal, External };
  struct Case {
    const char* what;
    Before before;
    bool withoutKey;  // the blob holds the certificate only
    std::string password;
    nsresult answer;
  };
  // The answers tell two stages apart: a blob that the password does not open is a plain failure,
  // while one that opens but brings no private key is a conflict.
  const Case cases[] = {
      {"wrong password while internal", Before::Internal, false, "wrong", NS_ERROR_FAILURE},
      {"wrong password while external", Before::External, false, "wrong", NS_ERROR_FAILURE},
      {"empty password for a protected file", Before::External, false, "", NS_ERROR_FAILURE},
      {"a certificate without its key", Before::Internal, true, "right",
       NS_ERROR_WEBSERVER_CONFLICT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Drops what the row before left, so that "while internal" really starts without an external
    // certificate.
    mCert->Uninstall();
    ASSERT_EQ(NS_OK, InstallDefaultInternal());
    if (c.before == Before::External) {
      std::vector<unsigned char> first = Blob({false, "first", "in-use", "first"});
      ASSERT_EQ(NS_OK, Import(first, "first"));
    }
    // Taken after the row's set-up and before the import under test; any later and the comparison
    // below would compare the result with itself.
    const std::string nickname = Nickname();
    const bool external = ExternalEnabled();
    const std::string namePref = CharPref(kNamePref);
    const std::vector<std::string> listed = ListedNicknames();

    std::vector<unsigned char> blob;
    if (c.withoutKey) {
      // Makes a self-signed certificate and its key, then exports with -nokeys so that the key
      // stays out of the file. The && lets a failure of either command show in the status. The
      // export password is the row's own, so the missing key is the only reason left to refuse.
      ASSERT_EQ(
          0, RunCommand("openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=nokey -days 2 "
                        "-keyout " +
                        ShellQuote(mTemp + "/nk.pem") + " -out " + ShellQuote(mTemp + "/nc.pem") +
                        " && openssl pkcs12 -export -nokeys "
                        "-in " +
                        ShellQuote(mTemp + "/nc.pem") + " -out " + ShellQuote(mTemp + "/n.p12") +
                        " -passout pass:right")
                 .status);
      std::string bytes = ReadWholeFile(mTemp + "/n.p12");
      blob.assign(bytes.begin(), bytes.end());
    } else {
      // Protected with "right", while the rows that get here pass "wrong" or nothing.
      blob = Blob({false, "right", "", "test"});
    }
    EXPECT_EQ(c.answer, Import(blob, c.password));
    EXPECT_EQ(nickname, Nickname());
    EXPECT_EQ(external, ExternalEnabled());
    EXPECT_EQ(namePref, CharPref(kNamePref));
    EXPECT_EQ(listed, ListedNicknames());
    nsCOMPtr<nsIPropertyBag> bag;
    // The nickname and preferences could all be unchanged while the certificate they name is gone;
    // asking for its description finds that out.
    EXPECT_EQ(NS_OK, mCert->GetInstalled(getter_AddRefs(bag))) << "no certificate left in use";
  }
}

// A certificate is put in use only once a handshake with it succeeded: each
// kind of key either installs and serves, or is refused (409) with the one
// in use kept.
TEST_F(CertExternalTest, OnlyACertificateAHandshakeWorksWithIsInstalled) {
  // The curve's name is appended directly, as in "-newkey ec -pkeyopt ec_paramgen_curve:P-256".
  const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:";
  const struct {
    const char* what;
    std::string newKey, moreArgs;
    bool serves;
  } cases[] = {
      {"EC P-256", ec + "P-256", "", true},
      {"EC P-384", ec + "P-384", "", true},
      {"EC secp256k1", ec + "secp256k1", "", false},
      {"EC brainpoolP256r1", ec + "brainpoolP256r1", "", false},
      {"RSA 512", "-newkey rsa:512", "", false},
      {"RSA 1024", "-newkey rsa:1024", "", false},
      {"RSA 2048", "-newkey rsa:2048", "", true},
      {"RSA for key encipherment only", "-newkey rsa:2048",
       "-addext keyUsage=critical,keyEncipherment", false},
      {"EC P-256 for certificate signing only", ec + "P-256",
       "-addext keyUsage=critical,keyCertSign", false},
  };
  // Numbers the subjects kind1 to kind9. With one shared subject the database would give the
  // certificates one nickname, and a row could not tell its own from an earlier one.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    mCert->Uninstall();
    ASSERT_EQ(NS_OK, InstallDefaultInternal());
    const std::vector<std::string> listed = ListedNicknames();
    Pkcs12Options options;
    options.commonName = "kind" + std::to_string(++n);
    std::vector<unsigned char> blob = MakePkcs12(mTemp, options, c.newKey, c.moreArgs);
    ASSERT_FALSE(blob.empty()) << "openssl could not make the PKCS#12 file";
    // No friendly name is set, so the nickname of a served certificate is its common name, such as
    // "kind1". The refused rows expect a conflict, not the plain failure of a blob that cannot be
    // opened, and the internal certificate must still be the only kind in use.
    if (c.serves) {
      EXPECT_EQ(NS_OK, Import(blob, ""));
      EXPECT_EQ(options.commonName, Nickname());
    } else {
      EXPECT_EQ(NS_ERROR_WEBSERVER_CONFLICT, Import(blob, ""));
      EXPECT_EQ("tarsilo", Nickname());
      EXPECT_FALSE(ExternalEnabled());
      EXPECT_EQ(listed, ListedNicknames());
    }
  }
}

TEST_F(CertExternalTest, OutsizedOrEmptyBlobsAreRefusedBeforeAnyWork) {
  // One byte over the limit, so the size alone must decide. The filler is no PKCS#12 file, and the
  // expected answer is an invalid argument, not the failure that damaged blobs get.
  std::vector<unsigned char> huge(nsWebserverCert::kMaxPkcs12Size + 1, 0x30);
  EXPECT_EQ(NS_ERROR_INVALID_ARG, Import(huge, ""));
  EXPECT_EQ(NS_ERROR_INVALID_ARG, mCert->InstallExternal(0, nullptr, ""_ns, false));
  std::vector<unsigned char> blob = Blob({false, "pw", "", "test"});
  // The explicit length 4 keeps the NUL and the "x" after it. The blob's real password is "pw", so
  // a password cut at the NUL would open it; the refusal shows that the whole string is looked at.
  EXPECT_EQ(NS_ERROR_INVALID_ARG, mCert->InstallExternal(uint32_t(blob.size()), blob.data(),
                                                         nsCString("pw\0x", 4), false));
}

// The decoder keeps memory of a blob that ends early or whose lengths run
// past their containers: such blobs are refused before it sees them, and
// the leak checker at the test's exit finds nothing of them.
TEST_F(CertExternalTest, CutOrDamagedBlobsAreRefusedBeforeTheDecoder) {
  // Puts a certificate in use that the thousands of refused imports below could disturb; the last
  // line checks that it is still there.
  ASSERT_EQ(NS_OK, InstallDefaultInternal());
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy format" : "current format");
    std::vector<unsigned char> blob = Blob({legacy, "pw", "", legacy ? "legacy" : "current"});
    ASSERT_TRUE(vemto::webserver::IsWholePkcs12(blob.data(), blob.size()));
    std::vector<size_t> refused;
    // Tries every proper prefix, from 1 byte to one byte short of the whole. Wrongly accepted
    // lengths are collected, so that a failure prints them together instead of one message per
    // length.
    for (size_t cut = 1; cut < blob.size(); ++cut) {
      if (vemto::webserver::IsWholePkcs12(blob.data(), cut)) refused.push_back(cut);
    }
    EXPECT_EQ(std::vector<size_t>{}, refused) << "cuts taken as whole";
    std::vector<unsigned char> longer = blob;
    // Bytes after the end count as damage too: "whole" means that the blob is exactly as long as
    // its contents say.
    longer.push_back(0);
    EXPECT_FALSE(vemto::webserver::IsWholePkcs12(longer.data(), longer.size()));
    // Each byte changed in turn, through the service: refused, or left to
    // the decoder (bytes it decrypts or checks itself), never installed.
    for (size_t at = 0; at < blob.size(); ++at) {
      std::vector<unsigned char> damaged = blob;
      // XOR with a value other than zero changes every byte it meets, for example 0x30 becomes
      // 0x6a, so no round imports the intact blob by accident.
      damaged[at] ^= 0x5a;
      EXPECT_NE(NS_OK, Import(damaged, "pw")) << "byte " << at;
    }
    // A few cuts also go through the service, since the loop above asked only the shape check.
    // They must answer a plain failure, not the invalid argument of an empty or outsized blob.
    for (size_t cut : {size_t(1), size_t(40), blob.size() / 2, blob.size() - 1}) {
      std::vector<unsigned char> part(blob.begin(), blob.begin() + long(cut));
      EXPECT_EQ(NS_ERROR_FAILURE, Import(part, "pw")) << "cut at " << cut;
    }
  }
  EXPECT_EQ("tarsilo", Nickname()) << "the certificate in use stays";
}

// Calls the import helper below the service, because the nickname it hands back and the NSS error
// it leaves are not visible through InstallExternal.
TEST_F(CertExternalTest, TheImportReportsNoNicknameWhenThePasswordIsWrong) {
  std::vector<unsigned char> blob = Blob({false, "right", "", "test"});
  // The slot is a counted reference that this test owns; it serves both imports and is given back
  // by PK11_FreeSlot at the end.
  PK11SlotInfo* slot = PK11_GetInternalKeySlot();
  ASSERT_TRUE(slot);
  secuPWData slotPassword;
  slotPassword.source = secuPWData::PW_PLAINTEXT;
  char wrong[] = "wrong";
  secuPWData blobPassword;
  blobPassword.source = secuPWData::PW_PLAINTEXT;
  blobPassword.data = wrong;
  char* nickname = nullptr;
  EXPECT_EQ(SECFailure, nsPk12Util::Import(blob.data(), uint32_t(blob.size()), slot, &slotPassword,
                                           &blobPassword, &nickname));
  EXPECT_EQ(nullptr, nickname);
  // The helper must leave NSS's error code set, or its caller could not say why the import failed.
  EXPECT_NE(0, PORT_GetError());

  char right[] = "right";
  blobPassword.data = right;
  // Same blob, same slot, only the password differs: the earlier failure was the password's doing,
  // and it left nothing behind that blocks a second try.
  EXPECT_EQ(SECSuccess, nsPk12Util::Import(blob.data(), uint32_t(blob.size()), slot, &slotPassword,
                                           &blobPassword, &nickname));
  ASSERT_NE(nullptr, nickname);
  EXPECT_STREQ("test", nickname);
  // On success the nickname string belongs to the caller, who releases it with free.
  free(nickname);
  PK11_FreeSlot(slot);
}

// The certificate states and what leaving the external certificate does.
TEST_F(CertExternalTest, UninstallLeadsBackToTheInternalCertificate) {
  enum class Start { Fresh, Internal, External, ExternalWithoutCertificate };
  enum class Op { Uninstall, UninstallExternal };
  struct Case {
    const char* what;
    Start start;
    Op op;
    nsresult result;
    bool externalAfter;
    std::string nicknameAfter;
    std::vector<std::string> listedAfter;
  };
  // Three outcomes are easy to mix up. Uninstall while internal keeps the certificate; Uninstall
  // while external removes it and answers with the internal nickname, though no internal
  // certificate is made. UninstallExternal only empties the database: the state still says
  // external, under the name "ext".
  const Case cases[] = {
      {"uninstall while internal",
       Start::Internal,
       Op::Uninstall,
       NS_OK,
       false,
       "tarsilo",
       {"tarsilo"}},
      {"uninstall while external", Start::External, Op::Uninstall, NS_OK, false, "tarsilo", {}},
      {"uninstall on a fresh profile", Start::Fresh, Op::Uninstall, NS_OK, false, "tarsilo", {}},
      {"uninstall when the external certificate is missing",
       Start::ExternalWithoutCertificate,
       Op::Uninstall,
       NS_OK,
       false,
       "tarsilo",
       {}},
      {"remove the external certificate in use",
       Start::External,
       Op::UninstallExternal,
       NS_OK,
       true,
       "ext",
       {}},
      {"remove an external certificate nobody named",
       Start::Fresh,
       Op::UninstallExternal,
       NS_ERROR_FAILURE,
       false,
       "tarsilo",
       {}},
      {"remove while internal, the stored name naming nothing",
       Start::Internal,
       Op::UninstallExternal,
       NS_ERROR_FAILURE,
       false,
       "tarsilo",
       {"tarsilo"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Back to an empty database and fresh preferences.
    mCert->Uninstall();
    // Uninstall keeps an internal certificate, so whatever is still listed is removed by name to
    // give each row an empty database.
    for (const std::string& name : ListedNicknames())
      nsCertUtil::RemoveCertFromDB(name.c_str(), true);
    // Uninstall also leaves the stored nickname as it is, so the preferences have to be reset
    // separately.
    ASSERT_EQ(NS_OK, mCert->KeepState(false, ""_ns));

    if (c.start == Start::Internal) {
      ASSERT_EQ(NS_OK, InstallDefaultInternal());
    }
    if (c.start == Start::External) {
      std::vector<unsigned char> blob = Blob({false, "pw", "ext", "test"});
      ASSERT_EQ(NS_OK, Import(blob, "pw"));
    }
    if (c.start == Start::ExternalWithoutCertificate) {
      // Writes only the preferences: the state says external under the name "gone", with no such
      // certificate in the database.
      ASSERT_EQ(NS_OK, mCert->KeepState(true, "gone"_ns));
    }
    // Read once the start state is set, since each start leaves a different stored name, and
    // neither operation may change it.
    const std::string namePref = CharPref(kNamePref);
    nsresult rv = c.op == Op::Uninstall ? mCert->Uninstall() : mCert->UninstallExternal();
    EXPECT_EQ(c.result, rv);
    EXPECT_EQ(c.externalAfter, ExternalEnabled());
    EXPECT_EQ(c.nicknameAfter, Nickname());
    EXPECT_EQ(c.listedAfter, ListedNicknames());
    EXPECT_EQ(namePref, CharPref(kNamePref)) << "the stored nickname stays";
  }
}

// The switch is a change of the process like any other: it waits for the
// change under way (here a nickname set by name and saved), reads the
// state inside its own change, and a failed save puts back what it found
// there, never an older state it had seen before.
TEST_F(CertExternalTest, TheSwitchWaitsForAChangeUnderWayAndPutsBackOnlyWhatItFound) {
  // The file named by the environment variable steers the saving of preferences in this test. It
  // is rewritten between steps, so that one chosen save fails and the others go through.
  const std::string control = mProfile + "/faults";
  setenv("VEMTO_TEST_DURABLE_FAULTS", control.c_str(), 1);
  // In the failing row the switch must put back "set-meanwhile", the name it found once its turn
  // came. Getting "before" would mean that it had read the state before waiting.
  const struct {
    const char* name;
    const char* fault;  // of the switch's save
    nsresult result;
    std::string nickname;
    bool enabled;
  } kRows[] = {
      {"kept", "0", NS_OK, "ext", true},
      {"not saved", "1 5", NS_ERROR_FAILURE, "set-meanwhile", false},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // the next save.
    std::ofstream(control) << "0\n";
    ASSERT_EQ(NS_OK, mCert->KeepState(false, "before"_ns));
    std::atomic<bool> done{false};
    nsresult answer = NS_ERROR_UNEXPECTED;
    std::thread keeper;
    {
      // Holds back other changes until this block ends. The keeper thread must therefore be joined
      // after the block: joined inside, it would wait for the hold while the hold waited for it.
      const auto held = vemto::PrefChange::HoldChanges();
      keeper = std::thread([&] {
        answer = mCert->KeepState(true, "ext"_ns);
        done = true;
      });
      while (!done && vemto::PrefChange::Waiting() == 0) std::this_thread::yield();
      // The loop ends when the switch is seen waiting or has finished; finished here means that it
      // did not wait.
      EXPECT_FALSE(done) << "the switch ran beside a change under way";
      ASSERT_EQ(NS_OK, mPrefs->SetCharPref(kNamePref, "set-meanwhile"));
      nsCOMPtr<nsIPrefService> service = do_QueryInterface(mPrefs);
      ASSERT_EQ(NS_OK, service->SavePrefFile(nullptr));
      // Written after this thread's own save and before the hold ends, so that the fault meets the
      // switch's save alone.
      std::ofstream(control) << row.fault << "\n";
    }
    keeper.join();
    EXPECT_EQ(row.result, answer);
    EXPECT_EQ(row.nickname, CharPref(kNamePref));
    EXPECT_EQ(row.enabled, BoolPref(kEnabledPref));
    // The file on disk must agree with the preferences in memory. The quotes are part of the
    // search, since a bare "ext" would also match inside the preference names, which contain
    // "external".
    const std::string file = ReadWholeFile(mProfile + "/prefs.js");
    EXPECT_NE(std::string::npos, file.find("\"" + row.nickname + "\"")) << file;
  }
  unsetenv("VEMTO_TEST_DURABLE_FAULTS");
}

// In the web-server process a change of the certificates queued behind one
// that does not end within the wait for the player (a withdrawal waiting
// for the player's word) changes nothing, the database included, and
// answers not kept; the certificate in use is still told.
TEST_F(CertExternalTest, ChangesBehindAChangeThatDoesNotEndChangeNothing) {
  ASSERT_EQ(NS_OK, InstallDefaultInternal());
  // Both blobs are made before the change is held. The import tried behind it is thus a good one,
  // with nothing but the held change to stop it.
  const Pkcs12Options first{false, "", "", "first"};
  std::vector<unsigned char> firstBlob = Blob(first);
  ASSERT_EQ(NS_OK, Import(firstBlob, first.password));
  const Pkcs12Options second{false, "", "", "second"};
  std::vector<unsigned char> blob = Blob(second);
  // The changes are kept as functions so that they run inside the held block below, not while the
  // table is built.
  const struct {
    const char* what;
    std::function<nsresult()> change;
  } kRows[] = {
      {"an install", [&] { return Import(blob, second.password); }},
      {"an uninstall", [&] { return mCert->Uninstall(); }},
      {"the switch", [&] { return mCert->KeepState(false, "other"_ns); }},
  };
  {
    vemto::testing::ChangeHeldElsewhere held;
    for (const auto& row : kRows) {
      SCOPED_TRACE(row.what);
      EXPECT_EQ(NS_ERROR_PREFS_OWNER_GONE, row.change());
      EXPECT_EQ(std::vector<std::string>{"first"}, ListedNicknames());
      EXPECT_EQ("first", CharPref(kNamePref));
      EXPECT_TRUE(BoolPref(kEnabledPref));
      EXPECT_TRUE(ExternalEnabled());
      EXPECT_EQ("first", Nickname());
    }
  }
  // The very blob refused above installs once the held change is gone, so the refusal was not the
  // blob's fault.
  ASSERT_EQ(NS_OK, Import(blob, second.password));
  EXPECT_EQ(std::vector<std::string>{"second"}, ListedNicknames());
}

}  // namespace

namespace {

// With the logging service loaded, a wrong password says what failed: the
// decoder's verdict with the NSS error, and the failed install check.
TEST_F(CertExternalTest, AWrongPasswordIsExplainedInTheLog) {
  LoadLoggingServiceAlone();
  // A skip or fatal failure inside the helper returns only from the helper, so the test has to
  // look for it and stop by itself.
  if (IsSkipped() || HasFatalFailure()) return;
  // A service made now gets its logger from the loaded logging service.
  RefPtr<nsWebserverCert> cert = new nsWebserverCert();
  ASSERT_EQ(NS_OK, cert->Init());

  std::vector<unsigned char> blob = MakePkcs12(mTemp, {false, "right", "", "test"});
  ASSERT_FALSE(blob.empty());
  // Capturing starts only after the blob is made and checked, so that a failed ASSERT cannot
  // return with the output still captured.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  nsresult rv = cert->InstallExternal(uint32_t(blob.size()), blob.data(), "wrong"_ns, false);
  // Flushes all C output streams, so that text still in a buffer reaches the capture before it is
  // read. The two streams are then joined, and the test does not depend on which one the logger
  // uses.
  fflush(nullptr);
  std::string log = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
  EXPECT_EQ(NS_ERROR_FAILURE, rv);
  EXPECT_NE(std::string::npos, log.find("PKCS12 decode not verified: error -")) << log;
  // This is the text of a condition in the install code, as NS_ENSURE_TRUE prints it. Rewording
  // that condition or renaming its variables makes this check fail.
  EXPECT_NE(std::string::npos,
            log.find("'NS_ENSURE_TRUE(s == SECSuccess && name.Length() > 0) failed'"))
      << log;
}

}  // namespace
