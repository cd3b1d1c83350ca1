/*
 * Checks the zip reader on archives that the tests write themselves: what opens, what entries
 * report, how names are searched, what streams deliver, and when readers share a parse. A test
 * usually calls MakeZip, falsifies a field with PatchMember where it needs a damaged member, and
 * reads through OpenZip. The sharing tests compare ParsedZipArchives before and after some reads,
 * and call WaitUntilSettled where they expect sharing, because a file changed too recently is
 * parsed anew for each reader.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "HostServicesFixture.h"
#include "nsComponentManagerUtils.h"
#include "nsIInputStream.h"
#include "nsIStringEnumerator.h"
#include "nsIZipReader.h"
#include "nsString.h"
#include "vemto/ZipLimits.h"
#include "vemto/ZipTesting.h"
#include "vemto/ZipUtils.h"

namespace {

using vemto::test::DeclaredDirectory;
using vemto::test::Field;
using vemto::test::kZipModified;
using vemto::test::MakeZip;
using vemto::test::PatchMember;

// The CRC-32 of the zip format, worked out bit by bit and apart from the reader, so that expected
// values do not come from the code under test. Empty data gives 0, the inverse of the starting
// value, which is what the entry for dir/ must report.
uint32_t Crc32(const std::string& data) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char byte : data) {
    crc ^= byte;
    // The subtraction gives all ones when the low bit is set and zero otherwise, so the polynomial
    // is mixed in only for a set bit.
    for (int i = 0; i < 8; ++i) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

// Gathers the names into a set, so neither their order nor a repeated name shows in the
// comparisons.
std::set<std::string> Names(nsIUTF8StringEnumerator* names) {
  std::set<std::string> found;
  bool more = false;
  while (NS_SUCCEEDED(names->HasMore(&more)) && more) {
    nsAutoCString name;
    EXPECT_EQ(NS_OK, names->GetNext(name));
    found.insert(name.get());
  }
  return found;
}

// Reads to the end; the first failure, or NS_OK.
nsresult ReadAll(nsIInputStream* stream, std::string& bytes) {
  // Bytes are appended, so a caller reusing its string clears it first. What was read before a
  // failure stays in the string, which lets a test measure how much a damaged member gave out.
  char buffer[4096];
  for (;;) {
    uint32_t got = 0;
    nsresult rv = stream->Read(buffer, sizeof buffer, &got);
    if (NS_FAILED(rv)) return rv;
    if (got == 0) return NS_OK;
    bytes.append(buffer, got);
  }
}

class ZipReaderTest : public HostServicesTest {
 protected:
  // A reader whose Open failed is still returned, with the failure recorded; null means only that
  // no reader could be created.
  nsCOMPtr<nsIZipReader> OpenZip(const std::string& path) {
    nsCOMPtr<nsIZipReader> reader = do_CreateInstance("@mozilla.org/libjar/zip-reader;1");
    EXPECT_TRUE(reader);
    if (!reader) return nullptr;
    EXPECT_EQ(NS_OK, reader->Open(LocalFile(path)));
    return reader;
  }
  std::string Path(const char* name) { return mTemp + "/" + name; }
  // 20003 bytes: the run of equal letters deflates to far less, the length takes ReadAll at least
  // five reads of 4096, and the different ending shows whether the last bytes arrived.
  const std::string mBig = std::string(20000, 'z') + "end";
};

TEST_F(ZipReaderTest, OpenRefusesWhatIsNoArchive) {
  // A directory with an archive's name exists, so it must be refused as corrupt and not reported
  // as missing.
  std::filesystem::create_directories(Path("folder.zip"));
  WriteFile(Path("text.zip"), "just some text, not an archive at all\n");
  WriteFile(Path("empty.zip"), "");
  const struct {
    const char* name;
    nsresult expected;
  } cases[] = {
      {"folder.zip", NS_ERROR_FILE_CORRUPTED},
      {"text.zip", NS_ERROR_FILE_CORRUPTED},
      {"empty.zip", NS_ERROR_FILE_CORRUPTED},
      {"missing.zip", NS_ERROR_FILE_NOT_FOUND},
  };
  for (const auto& c : cases) {
    // Each case takes a new reader, so no state from an earlier failed open can affect it.
    nsCOMPtr<nsIZipReader> reader = do_CreateInstance("@mozilla.org/libjar/zip-reader;1");
    ASSERT_TRUE(reader);
    EXPECT_EQ(c.expected, reader->Open(LocalFile(Path(c.name)))) << c.name;
    bool has = true;
    EXPECT_TRUE(NS_FAILED(reader->HasEntry("x"_ns, &has))) << "a failed open leaves it closed";
  }
}

TEST_F(ZipReaderTest, EntriesReportTheirAttributes) {
  // After the name and the bytes, the flags of a member are deflated, directory and symbolic link,
  // in that order.
  MakeZip(Path("a.zip"),
          {{"a.txt", "hello"}, {"dir/", "", false, true}, {"dir/b.bin", mBig, true}});
  nsCOMPtr<nsIZipReader> reader = OpenZip(Path("a.zip"));
  ASSERT_TRUE(reader);

  nsCOMPtr<nsIFile> file;
  ASSERT_EQ(NS_OK, reader->GetFile(getter_AddRefs(file)));
  nsAutoCString path;
  file->GetNativePath(path);
  EXPECT_EQ(Path("a.zip"), path.get());

  // In the zip format, compression 0 means stored and 8 means deflated.
  const struct {
    const char* name;
    uint16_t compression;
    uint32_t realSize;
    uint32_t crc;
    bool directory;
  } cases[] = {
      {"a.txt", 0, 5, Crc32("hello"), false},
      {"dir/", 0, 0, 0, true},
      {"dir/b.bin", 8, uint32_t(mBig.size()), Crc32(mBig), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool has = false;
    ASSERT_EQ(NS_OK, reader->HasEntry(nsDependentCString(c.name), &has));
    EXPECT_TRUE(has);
    nsCOMPtr<nsIZipEntry> entry;
    ASSERT_EQ(NS_OK, reader->GetEntry(nsDependentCString(c.name), getter_AddRefs(entry)));
    // No case expects 99, or a synthetic entry, so a getter that leaves its argument untouched
    // fails the checks on these two.
    uint16_t compression = 99;
    uint32_t size = 0, realSize = 0, crc = 0;
    bool directory = false, synthetic = true;
    PRTime modified = 0;
    entry->GetCompression(&compression);
    entry->GetSize(&size);
    entry->GetRealSize(&realSize);
    entry->GetCRC32(&crc);
    entry->GetIsDirectory(&directory);
    entry->GetIsSynthetic(&synthetic);
    entry->GetLastModifiedTime(&modified);
    EXPECT_EQ(c.compression, compression);
    EXPECT_EQ(c.realSize, realSize);
    EXPECT_EQ(c.crc, crc);
    EXPECT_EQ(c.directory, directory);
    EXPECT_FALSE(synthetic);
    // PRTime counts microseconds, while kZipModified is in seconds.
    EXPECT_EQ(PRTime(kZipModified) * 1000000, modified);
    // Only a deflated member takes less room than its contents; for stored ones and for the
    // directory the two sizes agree.
    if (c.compression == 8) {
      EXPECT_LT(size, realSize);
    } else {
      EXPECT_EQ(realSize, size);
    }
  }

  // An absent name is an ordinary answer from HasEntry, which must overwrite the true set here,
  // but an error from GetEntry.
  bool has = true;
  EXPECT_EQ(NS_OK, reader->HasEntry("nothere.txt"_ns, &has));
  EXPECT_FALSE(has);
  nsCOMPtr<nsIZipEntry> missing;
  EXPECT_EQ(NS_ERROR_FILE_TARGET_DOES_NOT_EXIST,
            reader->GetEntry("nothere.txt"_ns, getter_AddRefs(missing)));
  // An empty name asks for a test of the whole archive.
  EXPECT_EQ(NS_OK, reader->Test(""_ns));
}

TEST_F(ZipReaderTest, FindEntriesListsOnlyRealMembers) {
  // The member named a*b lets the table tell an escaped star from a wildcard.
  MakeZip(Path("flat.zip"), {{"x/y.txt", "1"}, {"x/z.js", "2"}, {"top.txt", "3"}, {"a*b", "4"}});
  nsCOMPtr<nsIZipReader> reader = OpenZip(Path("flat.zip"));
  ASSERT_TRUE(reader);
  using Set = std::set<std::string>;
  // An empty pattern lists everything, as * does. A star also crosses slashes, so *.txt finds
  // x/y.txt. The escaped pattern reaches the reader as a\*b and stands for a literal star. A
  // pattern must match the whole name, so x/ finds nothing although two names begin with it.
  const struct {
    const char* pattern;
    Set expected;
  } cases[] = {
      {"", {"x/y.txt", "x/z.js", "top.txt", "a*b"}},
      {"*", {"x/y.txt", "x/z.js", "top.txt", "a*b"}},
      {"*.txt", {"x/y.txt", "top.txt"}},
      {"x/?.js", {"x/z.js"}},
      {"[tx]*", {"x/y.txt", "x/z.js", "top.txt"}},
      {"[!tx]*", {"a*b"}},
      {"a\\*b", {"a*b"}},
      {"top.txt", {"top.txt"}},
      {"x/", {}},
      {"nomatch*", {}},
  };
  for (const auto& c : cases) {
    nsCOMPtr<nsIUTF8StringEnumerator> names;
    ASSERT_EQ(NS_OK, reader->FindEntries(nsDependentCString(c.pattern), getter_AddRefs(names)))
        << c.pattern;
    EXPECT_EQ(c.expected, Names(names)) << c.pattern;
  }
  bool has = true;
  EXPECT_EQ(NS_OK, reader->HasEntry("x/"_ns, &has));
  EXPECT_FALSE(has) << "no directory entry is invented for x/";
  nsCOMPtr<nsIUTF8StringEnumerator> names;
  // A bracket left open is an error, not a pattern that matches nothing.
  EXPECT_EQ(NS_ERROR_ILLEGAL_VALUE, reader->FindEntries("[abc"_ns, getter_AddRefs(names)));
}

TEST_F(ZipReaderTest, NamesAreFoundAsAskedForAndOutliveTheReader) {
  // b.js lies between the two matches, so the enumerator has to pass over it to reach c.txt.
  MakeZip(Path("n.zip"), {{"a.txt", "1"}, {"b.js", "2"}, {"c.txt", "3"}});
  nsCOMPtr<nsIUTF8StringEnumerator> names;
  {
    nsCOMPtr<nsIZipReader> reader = OpenZip(Path("n.zip"));
    ASSERT_TRUE(reader);
    ASSERT_EQ(NS_OK, reader->FindEntries("*.txt"_ns, getter_AddRefs(names)));
    EXPECT_EQ(NS_OK, reader->Close());
  }
  std::filesystem::remove(Path("n.zip"));
  // The names are read from the archive the search was made on, whatever
  // became of its reader and file; GetNext alone walks them as well.
  nsAutoCString name;
  ASSERT_EQ(NS_OK, names->GetNext(name));
  EXPECT_EQ("a.txt"_ns, name);
  bool more = false;
  ASSERT_EQ(NS_OK, names->HasMore(&more));
  EXPECT_TRUE(more);
  ASSERT_EQ(NS_OK, names->GetNext(name));
  EXPECT_EQ("c.txt"_ns, name);
  ASSERT_EQ(NS_OK, names->HasMore(&more));
  EXPECT_FALSE(more);
  // Past the last name GetNext fails; it does not hand out an empty name.
  EXPECT_EQ(NS_ERROR_FAILURE, names->GetNext(name));
}

TEST_F(ZipReaderTest, StreamsGiveTheBytesAndOutliveTheReader) {
  MakeZip(Path("s.zip"), {{"plain.txt", "stored bytes"}, {"packed.bin", mBig, true}});
  nsCOMPtr<nsIInputStream> plain, packed;
  {
    nsCOMPtr<nsIZipReader> reader = OpenZip(Path("s.zip"));
    ASSERT_TRUE(reader);
    ASSERT_EQ(NS_OK, reader->GetInputStream("plain.txt"_ns, getter_AddRefs(plain)));
    ASSERT_EQ(NS_OK, reader->GetInputStream("packed.bin"_ns, getter_AddRefs(packed)));
    uint64_t available = 0;
    // For a deflated member this is the size after inflating, 20003, known before a byte is read.
    EXPECT_EQ(NS_OK, packed->Available(&available));
    EXPECT_EQ(mBig.size(), available);
    EXPECT_EQ(NS_OK, reader->Close());
    // Close stops the reader from giving out new streams, while the two it gave before go on
    // working.
    nsCOMPtr<nsIInputStream> afterClose;
    EXPECT_TRUE(NS_FAILED(reader->GetInputStream("plain.txt"_ns, getter_AddRefs(afterClose))));
  }
  // The archive file may even be gone by now.
  std::filesystem::remove(Path("s.zip"));
  std::string bytes;
  // The streams are read in the opposite order to their opening, so neither may depend on how far
  // the other has got.
  EXPECT_EQ(NS_OK, ReadAll(packed, bytes));
  EXPECT_EQ(mBig, bytes);
  bytes.clear();
  EXPECT_EQ(NS_OK, ReadAll(plain, bytes));
  EXPECT_EQ("stored bytes", bytes);
}

TEST_F(ZipReaderTest, HostileNamesAreListedButFlaggedUnsafe) {
  // The reader lists and reads such a member like any other. Code that turns a name into a path
  // has to ask IsSafeMemberName itself.
  MakeZip(Path("evil.zip"), {{"../evil.txt", "escape"}, {"good/ok.txt", "fine"}});
  nsCOMPtr<nsIZipReader> reader = OpenZip(Path("evil.zip"));
  ASSERT_TRUE(reader);
  nsCOMPtr<nsIUTF8StringEnumerator> names;
  ASSERT_EQ(NS_OK, reader->FindEntries(""_ns, getter_AddRefs(names)));
  std::set<std::string> listed = Names(names);
  // The extra parentheses keep the macro from taking the comma between the braces for one between
  // its arguments.
  EXPECT_EQ((std::set<std::string>{"../evil.txt", "good/ok.txt"}), listed);
  // Read as a name only: nothing is resolved against a folder.
  nsCOMPtr<nsIInputStream> stream;
  ASSERT_EQ(NS_OK, reader->GetInputStream("../evil.txt"_ns, getter_AddRefs(stream)));
  EXPECT_EQ("escape", ReadStream(stream));
  for (const std::string& name : listed)
    EXPECT_EQ(name == "good/ok.txt", vemto::zip::IsSafeMemberName(nsDependentCString(name.c_str())))
        << name;
}

TEST_F(ZipReaderTest, SymbolicLinksAreReportedAsSuch) {
  // The contents of a link member are the path it points to.
  MakeZip(Path("links.zip"), {{"link", "/etc/passwd", false, false, true}, {"file", "plain"}});
  nsCOMPtr<nsIZipReader> reader = OpenZip(Path("links.zip"));
  ASSERT_TRUE(reader);
  for (const auto& [name, link] : {std::pair{"link", true}, std::pair{"file", false}}) {
    nsCOMPtr<nsIZipEntry> entry;
    ASSERT_EQ(NS_OK, reader->GetEntry(nsDependentCString(name), getter_AddRefs(entry)));
    // Starts as the opposite of the expected answer, so the getter has to write it.
    bool symlink = !link;
    ASSERT_EQ(NS_OK, entry->GetIsSymlink(&symlink));
    EXPECT_EQ(link, symlink) << name;
  }
}

// A plain TEST, since the check works on the name alone and needs no component model.
TEST(ZipMemberNames, SafetyCheck) {
  // Two dots count only as a whole segment: ..a/b.. passes, but a/.. is refused even though it
  // climbs no higher than its start. Backslashes are refused wherever they stand, as are the
  // drive-like colon and the tab in the last row, a leading slash and the empty name.
  const struct {
    const char* name;
    bool safe;
  } cases[] = {
      {"a.txt", true},         {"dir/sub/file", true}, {"dir/", true},
      {"..a/b..", true},       {"a/./b", true},        {"", false},
      {"../x", false},         {"a/../../x", false},   {"a/..", false},
      {"..", false},           {"/etc/passwd", false}, {"\\windows", false},
      {"a\\..\\..\\x", false}, {"C:x", false},         {"a\tb", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.safe, vemto::zip::IsSafeMemberName(nsDependentCString(c.name))) << c.name;
}

TEST_F(ZipReaderTest, HostileSizesAndChecksumsAreRefused) {
  const std::string bomb(200000, 'a');
  MakeZip(Path("h.zip"), {{"huge.bin", "tiny", false},
                          {"bomb.bin", bomb, true},
                          {"crc.txt", "checked", false},
                          {"fine.txt", "fine", false}});
  // The patches change what is declared and leave the data alone. huge.bin still holds four bytes
  // but declares 2 GiB, and bomb.bin declares 100 bytes but inflates to 200000.
  PatchMember(Path("h.zip"), "huge.bin", Field::UncompressedSize, 0x80000000u);
  PatchMember(Path("h.zip"), "bomb.bin", Field::UncompressedSize, 100);
  PatchMember(Path("h.zip"), "crc.txt", Field::Crc, 0x12345678u);
  nsCOMPtr<nsIZipReader> reader = OpenZip(Path("h.zip"));
  ASSERT_TRUE(reader);

  nsCOMPtr<nsIInputStream> stream;
  // Refused on the declared size alone, before any data is read.
  EXPECT_EQ(NS_ERROR_FILE_TOO_BIG, reader->GetInputStream("huge.bin"_ns, getter_AddRefs(stream)));

  // The stream opens, since 100 bytes is an acceptable size; the excess shows only while
  // inflating, so the error comes from Read.
  ASSERT_EQ(NS_OK, reader->GetInputStream("bomb.bin"_ns, getter_AddRefs(stream)));
  std::string bytes;
  EXPECT_EQ(NS_ERROR_FILE_CORRUPTED, ReadAll(stream, bytes));
  EXPECT_LE(bytes.size(), 100u) << "no more than the declared size is handed out";

  for (const char* name : {"huge.bin", "bomb.bin", "crc.txt"})
    EXPECT_TRUE(NS_FAILED(reader->Test(nsDependentCString(name)))) << name;
  // One bad member fails the test of the whole archive, though fine.txt still passes when tested
  // by itself.
  EXPECT_TRUE(NS_FAILED(reader->Test(""_ns)));
  EXPECT_EQ(NS_OK, reader->Test("fine.txt"_ns));
}

// A member small enough to inflate at once is checked whole, its declared
// size and its CRC, before its stream says it has bytes: an answer made of
// it never begins with a head its body cannot keep.
TEST_F(ZipReaderTest, ASmallMembersSizeAndCrcAreCheckedBeforeItsFirstByte) {
  MakeZip(Path("s.zip"), {{"short.bin", "inflates short", true},
                          {"long.bin", "inflates long", true},
                          {"crc.bin", "checked early", true},
                          {"fine.bin", "fine", true}});
  // The first text has 14 bytes and declares 24, so its data ends early; the second has 13 and
  // declares 5, so its data runs over. Both directions must be caught.
  PatchMember(Path("s.zip"), "short.bin", Field::UncompressedSize, 24);
  PatchMember(Path("s.zip"), "long.bin", Field::UncompressedSize, 5);
  PatchMember(Path("s.zip"), "crc.bin", Field::Crc, 0x12345678u);
  nsCOMPtr<nsIZipReader> reader = OpenZip(Path("s.zip"));
  ASSERT_TRUE(reader);
  for (const char* name : {"short.bin", "long.bin", "crc.bin"}) {
    nsCOMPtr<nsIInputStream> stream;
    // Getting the stream succeeds even for a damaged member; the error comes with the first
    // question about its bytes.
    ASSERT_EQ(NS_OK, reader->GetInputStream(nsDependentCString(name), getter_AddRefs(stream)));
    uint64_t available = 0;
    EXPECT_EQ(NS_ERROR_FILE_CORRUPTED, stream->Available(&available)) << name;
  }
  nsCOMPtr<nsIInputStream> stream;
  ASSERT_EQ(NS_OK, reader->GetInputStream("fine.bin"_ns, getter_AddRefs(stream)));
  uint64_t available = 0;
  EXPECT_EQ(NS_OK, stream->Available(&available));
  EXPECT_EQ(4u, available);
}

// One member over the bound the reader keeps for an archive.
constexpr uint64_t kOverTheBound = vemto::zip::kMaxMembers + 1;

// An archive is judged by what its end records declare before its
// directory is read: one real member over the bound, or a directory
// declared beyond the file or too small for its members, are refused.
TEST_F(ZipReaderTest, ArchivesAreRefusedOnWhatTheirEndRecordsDeclare) {
  // These members really are in the file, so here the count is true and it is the bound that
  // refuses the archive.
  vemto::test::MakeEmptyMembersZip(Path("many.zip"), kOverTheBound);
  nsCOMPtr<nsIZipReader> reader = do_CreateInstance("@mozilla.org/libjar/zip-reader;1");
  ASSERT_TRUE(reader);
  nsresult opened = NS_OK;
  // The time and memory are only printed; the test passes or fails on the result code alone.
  const vemto::test::Cost cost =
      vemto::test::MeasureCost([&] { opened = reader->Open(LocalFile(Path("many.zip"))); });
  EXPECT_EQ(NS_ERROR_FILE_CORRUPTED, opened);
  printf("zip reader: %llu members refused in %.3f s, peak memory +%llu KiB\n",
         (unsigned long long)kOverTheBound, cost.seconds, (unsigned long long)cost.peakGrowthKiB);

  // 1 TiB, far beyond the end of an archive of three empty members.
  const uint64_t kFar = uint64_t(1) << 40;
  // The declared values are the member count, the directory's size and its offset, and an empty
  // one keeps what was written. In the last row the size and the offset of 8 add up to 7 in 64
  // bits, so a check of the plain sum against the file's length would let it through.
  const struct {
    const char* name;
    DeclaredDirectory declared;
    nsresult expected;
  } cases[] = {
      {"as written", {}, NS_OK},
      {"members over the bound", {kOverTheBound, {}, {}}, NS_ERROR_FILE_CORRUPTED},
      {"more members than the directory holds", {1000, {}, {}}, NS_ERROR_FILE_CORRUPTED},
      {"directory beyond the file", {{}, {}, kFar}, NS_ERROR_FILE_CORRUPTED},
      {"directory larger than the file", {{}, kFar, {}}, NS_ERROR_FILE_CORRUPTED},
      {"offset and size wrapping around", {{}, UINT64_MAX, 8}, NS_ERROR_FILE_CORRUPTED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vemto::test::MakeEmptyMembersZip(Path("declared.zip"), 3, c.declared);
    nsCOMPtr<nsIZipReader> small = do_CreateInstance("@mozilla.org/libjar/zip-reader;1");
    ASSERT_TRUE(small);
    EXPECT_EQ(c.expected, small->Open(LocalFile(Path("declared.zip"))));
    // Only an archive that opened can be searched for its names.
    if (NS_FAILED(c.expected)) continue;
    nsCOMPtr<nsIUTF8StringEnumerator> names;
    ASSERT_EQ(NS_OK, small->FindEntries(EmptyCString(), getter_AddRefs(names)));
    // The members are named by their index, counted from 0.
    EXPECT_EQ((std::set<std::string>{"0", "1", "2"}), Names(names));
  }
}

// Waits until the file's change time lies behind the clock far enough that
// the reader may share its parse (a change within the file system's coarse
// clock tick would not show in it).
void WaitUntilSettled(const std::string& path) {
  struct stat info {};
  ASSERT_EQ(0, stat(path.c_str(), &info));
  // Whole seconds are compared: for a change during second 100 the loop ends once the clock shows
  // 102, so more than a full second has always passed.
  while (time(nullptr) <= info.st_ctim.tv_sec + 1)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

// Readers of one unchanged file, one after the other or all at once on
// many threads, share one parse; a file changed since, or changed too
// lately to tell a later change, is parsed for its reader; of many
// archives, the least recently opened leave the cache, and so does one
// whose file is removed.
TEST_F(ZipReaderTest, ReadersOfAnUnchangedFileShareOneParse) {
  MakeZip(Path("one.zip"), {{"a.txt", "first"}});
  MakeZip(Path("crowd.zip"), {{"b.txt", "crowd", true}});
  // More archives than the readers' cache keeps.
  constexpr int kMany = 20;
  for (int i = 0; i < kMany; ++i)
    MakeZip(Path(("many" + std::to_string(i) + ".zip").c_str()), {{"m.txt", std::to_string(i)}});
  // The last file written is the last to settle, so waiting for it covers the ones made before it
  // too.
  WaitUntilSettled(Path(("many" + std::to_string(kMany - 1) + ".zip").c_str()));
  // Each call opens a reader of its own and lets it go on return, so a parse shared by two calls
  // in a row must have been kept by the cache and not by a living reader. A failure to open gives
  // an empty string.
  const auto member = [this](const char* zip, const char* name) {
    nsCOMPtr<nsIZipReader> reader = OpenZip(Path(zip));
    std::string bytes;
    nsCOMPtr<nsIInputStream> stream;
    if (reader &&
        NS_SUCCEEDED(reader->GetInputStream(nsDependentCString(name), getter_AddRefs(stream)))) {
      EXPECT_EQ(NS_OK, ReadAll(stream, bytes));
    }
    return bytes;
  };

  // The counter also holds the parses of earlier steps, so only its growth is compared.
  uint64_t before = vemto::test::ParsedZipArchives();
  EXPECT_EQ("first", member("one.zip", "a.txt"));
  EXPECT_EQ("first", member("one.zip", "a.txt"));
  EXPECT_EQ(before + 1, vemto::test::ParsedZipArchives()) << "one parse for two readers";

  before = vemto::test::ParsedZipArchives();
  std::vector<std::thread> readers;
  // Sized before the threads start and not resized after, so the reference each thread holds stays
  // valid and no two write to the same string.
  std::vector<std::string> got(8);
  for (std::string& bytes : got)
    readers.emplace_back([&member, &bytes] { bytes = member("crowd.zip", "b.txt"); });
  // The strings and the counter are looked at only once every thread has ended.
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(std::vector<std::string>(8, "crowd"), got);
  EXPECT_EQ(before + 1, vemto::test::ParsedZipArchives()) << "readers at once wait for one parse";

  // Rewritten in place: the same file, other members.
  MakeZip(Path("one.zip"), {{"a.txt", "second"}, {"c.txt", "new"}});
  before = vemto::test::ParsedZipArchives();
  EXPECT_EQ("second", member("one.zip", "a.txt"));
  EXPECT_EQ("new", member("one.zip", "c.txt"));
  EXPECT_EQ(before + 2, vemto::test::ParsedZipArchives()) << "a fresh change is not shared";
  // The same file, once left alone long enough, is shared again: one parse now serves both reads,
  // where two were needed just before.
  WaitUntilSettled(Path("one.zip"));
  before = vemto::test::ParsedZipArchives();
  EXPECT_EQ("new", member("one.zip", "c.txt"));
  EXPECT_EQ("second", member("one.zip", "a.txt"));
  EXPECT_EQ(before + 1, vemto::test::ParsedZipArchives());

  // The cache keeps the most recently opened: the first of many is parsed
  // again, the last is not.
  const auto many = [](int i) { return "many" + std::to_string(i) + ".zip"; };
  // Opened in rising order, so number 19 ends up as the most recent and number 0 as the first to
  // be pushed out.
  for (int i = 0; i < kMany; ++i) EXPECT_EQ(std::to_string(i), member(many(i).c_str(), "m.txt"));
  // The read of number 19 must add no parse and the read of number 0 exactly one, so the order of
  // these checks matters: the second puts number 0 back in the cache for the step below.
  before = vemto::test::ParsedZipArchives();
  EXPECT_EQ(std::to_string(kMany - 1), member(many(kMany - 1).c_str(), "m.txt"));
  EXPECT_EQ(before, vemto::test::ParsedZipArchives());
  EXPECT_EQ("0", member(many(0).c_str(), "m.txt"));
  EXPECT_EQ(before + 1, vemto::test::ParsedZipArchives());

  // A kept archive keeps its file open; once the file is removed the
  // cache lets go of it within seconds, and its space comes back.
  const auto held = [](const std::string& path) {
    for (const auto& link : std::filesystem::directory_iterator("/proc/self/fd")) {
      // A descriptor may be closed between being listed and being read; with an error code that
      // gives an empty path, which does not match, in place of an exception.
      std::error_code error;
      if (std::filesystem::read_symlink(link.path(), error).string().starts_with(path)) return true;
    }
    return false;
  };
  const std::string removed = Path(many(0).c_str());
  // Checked before the removal, since otherwise the wait below could succeed without anything
  // having been let go.
  EXPECT_TRUE(held(removed));
  std::filesystem::remove(removed);
  // The 30 seconds are only an upper limit; the loop ends as soon as the file is no longer held.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (held(removed) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(held(removed)) << "the removed file is still open";
}

// Anyone may set a file's modification time, a day ahead too: whether a
// file is settled is told by its change time, which the clock sets.
TEST_F(ZipReaderTest, AModificationTimeAheadOfTheClockStillSharesTheParse) {
  const std::string path = Path("ahead.zip");
  MakeZip(path, {{"a.txt", "ahead"}});
  // The first entry leaves the access time as it is, the second sets the modification time 86400
  // seconds, one day, ahead.
  struct timespec times[2] = {{0, UTIME_OMIT}, {time(nullptr) + 86400, 0}};
  ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), times, 0));
  // Setting the times is itself a change to the file, so the wait has to come after it.
  WaitUntilSettled(path);
  const uint64_t before = vemto::test::ParsedZipArchives();
  for (int i = 0; i < 3; ++i) {
    nsCOMPtr<nsIZipReader> reader = OpenZip(path);
    ASSERT_TRUE(reader);
    bool held = false;
    EXPECT_EQ(NS_OK, reader->HasEntry("a.txt"_ns, &held));
    EXPECT_TRUE(held);
  }
  EXPECT_EQ(before + 1, vemto::test::ParsedZipArchives()) << "parsed again for each reader";
}

// Readers of many archives at once, each parse waiting its turn where the
// parses under way fill the bound: every reader gets its archive whole.
TEST_F(ZipReaderTest, ManyArchivesParsedAtOnceAreEachRead) {
  constexpr int kArchives = 12;
  const auto name = [](int i) { return "at-once" + std::to_string(i) + ".zip"; };
  // Each archive holds its own name as the contents, so a reader given another's parse would show
  // it.
  for (int i = 0; i < kArchives; ++i) MakeZip(Path(name(i).c_str()), {{"m.txt", name(i)}});
  // Two readers for each archive: threads 0 and 12 both open number 0. Each thread writes only its
  // own string.
  std::vector<std::string> got(kArchives * 2);
  std::vector<std::thread> readers;
  for (int i = 0; i < kArchives * 2; ++i) {
    readers.emplace_back([this, &got, &name, i] {
      nsCOMPtr<nsIZipReader> reader = OpenZip(Path(name(i % kArchives).c_str()));
      nsCOMPtr<nsIInputStream> stream;
      // If the open or the stream fails, the string stays empty and the comparison after the joins
      // reports it.
      if (reader && NS_SUCCEEDED(reader->GetInputStream("m.txt"_ns, getter_AddRefs(stream)))) {
        EXPECT_EQ(NS_OK, ReadAll(stream, got[i]));
      }
    });
  }
  for (std::thread& reader : readers) reader.join();
  // Nothing here waits for the files to settle, so two readers of one archive may or may not share
  // a parse; only the contents are compared.
  for (int i = 0; i < kArchives * 2; ++i) EXPECT_EQ(name(i % kArchives), got[i]);
}

}  // namespace
