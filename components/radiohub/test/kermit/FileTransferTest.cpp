// The server over a pseudo-terminal pair: the test writes the device's
// packets on the master side while FT_run serves on the other.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "PeerLine.h"
#include "kermit/FileTransfer.h"
#include "kermit/LineWait.h"
#include "vemto/Clock.h"
#include "vemto/ComponentRegistry.h"
#include "vemto/LogCapture.h"

using namespace vemto::radiohub;
namespace fs = std::filesystem;

namespace {

std::string ReadAll(const fs::path& aPath) {
  std::ifstream in(aPath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const fs::path& aPath, const std::string& aContent) {
  std::ofstream(aPath, std::ios::binary) << aContent;
}

class FileTransfer : public ::testing::Test {
 protected:
  void SetUp() override {
    char folder[] = "/tmp/kermit-test-XXXXXX";
    ASSERT_TRUE(mkdtemp(folder));
    mFolder = folder;
    mRoot = mFolder / "root";
    fs::create_directory(mRoot);
    ASSERT_TRUE(peer::OpenRawPair(&mDevice, &mLine));
    mPeer.fd = mDevice;
    ASSERT_EQ(FT_init(0, (mRoot.string() + "/").c_str(), &mLine), 0);
  }

  void TearDown() override {
    if (mServer.joinable()) mServer.join();
    FT_deinit();
    close(mDevice);
    close(mLine);
    fs::remove_all(mFolder);
  }

  void Serve() {
    mServed = false;
    mServer = std::thread([this] {
      mResult = FT_run(&mKind, &mName, &mResends);
      mServed = true;
    });
  }
  void Finish() { mServer.join(); }

  std::string RunDirectory() {
    Serve();
    const std::string listing = mPeer.Directory();
    Finish();
    EXPECT_EQ(mResult, 0);
    EXPECT_EQ(mKind, kTransferDir);
    EXPECT_EQ(listing, mName);
    return mName;
  }

  // Sends `aName` with one data packet, which the device must refuse: the
  // transfer ends as a failed one.
  void SendRefused(const std::string& aName) {
    Serve();
    Exchange('S', 0, peer::Params(), 'Y');
    Exchange('F', 1, aName, 'Y');
    Exchange('D', 2, "evil", 'E');
    Finish();
    EXPECT_EQ(mResult, 5);
  }

  void Put(const std::string& aBytes) { mPeer.Put(aBytes); }
  peer::Sent Next() { return mPeer.Next(); }
  void Exchange(char aType, int aSequence, const std::string& aData, char aAnswer) {
    mPeer.Exchange(aType, aSequence, aData, aAnswer);
  }

  fs::path mFolder;
  fs::path mRoot;
  int mDevice = -1;
  int mLine = -1;
  std::thread mServer;
  peer::Line mPeer;
  int mResult = -1;
  uint32_t mKind = 99;
  const char* mName = nullptr;
  uint32_t mResends = 0;
  std::atomic<bool> mServed{false};
};

TEST_F(FileTransfer, ListingOfFilesAndMarkers) {
  WriteFile(mRoot / "b", std::string(4, '\0'));
  WriteFile(mRoot / "a", "");
  EXPECT_EQ(RunDirectory(), R"([{"filename":"b","etag":"c704dd7b"}])");
  fs::remove(mRoot / "b");
  WriteFile(mRoot / ".x", "");
  EXPECT_EQ(RunDirectory(), R"([{"filename":".x","etag":"00000000"}])");
}

TEST_F(FileTransfer, ListingStopsAtSixAndIsHandedOverWhole) {
  for (int i = 0; i < 8; ++i)
    WriteFile(mRoot / (std::string(60, 'a' + i) + ".ppk"), "picture " + std::to_string(i));
  const std::string listing = RunDirectory();
  size_t objects = 0;
  for (size_t at = listing.find("{\"filename\""); at != std::string::npos;
       at = listing.find("{\"filename\"", at + 1))
    ++objects;
  EXPECT_EQ(objects, 6u);
  EXPECT_GT(listing.size(), 301u);
  EXPECT_EQ(listing.back(), ']');
}

// Long names: only whole entries that fit one packet, never past it.
TEST_F(FileTransfer, ListingOfLongNamesFitsOnePacket) {
  for (int i = 0; i < 6; ++i) WriteFile(mRoot / std::string(250, 'k' + i), "x");
  const std::string listing = RunDirectory();
  EXPECT_LT(listing.size(), 1000u);
  EXPECT_EQ(listing.back(), ']');
  EXPECT_NE(listing.find("\"etag\""), std::string::npos);
}

// An entry too long for what is left of the packet is passed over and the
// listing goes on: whatever the length and the bytes of a name listed
// before them, the small files (the device's configuration among them)
// are listed, and the long one is whenever it fits.
TEST_F(FileTransfer, ListingPassesOverWhatDoesNotFitAndGoesOn) {
  ASSERT_EQ(NS_OK, vemto::core::Startup());
  struct Logs {
    ~Logs() {
      capture.reset();
      vemto::core::Shutdown();
    }
    std::unique_ptr<vemto::testing::LogCapture> capture =
        std::make_unique<vemto::testing::LogCapture>();
  } logs;
  const char* const small[] = {"appli.cfg", ".paired", "b.ppk"};
  for (const char byte : {'n', '\x80'}) {
    bool longestListed = true;
    for (const size_t length : {1, 40, 80, 120, 160, 200, 255}) {
      const std::string name(length, byte);
      SCOPED_TRACE(std::to_string(length) + (byte == 'n' ? " letters" : " bytes of 0x80"));
      fs::remove_all(mRoot);
      fs::create_directory(mRoot);
      WriteFile(mRoot / name, "x");
      for (const char* file : small) WriteFile(mRoot / file, "y");
      const std::string listing = RunDirectory();
      for (const char* file : small)
        EXPECT_NE(listing.find("{\"filename\":\"" + std::string(file) + "\""), std::string::npos)
            << listing;
      std::string listed;
      for (size_t i = 0; i < length; ++i) listed += byte == 'n' ? "n" : "\\u0080";
      const bool found = listing.find("\"" + listed + "\"") != std::string::npos;
      // A shorter name of the same bytes fits wherever a longer one does.
      EXPECT_TRUE(longestListed || !found);
      // What was passed over is logged, once for the listing.
      size_t told = 0;
      for (const auto& message : logs.capture->Messages())
        told += message.text.starts_with("DIR of ");
      EXPECT_EQ(found ? 0u : 1u, told);
      logs.capture->Clear();
      longestListed = found;
      if (length == 1) {
        EXPECT_TRUE(found) << listing;
      }
    }
  }
}

// Names are bytes: the listing is valid JSON whatever they hold. UTF-8
// goes as it is; each byte that is not UTF-8 is the character of its value.
TEST_F(FileTransfer, ListedNamesAreJsonWhateverTheirBytes) {
  const struct {
    std::string name, listed;
  } cases[] = {
      {".caf\xe9", ".caf\\u00e9"},                         // Latin-1
      {".caf\xc3\xa9.\xd0\xb6", ".caf\xc3\xa9.\xd0\xb6"},  // UTF-8
      {".\xc3(x", ".\\u00c3(x"},                           // a lead without its tail
      {".\xed\xa0\x80s", ".\\u00ed\\u00a0\\u0080s"},       // an encoded surrogate
      {".\xc0\xaf", ".\\u00c0\\u00af"},                    // an overlong '/'
      {".\xff\xfe", ".\\u00ff\\u00fe"},                    // never in UTF-8
      {".q\"b\\s\x01", ".q\\\"b\\\\s\\u0001"},             // JSON's own escapes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.listed);
    WriteFile(mRoot / c.name, "");
    EXPECT_EQ(RunDirectory(), "[{\"filename\":\"" + c.listed + "\",\"etag\":\"00000000\"}]");
    fs::remove(mRoot / c.name);
  }
}

// A FIFO, in the served folder or behind a link, is neither listed nor
// sent, and never opened: with no writer ever to come, the server answers
// at once.
TEST_F(FileTransfer, FifosAreNeitherListedNorSentNorOpened) {
  WriteFile(mRoot / "a", std::string(4, '\0'));
  ASSERT_EQ(0, mkfifo((mRoot / "pipe").c_str(), 0644));
  ASSERT_EQ(0, mkfifo((mFolder / "outside.pipe").c_str(), 0644));
  fs::create_symlink(mFolder / "outside.pipe", mRoot / "pipe.lnk");
  fs::create_symlink("pipe", mRoot / "near.lnk");
  // A server that opened one would wait there for a writer for ever: this
  // plays the writer until the server is done, and tells whether it had to.
  auto finishWaitedOnAFifo = [&] {
    bool waited = false;
    while (!mServed) {
      for (const fs::path& fifo : {mRoot / "pipe", mFolder / "outside.pipe"}) {
        const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) waited = true, close(fd);
      }
      std::this_thread::yield();
    }
    Finish();
    return waited;
  };
  Serve();
  const std::string listing = mPeer.Directory();
  EXPECT_FALSE(finishWaitedOnAFifo()) << "the listing opened a FIFO";
  EXPECT_EQ(mResult, 0);
  EXPECT_EQ(listing, R"([{"filename":"a","etag":"c704dd7b"}])");
  for (const char* name : {"pipe", "pipe.lnk", "near.lnk"}) {
    SCOPED_TRACE(name);
    Serve();
    EXPECT_FALSE(mPeer.Get(name));
    EXPECT_FALSE(finishWaitedOnAFifo()) << "GET opened a FIFO";
    EXPECT_EQ(mResult, 5);
    EXPECT_EQ(mKind, kTransferGet);
  }
}

TEST_F(FileTransfer, TextModeSendDropsEveryCrAndNul) {
  Serve();
  Exchange('S', 0, peer::Params(), 'Y');
  Exchange('F', 1, "t.txt", 'Y');
  Exchange('A', 2, std::string("\"") + peer::ToChar(1) + "A", 'Y');
  Exchange('D', 3, "a#M#Jb#@c#M", 'Y');
  Exchange('Z', 4, "", 'Y');
  Exchange('B', 5, "", 'Y');
  Finish();
  EXPECT_EQ(mResult, 0);
  EXPECT_EQ(mKind, kTransferSend);
  EXPECT_STREQ(mName, "t.txt");
  EXPECT_EQ(ReadAll(mRoot / "t.txt"), "a\nbc");
}

TEST_F(FileTransfer, SendOverALinkLeavesItsTargetUntouched) {
  WriteFile(mFolder / "firmware", "the image");
  fs::create_symlink(mFolder / "firmware", mRoot / "pf.rpk");
  SendRefused("pf.rpk");
  EXPECT_EQ(mKind, kTransferSend);
  EXPECT_EQ(ReadAll(mFolder / "firmware"), "the image");
  EXPECT_TRUE(fs::is_symlink(mRoot / "pf.rpk"));
  EXPECT_EQ(std::distance(fs::directory_iterator(mRoot), {}), 1);
}

// Reads follow the served links; a write never goes through a linked
// folder.
TEST_F(FileTransfer, SendThroughALinkedFolderIsRefused) {
  fs::create_directory(mFolder / "outside");
  fs::create_directory_symlink(mFolder / "outside", mRoot / "dirlink");
  SendRefused("dirlink/written.txt");
  EXPECT_TRUE(fs::is_empty(mFolder / "outside"));
}

// The start-up sweep takes the partial copies a killed SEND left, in the
// root and in its folders at any depth, and nothing else: the users' hidden
// files of a like form stay, and it never reaches through a link.
TEST_F(FileTransfer, StartRemovesOnlyThePartialCopiesItLeft) {
  fs::create_directory(mRoot / "sub");
  fs::create_directories(mRoot / "a" / "b" / "c" / "d" / "e");
  fs::create_directory(mFolder / "outside");
  fs::create_directory_symlink(mFolder / "outside", mRoot / "dirlink");
  const struct {
    fs::path path;
    bool removed;
  } cases[] = {
      {mRoot / ".s.bin.partial-Ab12Cd", true},
      {mRoot / "sub" / "..paired.partial-000000", true},
      {mRoot / "a" / "b" / "c" / "d" / "e" / ".deep.partial-Xy34Zw", true},
      {mRoot / "a" / "b" / "c" / "d" / "e" / "deep.txt", false},
      {mRoot / ".keep.backup", false},
      {mRoot / ".notes.ABCDEF", false},
      {mRoot / "s.bin.partial-Ab12Cd", false},             // not hidden
      {mRoot / ".s.bin.partial-Ab12C", false},             // five letters
      {mRoot / ".s.bin.partial-Ab12C_", false},            // not a letter or digit
      {mRoot / ".partial-Ab12Cd", false},                  // no name
      {mFolder / "outside" / ".o.partial-Ab12Cd", false},  // behind a link
  };
  for (const auto& c : cases) WriteFile(c.path, "half");
  fs::create_symlink(mFolder / "outside" / ".o.partial-Ab12Cd", mRoot / ".l.partial-Ab12Cd");
  ASSERT_EQ(FT_deinit(), 0);
  ASSERT_EQ(FT_init(0, (mRoot.string() + "/").c_str(), &mLine), 0);
  for (const auto& c : cases) EXPECT_EQ(fs::exists(c.path), !c.removed) << c.path;
  EXPECT_TRUE(fs::is_symlink(mRoot / ".l.partial-Ab12Cd"));
}

// The host takes LC_CTYPE from its environment: in a Latin-1 locale, where
// "\xe9" is a letter, a user's file with it as the sixth character is still
// no partial copy, and neither the sweep nor the server takes it for one.
TEST_F(FileTransfer, PartialNamesAreAsciiInALatin1Locale) {
  const fs::path locales = mFolder / "locales";
  const std::string localeName = "de_DE.ISO-8859-1";
  fs::create_directory(locales);
  // localedef is slow but sure; the system may have no Latin-1 locale.
  const std::string make =
      "localedef -i de_DE -f ISO-8859-1 '" + (locales / localeName).string() + "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(make.c_str()), 0) << "localedef (package locales) made no " << localeName;
  const std::string usersFile = ".u.txt.partial-Ab12C\xe9";
  const std::string partial = ".s.bin.partial-Ab12Cd";
  WriteFile(mRoot / usersFile, "mine");
  WriteFile(mRoot / partial, "half");
  ASSERT_EQ(setenv("LOCPATH", locales.c_str(), 1), 0);
  ASSERT_TRUE(std::setlocale(LC_CTYPE, localeName.c_str()));
  EXPECT_TRUE(std::isalnum(0xe9));  // the locale is one where the fault would show
  FT_deinit();
  const int started = FT_init(0, (mRoot.string() + "/").c_str(), &mLine);
  const std::string listing = RunDirectory();
  std::setlocale(LC_CTYPE, "C");
  unsetenv("LOCPATH");
  ASSERT_EQ(started, 0);
  EXPECT_TRUE(fs::exists(mRoot / usersFile));
  EXPECT_FALSE(fs::exists(mRoot / partial));
  EXPECT_NE(listing.find(".u.txt.partial-Ab12C"), std::string::npos) << listing;
}

// A partial copy's name is the server's alone: a device can neither send a
// file under one nor fetch one.
TEST_F(FileTransfer, PartialCopyNamesAreRefused) {
  for (const char* name : {".x.bin.partial-Ab12Cd", "sub/.x.bin.partial-Ab12Cd"}) {
    SCOPED_TRACE(name);
    fs::create_directory(mRoot / "sub");
    SendRefused(name);
    EXPECT_FALSE(fs::exists(mRoot / name));
  }
  WriteFile(mRoot / ".x.bin.partial-Ab12Cd", "half");
  Serve();
  EXPECT_FALSE(mPeer.Get(".x.bin.partial-Ab12Cd"));
  Finish();
  EXPECT_EQ(mResult, 5);
  EXPECT_EQ(mKind, kTransferGet);
}

TEST_F(FileTransfer, FailedSendLeavesNoFile) {
  WriteFile(mRoot / "x.bin", "old");
  Serve();
  Exchange('S', 0, peer::Params(), 'Y');
  Exchange('F', 1, "x.bin", 'Y');
  Exchange('D', 2, "new data", 'Y');
  Put(peer::Frame('E', 3, "cancelled"));
  Finish();
  EXPECT_EQ(mResult, 5);
  EXPECT_EQ(ReadAll(mRoot / "x.bin"), "old");
  EXPECT_EQ(std::distance(fs::directory_iterator(mRoot), {}), 1);
}

// The module leaves its data mode whenever "CMD\r\n" comes, first or
// between packets.
TEST_F(FileTransfer, EndOfDataModeAnywhereBetweenPackets) {
  for (bool afterPacket : {false, true}) {
    Serve();
    if (afterPacket) Exchange('S', 0, peer::Params(), 'Y');
    Put("CMD\r\n");
    Finish();
    EXPECT_EQ(mResult, 0) << afterPacket;
    EXPECT_EQ(mKind, kTransferEnd) << afterPacket;
  }
}

// A packet whose length field claims more than it holds does not take the
// next packet with it.
TEST_F(FileTransfer, ShortPacketLeavesTheNextWhole) {
  std::string liar = peer::Frame('S', 0, peer::Params());
  liar[1] = peer::ToChar(90);
  Serve();
  Put(liar + peer::Frame('S', 0, peer::Params()));
  EXPECT_EQ(Next().type, 'Y');
  Put("CMD\r\n");
  Finish();
  EXPECT_EQ(mKind, kTransferEnd);
}

TEST_F(FileTransfer, GetSendsTheFile) {
  const std::string content("\x00\x0D\x13\x01 and the rest\xCC#", 19);
  WriteFile(mRoot / "appli.cfg", content);
  Serve();
  Exchange('R', 0, "appli.cfg", 'S');
  Exchange('Y', 0, peer::Params(), 'F');
  Exchange('Y', 1, "", 'A');
  Exchange('Y', 2, "", 'D');
  EXPECT_EQ(mPeer.last.data, std::string("#@#M#S\x01 and the rest\xCC##", 23));
  Exchange('Y', 3, "", 'Z');
  Exchange('Y', 4, "", 'B');
  Put(peer::Frame('Y', 5, ""));
  Finish();
  EXPECT_EQ(mResult, 0);
  EXPECT_EQ(mKind, kTransferGet);
  EXPECT_STREQ(mName, "appli.cfg");
}

// Five silent seconds of virtual time: the device gets "dido to".
TEST_F(FileTransfer, SilenceTimesOut) {
  vemto::clock::UseVirtualTime(1'700'000'000'000'000);
  const uint64_t before = vemto::radiohub::kermit::LineWaitsBegun();
  Serve();
  for (uint64_t wait = 1; wait <= 5; ++wait) {
    while (vemto::radiohub::kermit::LineWaitsBegun() < before + wait) std::this_thread::yield();
    vemto::clock::Advance(1000);
  }
  Finish();
  vemto::clock::UseRealTime();
  EXPECT_EQ(mResult, 62);
  EXPECT_EQ(mKind, kTransferNone);
  const peer::Sent error = Next();
  EXPECT_EQ(error.type, 'E');
  EXPECT_EQ(error.data, "dido to");
}

// Damaged packets in a row count with the silences: a line that brings
// only noise ends the run within the retry limit, with "dido to".
TEST_F(FileTransfer, DamagedPacketsEndTheRun) {
  std::string damaged = peer::Frame('S', 0, peer::Params());
  damaged[5] ^= 1;  // a data byte: the check no longer matches
  Serve();
  for (int i = 0; i < 5; ++i) Put(damaged);
  const peer::Sent error = Next();
  if (error.type != 'E') Put("CMD\r\n");  // ends a run that would go on
  Finish();
  EXPECT_EQ(error.type, 'E');
  EXPECT_EQ(error.data, "dido to");
  EXPECT_EQ(mResult, 62);
}

TEST_F(FileTransfer, SessionCalls) {
  int other = -1;
  // Every session opened here is on the test's own folder: opening one
  // sweeps its root of partial copies, a shared folder those of other runs.
  const std::string root = mRoot.string() + "/";
  EXPECT_EQ(FT_init(0, root.c_str(), &other), 13);
  uint32_t kind = 0, resends = 0;
  const char* name = nullptr;
  EXPECT_EQ(FT_run(nullptr, &name, &resends), 22);
  EXPECT_EQ(FT_run(&kind, nullptr, &resends), 22);
  EXPECT_EQ(FT_deinit(), 0);
  EXPECT_EQ(FT_deinit(), 13);
  EXPECT_EQ(FT_run(&kind, &name, &resends), 13);
  EXPECT_EQ(FT_init(0, nullptr, &other), 22);
  EXPECT_EQ(FT_init(0, std::string(201, 'r').c_str(), &other), 22);
  EXPECT_EQ(FT_init(1, root.c_str(), &other), 0);
  EXPECT_EQ(FT_run(&kind, &name, &resends), 13);
}

// The etag CRC bit by bit, as the devices define it.
uint32_t ReferenceCrc(const std::string& aBytes) {
  auto add = [](uint32_t crc, uint32_t word) {
    crc ^= word;
    for (int i = 0; i < 32; ++i) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    return crc;
  };
  uint32_t crc = 0xFFFFFFFFu;
  size_t i = 0;
  for (; i + 4 <= aBytes.size(); i += 4) {
    uint32_t w = 0;
    for (int k = 3; k >= 0; --k) w = (w << 8) | static_cast<unsigned char>(aBytes[i + k]);
    crc = add(crc, w);
  }
  const size_t rest = aBytes.size() - i;
  if (rest) {
    uint32_t v = 0;
    for (size_t k = rest; k-- > 0;) v = (v << 8) | static_cast<unsigned char>(aBytes[i + k]);
    crc = add(crc, (v << (32 - 8 * rest)) | (0xFFFFFFFFu >> (8 * rest)));
  }
  return crc;
}

TEST(FileCrc, Table) {
  struct Case {
    std::string content;
    uint32_t offset, length;
    int rc;
    uint32_t crc;
  };
  const std::string five("\x01\x02\x03\x04\x05", 5);
  const std::string big(10001, '\x5A');
  const Case cases[] = {
      {"", 0, 0, 2, 0},
      {"abcdefgh", 2, 0, 22, 0},
      {"abcdefgh", 8, 0, 22, 0},
      {"abcd", 0, 5, 22, 0},
      {std::string(4, '\0'), 0, 0, 0, 0xC704DD7Bu},
      {five, 0, 0, 0, ReferenceCrc(five)},
      {big, 0, 0, 0, ReferenceCrc(big)},
      {big, 4096, 5000, 0, ReferenceCrc(big.substr(4096, 5000))},
  };
  for (const Case& c : cases) {
    FILE* file = tmpfile();
    fwrite(c.content.data(), 1, c.content.size(), file);
    fflush(file);
    uint32_t crc = 0;
    EXPECT_EQ(FT_getFileCrc(file, c.offset, c.length, &crc), c.rc) << c.content.size();
    if (c.rc == 0) {
      EXPECT_EQ(crc, c.crc) << c.content.size();
    }
    fclose(file);
  }
  uint32_t crc = 0;
  EXPECT_EQ(FT_getFileCrc(nullptr, 0, 0, &crc), 2);
}

}  // namespace
