// The archive protocol handler over real zip files: packages fed through a
// file channel of the IO service, members read back through its channels.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "nsComponentManagerUtils.h"
#include "nsIArchiveChannel.h"
#include "nsIArchiveProtocolHandler.h"
#include "nsIArchiveURI.h"
#include "nsIChannel.h"
#include "nsIIOService.h"
#include "nsILoadGroup.h"
#include "nsIStreamListener.h"
#include "nsServiceManagerUtils.h"
#include "nsStreamUtils.h"
#include "nsString.h"
#include "nsURIUtils.h"
#include "vemto/ComponentRegistry.h"
#include "vemto/FailureCodes.h"
#include "vemto/HostModel.h"
#include "vemto/TemporaryProfile.h"
#include "vemto/TestMainLoop.h"
#include "vemto/ZipLimits.h"
#include "vemto/ZipTesting.h"

namespace {

// The fixture creates the handler directly by this class ID and calls it without going through the
// IO service, which serves only to open the file channels that feed packages.
constexpr nsCID kArchiveCID = NS_ARCHIVEPROTOCOLHANDLER_CID;

using Recorder = vemto::test::StreamRecorder;

// Copies by length and not up to a terminator, so zero bytes inside the text are kept.
std::string Text(const nsACString& text) { return {text.BeginReading(), text.Length()}; }

class ArchiveProtocolHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(mProfile.Create("archive"));
    ASSERT_EQ(NS_OK, vemto::core::Startup());
    mIO = do_GetService(NS_IOSERVICE_CONTRACTID);
    ASSERT_TRUE(mIO);
    mHandler = do_CreateInstance(kArchiveCID);
    ASSERT_TRUE(mHandler);
    mBig.resize(300 * 1024);
    // The product alone repeats its low byte every 256 positions; the second term changes every
    // 512, so neighbouring blocks differ. Byte 1 is 7919 mod 256 = 239, while byte 513 is 239 xor
    // 1 = 238. A block that is repeated or out of place by 512 bytes thus shows in the comparison.
    for (size_t i = 0; i < mBig.size(); ++i) mBig[i] = char((i * 7919) ^ (i >> 9));
  }
  // The services are released before the core shuts down, and the directory goes last, when
  // nothing is reading the packages any more.
  void TearDown() override {
    mHandler = nullptr;
    mIO = nullptr;
    vemto::core::Shutdown();
    mProfile.Remove();
  }

  std::string Path(const std::string& leaf) { return mProfile.Root() + "/" + leaf; }

  // Registers the zip at `path` under `key` and feeds it through a file
  // channel when the handler asks; the key handed out, or "" on failure.
  std::string Register(const std::string& path, const char* key, const char* version,
                       nsresult* outcome = nullptr, bool* fed = nullptr, bool isWidget = true) {
    // A fresh observer for each call, so Stopped() below speaks of this registration and not of an
    // earlier one.
    RefPtr<Recorder> observer = new Recorder();
    nsCOMPtr<nsIStreamListener> listener;
    nsAutoCString handedOut;
    const std::string spec = "file://" + path;
    EXPECT_EQ(NS_OK, mHandler->Register(nsDependentCString(spec.c_str()), nsDependentCString(key),
                                        nsDependentCString(version), isWidget,
                                        getter_AddRefs(listener), observer, handedOut));
    // A null listener means the handler already has the package and wants no bytes; the caching
    // tests read this through fed.
    if (fed) *fed = listener != nullptr;
    if (listener) {
      nsCOMPtr<nsIChannel> channel;
      EXPECT_EQ(NS_OK, mIO->NewChannel(nsDependentCString(spec.c_str()), nullptr, nullptr,
                                       getter_AddRefs(channel)));
      if (!channel) return "";
      // The handler does not fetch anything itself: the file channel delivers the package into the
      // listener it handed out.
      EXPECT_EQ(NS_OK, channel->AsyncOpen(listener, nullptr));
    }
    // Waits in both cases, since the observer is also told about a package that was already there.
    // Afterwards its status is the outcome of opening the package.
    EXPECT_TRUE(vemto::test::RunMainLoopUntil([&] { return observer->Stopped(); }, 10000));
    if (outcome) *outcome = observer->status;
    return Text(handedOut);
  }

  // Parsing the address must succeed; expected applies to the creation of the channel alone. A
  // member or package that does not exist still gives a channel, and the error shows up as the
  // status of the read. Returns null when either step fails.
  nsCOMPtr<nsIChannel> Channel(const std::string& spec, nsresult expected = NS_OK) {
    nsCOMPtr<nsIURI> uri;
    EXPECT_EQ(NS_OK, mHandler->NewURI(nsDependentCString(spec.c_str()), "UTF-8", nullptr,
                                      getter_AddRefs(uri)))
        << spec;
    nsCOMPtr<nsIChannel> channel;
    if (uri) {
      EXPECT_EQ(expected, mHandler->NewChannel(uri, getter_AddRefs(channel))) << spec;
    }
    return channel;
  }

  // Opens the channel and runs the main loop until the recorder has seen the end, for at most 10
  // seconds. The result carries status, bytes and number of starts. The channel must not be null
  // or already open, so each read in these tests takes a new one.
  RefPtr<Recorder> Read(nsIChannel* channel) {
    RefPtr<Recorder> recorder = new Recorder();
    EXPECT_EQ(NS_OK, channel->AsyncOpen(recorder, nullptr));
    EXPECT_TRUE(vemto::test::RunMainLoopUntil([&] { return recorder->Stopped(); }, 10000));
    return recorder;
  }

  vemto::test::TemporaryProfile mProfile;
  nsCOMPtr<nsIIOService> mIO;
  nsCOMPtr<nsIArchiveProtocolHandler> mHandler;
  std::string mBig;
};

