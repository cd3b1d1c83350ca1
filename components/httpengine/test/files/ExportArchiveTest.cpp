// The export job on a fake storage: the order of the members, padding, a
// child removed since its folder was listed left out, a child or folder
// that cannot be read and a file shorter than its size breaking the
// archive, and the job limit. The archive is read from the pipe as the
// response would read it.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "EngineServicesFixture.h"
#include "Log4Sequence.h"
#include "files/ExportArchive.h"
#include "files/TarHeader.h"
#include "nsArrayEnumerator.h"
#include "nsIAsyncInputStream.h"
#include "nsIProperty.h"
#include "nsStreamUtils.h"
#include "nsVariant.h"
#include "vemto/FailureCodes.h"
#include "vemto/FakeIOEntry.h"

using namespace vemto::httpengine;

namespace {

// An entry of the fake storage: a directory when the path ends with "/";
// `size` is what a file reports, which may differ from its contents, and
// `inputFailure` what opening it answers.
nsCOMPtr<nsIWebserverIOEntry> Entry(std::u16string path, std::string contents = "",
                                    uint64_t size = 0, nsresult inputFailure = NS_OK) {
  RefPtr<vemto::test::FakeIOEntry> entry =
      new vemto::test::FakeIOEntry(std::move(path), std::move(contents), size);
  entry->lastModified = 1700000000123;
  entry->inputFailure = inputFailure;
  return entry.get();
}

class ChildProperty final : public nsIProperty {
 public:
  NS_DECL_ISUPPORTS
  explicit ChildProperty(nsIWebserverIOEntry* entry) : mEntry(entry) {}
  NS_IMETHOD GetName(nsAString& aName) override { return mEntry->GetPath(aName); }
  NS_IMETHOD GetValue(nsIVariant** aValue) override {
    RefPtr<nsVariant> value = new nsVariant();
    nsresult rv = value->SetAsISupports(mEntry);
    NS_ENSURE_SUCCESS(rv, rv);
    value.forget(aValue);
    return NS_OK;
  }

 private:
  ~ChildProperty() = default;
  nsCOMPtr<nsIWebserverIOEntry> mEntry;
};

NS_IMPL_ISUPPORTS(ChildProperty, nsIProperty)

// Directories by path, each with its children in listing order, or the
// failure its listing answers.
class FakeStorage final : public nsIWebserverIOManager {
 public:
  NS_DECL_ISUPPORTS

  std::map<std::u16string, std::vector<nsCOMPtr<nsIWebserverIOEntry>>> mChildren;
  std::map<std::u16string, nsresult> mListingFailures;