TEST_F(ArchiveProtocolHandlerTest, ServesMembersByteExact) {
  // One member is stored with a backslash in its name, and another has a space; the rows below
  // reach them through escaped and plain addresses.
  vemto::test::MakeZip(Path("w.wgt"), {{"index.html", "<p>hi</p>"},
                                       {"page\\index.html", "backslashed"},
                                       {"img/big.bin", mBig, true},
                                       {"a b.txt", "spaced"}});
  nsresult outcome = NS_ERROR_FAILURE;
  const std::string key = Register(Path("w.wgt"), "file:///pkgs/", "v1", &outcome);
  ASSERT_EQ(NS_OK, outcome);
  ASSERT_FALSE(key.empty());

  // The backslash member answers both to %5C and to an ordinary slash. In the last row the query
  // and the fragment play no part in finding the member.
  const std::pair<const char*, std::string> rows[] = {
      {"index.html", "<p>hi</p>"},
      {"page%5Cindex.html", "backslashed"},
      {"page/index.html", "backslashed"},
      {"img/big.bin", mBig},
      {"a%20b.txt", "spaced"},
      {"index.html?x=1#top", "<p>hi</p>"},
  };
  for (const auto& [path, expected] : rows) {
    SCOPED_TRACE(path);
    nsCOMPtr<nsIChannel> channel = Channel("widget://" + key + "/" + path);
    ASSERT_TRUE(channel);
    RefPtr<Recorder> recorder = Read(channel);
    EXPECT_EQ(NS_OK, recorder->status);
    EXPECT_EQ(1, recorder->starts);
    // Compared inside EXPECT_TRUE so that a mismatch prints the size and not 300 KiB of data.
    EXPECT_TRUE(recorder->bytes == expected) << recorder->bytes.size();
    // The blocking form gives the same bytes.
    nsCOMPtr<nsIInputStream> stream;
    // Takes a second channel, because the first has already been used for its one open.
    ASSERT_EQ(NS_OK, Channel("widget://" + key + "/" + path)->Open(getter_AddRefs(stream)));
    nsAutoCString all;
    ASSERT_EQ(NS_OK, NS_ReadInputStreamToString(stream, all, UINT32_MAX));
    EXPECT_TRUE(Text(all) == expected);
  }
  nsAutoCString type;
  // The type is asked of a channel that was never opened, so it must be known without reading the
  // member.
  Channel("widget://" + key + "/index.html")->GetContentType(type);
  EXPECT_EQ("text/html", Text(type));
}

TEST_F(ArchiveProtocolHandlerTest, RefusesPathsThatLeaveThePackageOrAreMissing) {
  // Members x and a exist, so a refusal below is due to the form of the path and not to a missing
  // target.
  vemto::test::MakeZip(Path("w.wgt"), {{"x", "x"}, {"a", "a"}});
  const std::string key = Register(Path("w.wgt"), "file:///pkgs/", "v1");
  // In turn: an escaped parent segment, an escaped zero byte, an escaped slash behind a dot, a
  // parent segment between escaped backslashes, and an escaped single dot. Each hides its special
  // character from a check made on the raw text.
  for (const char* path : {"%2e%2e/x", "a%00b", ".%2Fx", "a%5C..%5Cx", "%2E/x"}) {
    SCOPED_TRACE(path);
    const std::string spec = "widget://" + key + "/" + path;
    nsCOMPtr<nsIURI> uri;
    EXPECT_EQ(NS_ERROR_MALFORMED_URI, mHandler->NewURI(nsDependentCString(spec.c_str()), "UTF-8",
                                                       nullptr, getter_AddRefs(uri)));
    // A URI made elsewhere is checked again when a channel is asked for.
    ASSERT_EQ(NS_OK, NS_NewStandardURL(getter_AddRefs(uri), nsDependentCString(spec.c_str())));
    nsCOMPtr<nsIChannel> channel;
    // Either answer is accepted. If the standard URL has already resolved the dots, as ../x at the
    // root becomes /x, the channel may be created; otherwise the handler has to refuse the address
    // itself.
    nsresult rv = mHandler->NewChannel(uri, getter_AddRefs(channel));
    if (NS_SUCCEEDED(rv)) {
      // The URL rules folded the dot segments away: what is left stays inside.
      nsAutoCString path;
      uri->GetPath(path);
      EXPECT_EQ("/x", Text(path));
    } else {
      EXPECT_EQ(NS_ERROR_MALFORMED_URI, rv);
    }
  }
  EXPECT_EQ(NS_ERROR_FILE_NOT_FOUND, Read(Channel("widget://" + key + "/nothing"))->status);
  // An unknown package is reported like a missing member, when the channel is read and not when it
  // is created.
  EXPECT_EQ(NS_ERROR_FILE_NOT_FOUND, Read(Channel("widget://unknown/x"))->status);
}

TEST_F(ArchiveProtocolHandlerTest, OversizedOrDamagedPackagesFail) {
  // The members really hold one byte each; only the declared size is patched. One package declares
  // 2^30 + 1 = 1073741825 bytes and must be refused, the other exactly 2^30 and must open, which
  // pins the limit to the byte.
  vemto::test::MakeZip(Path("huge.wgt"), {{"index.html", "x"}, {"huge.bin", "y"}});
  vemto::test::PatchMember(Path("huge.wgt"), "huge.bin", vemto::test::Field::UncompressedSize,
                           (1u << 30) + 1);
  vemto::test::MakeZip(Path("edge.wgt"), {{"index.html", "x"}, {"edge.bin", "y"}});
  vemto::test::PatchMember(Path("edge.wgt"), "edge.bin", vemto::test::Field::UncompressedSize,
                           1u << 30);
  std::filesystem::path notZip = Path("text.wgt");
  FILE* text = fopen(notZip.c_str(), "w");
  ASSERT_TRUE(text);
  fputs("not a zip\n", text);
  fclose(text);

  nsresult outcome = NS_OK;
  std::string key = Register(Path("huge.wgt"), "file:///huge/", "v1", &outcome);
  EXPECT_EQ(NS_ERROR_FILE_TOO_BIG, outcome);
  // The refused package keeps its key. Its index.html is sound in itself, yet it answers with the
  // package's failure, so a page learns why nothing loads.
  EXPECT_EQ(NS_ERROR_FILE_TOO_BIG, Read(Channel("widget://" + key + "/index.html"))->status);
  // At the limit the package opens.
  Register(Path("edge.wgt"), "file:///edge/", "v1", &outcome);
  EXPECT_EQ(NS_OK, outcome);
  Register(Path("text.wgt"), "file:///text/", "v1", &outcome);
  EXPECT_EQ(NS_ERROR_FILE_CORRUPTED, outcome);
}

// A package of one member over the bound is refused on what its end
// records declare, before its directory is read; its members answer so too.
TEST_F(ArchiveProtocolHandlerTest, APackageOverTheMemberBoundIsRefusedUnread) {
  // The smallest count that must be refused, taken from the limit itself so the test follows if
  // the limit changes.
  const uint64_t overTheBound = vemto::zip::kMaxMembers + 1;
  vemto::test::MakeEmptyMembersZip(Path("many.wgt"), overTheBound);
  nsresult outcome = NS_OK;
  std::string key;
  // Time and memory are printed for the reader and not checked; the assertions concern the error
  // codes alone.
  const vemto::test::Cost cost = vemto::test::MeasureCost(
      [&] { key = Register(Path("many.wgt"), "file:///many/", "v1", &outcome); });
  EXPECT_EQ(NS_ERROR_FILE_CORRUPTED, outcome);
  printf("archive handler: %llu members fed and refused in %.3f s, peak memory +%llu KiB\n",
         (unsigned long long)overTheBound, cost.seconds, (unsigned long long)cost.peakGrowthKiB);
  // The key handed out stays usable after the refusal, and reading through it repeats the error
  // that the observer got.
  EXPECT_EQ(NS_ERROR_FILE_CORRUPTED, Read(Channel("widget://" + key + "/index.html"))->status);
}