  NS_IMETHOD GetChildEntries(const nsAString& aPath, nsIWebserverContext*,
                             nsIWebserverIOTransaction*, bool*,
                             nsISimpleEnumerator** aChildren) override {
    const std::u16string path(aPath.BeginReading(), aPath.Length());
    if (mListingFailures.count(path)) return mListingFailures[path];
    std::vector<nsCOMPtr<nsISupports>> items;
    for (auto& child : mChildren[std::u16string(aPath.BeginReading(), aPath.Length())])
      items.push_back(new ChildProperty(child));
    *aChildren = NS_NewArrayEnumerator(std::move(items)).take();
    return NS_OK;
  }
  NS_IMETHOD GetEntry(const nsAString&, nsIWebserverContext*, nsIWebserverIOTransaction*, uint16_t,
                      nsIWebserverIOEntry**) override {
    return NS_ERROR_NOT_IMPLEMENTED;
  }
  NS_IMETHOD GetChilds(const nsAString&, nsIWebserverContext*, nsIWebserverIOTransaction*, bool*,
                       nsISimpleEnumerator**) override {
    return NS_ERROR_NOT_IMPLEMENTED;
  }
  NS_IMETHOD GetProviders(nsIArray**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD RequestReload() override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD UmountPath(const nsAString&, nsISupports**) override {
    return NS_ERROR_NOT_IMPLEMENTED;
  }
  NS_IMETHOD UmountPathAndSpec(const nsAString&, const nsACString&, nsISupports**) override {
    return NS_ERROR_NOT_IMPLEMENTED;
  }
  NS_IMETHOD AddChangeListener(nsIWebserverIOManagerListener*, bool) override {
    return NS_ERROR_NOT_IMPLEMENTED;
  }
  NS_IMETHOD RemoveChangeListener(nsIWebserverIOManagerListener*) override {
    return NS_ERROR_NOT_IMPLEMENTED;
  }

 private:
  ~FakeStorage() = default;
};

NS_IMPL_ISUPPORTS(FakeStorage, nsIWebserverIOManager)

struct Exported {
  nsresult start = NS_OK;
  nsresult end = NS_OK;  // the status the reader saw at the end
  std::string bytes;
};

// Runs an export of `root` and reads the pipe to its end.
Exported Export(FakeStorage* storage, nsIWebserverIOEntry* root, uint32_t maxJobs = 2) {
  Exported result;
  nsCOMPtr<nsIAsyncInputStream> in;
  nsCOMPtr<nsIAsyncOutputStream> out;
  result.start = NS_NewAsyncPipe(getter_AddRefs(in), getter_AddRefs(out), false, false, 16384, 3);
  if (NS_FAILED(result.start)) return result;
  result.start = StartExport(storage, out, nullptr, nullptr, root, maxJobs);
  out = nullptr;
  if (NS_FAILED(result.start)) return result;
  char buffer[4096];
  for (;;) {
    uint32_t got = 0;
    result.end = in->Read(buffer, sizeof buffer, &got);
    if (NS_FAILED(result.end) || got == 0) break;
    result.bytes.append(buffer, got);
  }
  if (result.end == NS_BASE_STREAM_CLOSED) result.end = NS_OK;
  return result;
}

std::string Header(const std::string& path, bool directory, uint64_t size) {
  std::string header;
  AppendTarHeader({path, directory, size, 1700000000}, header);
  return header;
}

class ExportArchiveTest : public EngineServicesTest {};

TEST_F(ExportArchiveTest, MembersBreadthFirstWithPadding) {
  RefPtr<FakeStorage> storage = new FakeStorage();
  nsCOMPtr<nsIWebserverIOEntry> root = Entry(u"/media/photos/");
  nsCOMPtr<nsIWebserverIOEntry> year = Entry(u"/media/photos/2019/");
  const std::string a(512, 'a'), b(513, 'b');
  storage->mChildren[u"/media/photos/"] = {
      year,
      Entry(u"/media/photos/a.jpg", a, 512),
      Entry(u"/media/photos/gone", "x", 1, NS_ERROR_FILE_NOT_FOUND),
      Entry(u"/media/photos/empty", "", 0),
  };
  storage->mChildren[u"/media/photos/2019/"] = {Entry(u"/media/photos/2019/b.jpg", b, 513)};

  const Exported got = Export(storage, root);
  ASSERT_EQ(NS_OK, got.start);
  EXPECT_EQ(NS_OK, got.end);
  const std::string expected = Header("a.jpg", false, 512) + a + Header("empty", false, 0) +
                               Header("2019/", true, 0) + Header("2019/b.jpg", false, 513) + b +
                               std::string(511, '\0') + std::string(1024, '\0');
  EXPECT_EQ(expected.size(), got.bytes.size());
  EXPECT_TRUE(expected == got.bytes);
}

TEST_F(ExportArchiveTest, ShortFileBreaksTheArchive) {
  RefPtr<FakeStorage> storage = new FakeStorage();
  nsCOMPtr<nsIWebserverIOEntry> root = Entry(u"/d/");
  for (uint64_t size : {uint64_t{10}, uint64_t{2}}) {
    storage->mChildren[u"/d/"] = {Entry(u"/d/f", "abcd", size)};
    const Exported got = Export(storage, root);
    ASSERT_EQ(NS_OK, got.start);
    EXPECT_TRUE(NS_FAILED(got.end)) << size;
    // No end blocks: a reader cannot take the broken archive for whole.
    EXPECT_LT(got.bytes.size(), 3 * kTarBlockSize) << size;
  }
}

// What cannot be read is no member left out quietly: the archive breaks off
// there, without its end blocks, and its reader sees the failure.
TEST_F(ExportArchiveTest, WhatCannotBeReadBreaksTheArchive) {
  struct Row {
    const char* what;
    nsresult input;    // of the file "/d/f"
    nsresult listing;  // of the folder "/d/sub/"
  };
  const Row rows[] = {
      {"a file refused", NS_ERROR_FILE_ACCESS_DENIED, NS_OK},
      {"a file without descriptors", NS_ERROR_RESOURCES_SPENT, NS_OK},
      {"a folder refused", NS_OK, NS_ERROR_FILE_ACCESS_DENIED},
      {"a folder without descriptors", NS_OK, NS_ERROR_RESOURCES_SPENT},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    RefPtr<FakeStorage> storage = new FakeStorage();
    nsCOMPtr<nsIWebserverIOEntry> root = Entry(u"/d/");
    storage->mChildren[u"/d/"] = {Entry(u"/d/sub/"), Entry(u"/d/f", "abcd", 4, row.input)};
    storage->mChildren[u"/d/sub/"] = {Entry(u"/d/sub/g", "efgh", 4)};
    if (NS_FAILED(row.listing)) storage->mListingFailures[u"/d/sub/"] = row.listing;
    const Exported got = Export(storage, root);
    ASSERT_EQ(NS_OK, got.start);
    EXPECT_EQ(NS_FAILED(row.input) ? row.input : row.listing, got.end);
    // Up to the failure, and no end blocks after it.
    const std::string expected =
        NS_FAILED(row.input)
            ? ""
            : Header("f", false, 4) + "abcd" + std::string(508, '\0') + Header("sub/", true, 0);
    EXPECT_TRUE(expected == got.bytes) << got.bytes.size();
  }
}

TEST_F(ExportArchiveTest, JobsBeyondTheLimitAreRefused) {
  RefPtr<FakeStorage> storage = new FakeStorage();
  nsCOMPtr<nsIWebserverIOEntry> root = Entry(u"/d/");
  EXPECT_EQ(NS_ERROR_RESOURCES_SPENT, Export(storage, root, 0).start);
  const Exported got = Export(storage, root, 1);
  EXPECT_EQ(NS_OK, got.start);
  EXPECT_EQ(NS_OK, got.end);
  EXPECT_EQ(std::string(1024, '\0'), got.bytes);
}

}  // namespace