TEST_F(ArchiveProtocolHandlerTest, CachesByKeyAndVersion) {
  vemto::test::MakeZip(Path("w.wgt"), {{"index.html", "one"}});
  // The rows build on each other and must run in this order. The second repeats key and version of
  // the first and needs no bytes; the third changes the version and the fourth the key, and both
  // are fed again.
  struct Row {
    const char* key;
    const char* version;
    bool fed;
  } rows[] = {
      {"file:///a/", "E#L", true}, {"file:///a/", "E#L", false}, {"file:///a/", "L", true},
      {"file:///b/", "L", true},   {"file:///a/", "", true},     {"file:///a/", "", true},
  };
  std::string firstKey;
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.key) + " " + row.version);
    bool fed = false;
    nsresult outcome = NS_ERROR_FAILURE;
    const std::string key = Register(Path("w.wgt"), row.key, row.version, &outcome, &fed);
    EXPECT_EQ(row.fed, fed);
    EXPECT_EQ(NS_OK, outcome);  // the observer hears of a cached package too
    // The same package under the same folder keeps the key it was first given, even when a new
    // version is fed, so addresses already in use stay valid. Another folder must get another key.
    if (std::string(row.key) == "file:///a/") {
      if (firstKey.empty()) firstKey = key;
      EXPECT_EQ(firstKey, key);
    } else {
      EXPECT_NE(firstKey, key);
    }
  }
}

TEST_F(ArchiveProtocolHandlerTest, PackagesOfOneFolderKeepTheirOwnKeysAndMembers) {
  struct Row {
    const char* kind;
    bool isWidget;
  } rows[] = {{"wgt", true}, {"pptx", false}};
  // Runs the same steps for a widget and for a package that is not one. Both rounds use the same
  // folder, which works because each round ends with its packages unregistered.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.kind);
    const std::string a = Path(std::string("a.") + row.kind);
    const std::string b = Path(std::string("b.") + row.kind);
    vemto::test::MakeZip(a, {{"index.html", "first"}});
    vemto::test::MakeZip(b, {{"index.html", "second"}});
    bool fed = false;
    const std::string keyA = Register(a, "file:///shows/", "v1", nullptr, &fed, row.isWidget);
    EXPECT_TRUE(fed);
    // Same folder, same version: still its own package, fetched and served.
    const std::string keyB = Register(b, "file:///shows/", "v1", nullptr, &fed, row.isWidget);
    EXPECT_TRUE(fed);
    // Stops here if the keys are equal, since the reads below could not tell the two packages
    // apart.
    ASSERT_NE(keyA, keyB);
    EXPECT_EQ("first", Read(Channel("widget://" + keyA + "/index.html"))->bytes);
    EXPECT_EQ("second", Read(Channel("widget://" + keyB + "/index.html"))->bytes);

    // A second page showing b shares its key; each page's leaving counts.
    EXPECT_EQ(keyB, Register(b, "file:///shows/", "v1", nullptr, &fed, row.isWidget));
    EXPECT_FALSE(fed);
    // Registrations are counted per key. Package a goes from 1 to 0 and is gone; b was registered
    // twice, goes from 2 to 1 here and is still served, reaches 0 at the next call, and a further
    // one finds no entry.
    EXPECT_EQ(NS_OK, mHandler->Unregister(nsDependentCString(keyA.c_str())));
    EXPECT_EQ(NS_OK, mHandler->Unregister(nsDependentCString(keyB.c_str())));
    RefPtr<Recorder> left = Read(Channel("widget://" + keyB + "/index.html"));
    EXPECT_EQ(NS_OK, left->status);
    EXPECT_EQ("second", left->bytes);
    EXPECT_NE(NS_OK, Read(Channel("widget://" + keyA + "/index.html"))->status);
    EXPECT_EQ(NS_OK, mHandler->Unregister(nsDependentCString(keyB.c_str())));
    EXPECT_EQ(NS_ERROR_NO_ENTRY, mHandler->Unregister(nsDependentCString(keyB.c_str())));
  }
}

TEST_F(ArchiveProtocolHandlerTest, ChannelOpenedBeforeTheBytesWaitsForThem) {
  vemto::test::MakeZip(Path("w.wgt"), {{"index.html", "late"}});
  RefPtr<Recorder> observer = new Recorder();
  nsCOMPtr<nsIStreamListener> listener;
  nsAutoCString key;
  // Calls the handler directly and not through the fixture's Register, which would feed the
  // package at once. The address given here is not the real path: the bytes come from whoever
  // feeds the listener.
  ASSERT_EQ(NS_OK, mHandler->Register("file:///x/w.wgt"_ns, "file:///x/"_ns, "v"_ns, true,
                                      getter_AddRefs(listener), observer, key));
  ASSERT_TRUE(listener);
  nsCOMPtr<nsIChannel> page = Channel("widget://" + Text(key) + "/index.html");
  nsCOMPtr<nsILoadGroup> group = do_CreateInstance(NS_LOADGROUP_CONTRACTID);
  ASSERT_TRUE(group);
  // Set before the open, so that the channel joins the group when it starts and the count below
  // can see it.
  page->SetLoadGroup(group);
  RefPtr<Recorder> reader = new Recorder();
  ASSERT_EQ(NS_OK, page->AsyncOpen(reader, nullptr));
  uint32_t active = 0;
  group->GetActiveCount(&active);
  EXPECT_EQ(1u, active);  // the page's channel is in its load group meanwhile

  nsCOMPtr<nsIChannel> file;
  const std::string spec = "file://" + Path("w.wgt");
  ASSERT_EQ(NS_OK, mIO->NewChannel(nsDependentCString(spec.c_str()), nullptr, nullptr,
                                   getter_AddRefs(file)));
  ASSERT_EQ(NS_OK, file->AsyncOpen(listener, nullptr));
  // Waits for the page's reader, not for the observer; by the time the member has been delivered,
  // the observer must have been told as well.
  ASSERT_TRUE(vemto::test::RunMainLoopUntil([&] { return reader->Stopped(); }, 10000));
  EXPECT_EQ(NS_OK, reader->status);
  EXPECT_EQ("late", reader->bytes);
  EXPECT_TRUE(observer->Stopped());
  group->GetActiveCount(&active);
  // The channel has to leave the group when it finishes, or the group would count as loading for
  // good.
  EXPECT_EQ(0u, active);
}

TEST_F(ArchiveProtocolHandlerTest, CancellingTheLoadGroupStopsItsChannels) {
  vemto::test::MakeZip(Path("w.wgt"), {{"big.bin", mBig}});
  const std::string key = Register(Path("w.wgt"), "file:///pkgs/", "v1");
  nsCOMPtr<nsIChannel> channel = Channel("widget://" + key + "/big.bin");
  nsCOMPtr<nsILoadGroup> group = do_CreateInstance(NS_LOADGROUP_CONTRACTID);
  channel->SetLoadGroup(group);
  RefPtr<Recorder> recorder = new Recorder();
  ASSERT_EQ(NS_OK, channel->AsyncOpen(recorder, nullptr));
  // A second open is refused while the first is under way, and the recorder's first load must go
  // on undisturbed.
  EXPECT_EQ(NS_ERROR_IN_PROGRESS, channel->AsyncOpen(recorder, nullptr));
  // Cancelled before the main loop has run since the open, so the load is stopped early. The
  // recorder must still get its stop, with the status given here and fewer than the member's
  // 307200 bytes.
  ASSERT_EQ(NS_OK, group->Cancel(NS_BINDING_ABORTED));
  ASSERT_TRUE(vemto::test::RunMainLoopUntil([&] { return recorder->Stopped(); }, 10000));
  EXPECT_EQ(NS_BINDING_ABORTED, recorder->status);
  EXPECT_LT(recorder->bytes.size(), mBig.size());
  // Starts as true so that the false below must come from the group.
  bool pending = true;
  group->IsPending(&pending);
  EXPECT_FALSE(pending);
}

TEST_F(ArchiveProtocolHandlerTest, LocksKeepAnUnregisteredPackageUntilUnlocked) {
  vemto::test::MakeZip(Path("w.wgt"), {{"index.html", "x"}});
  const std::string key = Register(Path("w.wgt"), "file:///pkgs/", "v1");
  // Borrows the characters of key and does not copy them, so key has to outlive it.
  const nsDependentCString k(key.c_str());
  EXPECT_EQ(NS_ERROR_NO_ENTRY, mHandler->LockZipReader("nokey"_ns));
  // No lock has been taken yet, so there is nothing to release. This differs from an unknown key,
  // which answers "no entry".
  EXPECT_EQ(NS_ERROR_FAILURE, mHandler->UnlockZipReader(k));
  EXPECT_EQ(NS_ERROR_INVALID_ARG, mHandler->LockArchive(k, true, 7));
  // The two ways of locking add up: this is the first lock and the next line takes a second. The
  // registration is then given up, but the package stays because of the locks.
  EXPECT_EQ(NS_OK, mHandler->LockArchive(k, true, 0));
  EXPECT_EQ(NS_OK, mHandler->LockZipReader(k));
  EXPECT_EQ(NS_OK, mHandler->Unregister(k));
  EXPECT_EQ(NS_ERROR_NO_ENTRY, mHandler->Unregister(k));
  // Releases one of the two locks. That this succeeds after the unregistering shows the package is
  // still there; the next line releases the other, and the last unlock fails.
  EXPECT_EQ(NS_OK, mHandler->UnlockZipReader(k));
  EXPECT_EQ(NS_OK, mHandler->LockArchive(k, false, 0));
  EXPECT_EQ(NS_ERROR_FAILURE, mHandler->UnlockZipReader(k));
}

TEST_F(ArchiveProtocolHandlerTest, DefaultLocaleFolderComesFirstForWidgets) {
  // style.css exists under fr but not under fr-ca, and config.xml has a copy under fr, so each of
  // the three reads below takes a different path through the lookup.
  vemto::test::MakeZip(Path("w.wgt"), {{"index.html", "plain"},
                                       {"locales/fr-ca/index.html", "fr-ca"},
                                       {"locales/fr/style.css", "fr"},
                                       {"locales/fr/config.xml", "<widget/>"},
                                       {"config.xml", "root config"},
                                       {"style.css", "plain css"}});
  const std::string key = Register(Path("w.wgt"), "file:///pkgs/", "v1");
  // Has to precede the reads. For fr-ca the lookup tries locales/fr-ca, then locales/fr, then the
  // root: index.html is found at the first step and style.css at the second, ahead of the plain
  // root copy.
  EXPECT_EQ(NS_OK, mHandler->SetDefaultLocale(nsDependentCString(key.c_str()), "fr-ca"_ns));
  EXPECT_EQ("fr-ca", Read(Channel("widget://" + key + "/index.html"))->bytes);
  EXPECT_EQ("fr", Read(Channel("widget://" + key + "/style.css"))->bytes);
  // The configuration document is only ever the root one.
  EXPECT_EQ("root config", Read(Channel("widget://" + key + "/config.xml"))->bytes);
}

TEST_F(ArchiveProtocolHandlerTest, ResetURIMakesTheURIDesignateAnother) {
  nsCOMPtr<nsIURI> uri;
  // No package is registered as p1. Addresses and channels can be made without one; it matters
  // only once a channel is read.
  ASSERT_EQ(NS_OK,
            mHandler->NewURI("widget://p1/index.html"_ns, "UTF-8", nullptr, getter_AddRefs(uri)));
  nsCOMPtr<nsIArchiveURI> archiveURI = do_QueryInterface(uri);
  ASSERT_TRUE(archiveURI);
  nsCOMPtr<nsIURI> other;
  ASSERT_EQ(NS_OK, NS_NewURI(getter_AddRefs(other), "widget://p1/start/page.svg"_ns));
  // Changes the object in place: uri is the same pointer as before, and its text now names the
  // other document.
  ASSERT_EQ(NS_OK, archiveURI->ResetURI(other));
  nsAutoCString spec;
  uri->GetSpec(spec);
  EXPECT_EQ("widget://p1/start/page.svg", Text(spec));

  nsCOMPtr<nsIChannel> channel = Channel("widget://p1/index.html");
  nsCOMPtr<nsIArchiveChannel> archiveChannel = do_QueryInterface(channel);
  ASSERT_TRUE(archiveChannel);
  // Redirects a channel that has not been opened. Both its address and its content type must
  // follow, so the type is now taken from page.svg and no longer from index.html.
  ASSERT_EQ(NS_OK, archiveChannel->SetURI(other));
  nsCOMPtr<nsIURI> now;
  channel->GetURI(getter_AddRefs(now));
  now->GetSpec(spec);
  EXPECT_EQ("widget://p1/start/page.svg", Text(spec));
  nsAutoCString type;
  channel->GetContentType(type);
  EXPECT_EQ("image/svg+xml", Text(type));
}

}  // namespace
