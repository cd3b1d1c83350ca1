// The missing-path and directory entries, with and without a delegate: a
// recording stand-in shows which operations reach the delegate and that
// its answer comes back unchanged.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "io/entry/nsWebserverDirectoryEntry.h"
#include "io/entry/nsWebserverNoExistsEntry.h"
#include "mozilla/RefPtr.h"
#include "nsIFile.h"
#include "nsIInputStream.h"
#include "nsStreamUtils.h"
#include "vemto/FakeIOEntry.h"

namespace {

using vemto::test::FakeIOEntry;

// A delegate that records the operations reaching it and answers them with
// a status none of the entries makes up.
RefPtr<FakeIOEntry> NewDelegate() {
  RefPtr<FakeIOEntry> delegate = new FakeIOEntry();
  delegate->answer = NS_ERROR_FILE_IS_LOCKED;
  return delegate;
}

// One operation made on an entry: its status and, on success, its output
// as text.
struct Outcome {
  nsresult rv;
  // May be filled in even when the call fails, as the flag helper in Rows does; Describe shows it
  // for NS_OK alone.
  std::string value;
};
using Operation = std::function<Outcome(nsIWebserverIOEntry*, nsIWebserverIOEntry* delegate)>;

std::string Text(bool b) { return b ? "true" : "false"; }

// What the table expects: "delegate" (the call reached the delegate and its
// answer came back), a failure's name, or "OK" with the output.
std::string Describe(const Outcome& outcome, FakeIOEntry* delegate) {
  // A recorded call decides before the status is looked at, so an entry that asks its delegate and
  // then answers by itself shows up as "answer changed". Outputs of delegated calls are not
  // compared here; DelegatedAnswersKeepTheirOutputs does that.
  if (delegate && !delegate->calls.empty()) {
    return outcome.rv == delegate->answer ? "delegate" : "delegate, answer changed";
  }
  switch (outcome.rv) {
    case NS_ERROR_FAILURE:
      return "FAILURE";
    case NS_ERROR_NOT_IMPLEMENTED:
      return "NOT_IMPLEMENTED";
    case NS_OK:
      return "OK " + outcome.value;
    // This text stands nowhere in the table, so any other status fails its row.
    default:
      return "unexpected status";
  }
}

struct Row {
  const char* operation;
  // Gets the entry under test and the delegate it was built with, which is null in the two "alone"
  // cases. GetDelegateEntry is the row that needs the second argument.
  Operation call;
  // Missing-path entry without and with a delegate, then directory entry.
  const char* missingAlone;
  const char* missingDelegated;
  const char* directoryAlone;
  const char* directoryDelegated;
};

// Builds the table with one row for each operation. The two helpers wrap the common shapes: status
// keeps just the returned code, so success would read "OK " with nothing after it, and flag also
// prints the bool that came out.
std::vector<Row> Rows() {
  auto status = [](auto fn) -> Operation {
    // fn is captured by value because the Operation is called after this helper has returned.
    return [fn](nsIWebserverIOEntry* entry, nsIWebserverIOEntry*) {
      return Outcome{fn(entry), ""};
    };
  };
  auto flag = [](nsresult (nsIWebserverIOEntry::*getter)(bool*)) -> Operation {
    // A pointer to a member function lets one helper serve each bool getter; the call still goes
    // through the interface to the entry's own method.
    return [getter](nsIWebserverIOEntry* entry, nsIWebserverIOEntry*) {
      bool value = false;
      nsresult rv = (entry->*getter)(&value);
      return Outcome{rv, Text(value)};
    };
  };
  // The Put row captures this pointer by value, which keeps the stream alive after Rows returns.
  // The same stream serves all four cases of that row.
  nsCOMPtr<nsIInputStream> data;
  NS_NewCStringInputStream(getter_AddRefs(data), "abc"_ns);
  return {
      {"GetTemporaryDirectory",
       [](nsIWebserverIOEntry* e, nsIWebserverIOEntry*) {
         nsCOMPtr<nsIFile> directory;
         return Outcome{e->GetTemporaryDirectory(getter_AddRefs(directory)), ""};
       },
       "FAILURE", "delegate", "FAILURE", "delegate"},
      {"GetDelegateEntry",
       [](nsIWebserverIOEntry* e, nsIWebserverIOEntry* delegate) {
         nsCOMPtr<nsIWebserverIOEntry> out;
         nsresult rv = e->GetDelegateEntry(getter_AddRefs(out));
         // Compares object identity: an entry that handed out a copy of its delegate would read
         // "another".
         return Outcome{rv, !out ? "null" : out == delegate ? "the delegate" : "another"};
       },
       "OK null", "OK the delegate", "NOT_IMPLEMENTED", "OK the delegate"},
      {"GetTypeId",
       [](nsIWebserverIOEntry* e, nsIWebserverIOEntry*) {
         uint64_t id = 0;
         nsresult rv = e->GetTypeId(&id);
         // Sixteen hex digits and the terminator take 17 bytes, so 20 is enough. The id depends on
         // the kind of entry and not on whether there is a delegate.
         char text[20];
         snprintf(text, sizeof text, "%016llx", (unsigned long long)id);
         return Outcome{rv, text};
       },
       "OK 6a670429c8234812", "OK 6a670429c8234812", "OK 22d98b59c8a14577", "OK 22d98b59c8a14577"},
      {"GetExists", flag(&nsIWebserverIOEntry::GetExists), "OK false", "OK false", "OK true",
       "OK true"},
      {"GetSize", status([](nsIWebserverIOEntry* e) {
         uint64_t v;
         return e->GetSize(&v);
       }),
       "FAILURE", "FAILURE", "FAILURE", "FAILURE"},
      {"GetLastModifiedTime", status([](nsIWebserverIOEntry* e) {
         int64_t v;
         return e->GetLastModifiedTime(&v);
       }),
       "FAILURE", "FAILURE", "FAILURE", "FAILURE"},
      {"SetLastModifiedTime",
       status([](nsIWebserverIOEntry* e) { return e->SetLastModifiedTime(5); }), "FAILURE",
       "FAILURE", "FAILURE", "FAILURE"},
      {"GetCreationTime", status([](nsIWebserverIOEntry* e) {
         int64_t v;
         return e->GetCreationTime(&v);
       }),
       "FAILURE", "FAILURE", "FAILURE", "FAILURE"},
      {"GetIsDirectory", flag(&nsIWebserverIOEntry::GetIsDirectory), "FAILURE", "FAILURE",
       "OK true", "OK true"},
      {"GetETag", status([](nsIWebserverIOEntry* e) {
         nsCString v;
         return e->GetETag(v);
       }),
       "FAILURE", "FAILURE", "FAILURE", "FAILURE"},
      {"GetPath",
       [](nsIWebserverIOEntry* e, nsIWebserverIOEntry*) {
         nsString path;
         nsresult rv = e->GetPath(path);
         return Outcome{rv, NS_ConvertUTF16toUTF8(path).get()};
       },
       "OK /p/", "OK /p/", "OK /p/", "OK /p/"},
      {"GetInput", status([](nsIWebserverIOEntry* e) {
         nsCOMPtr<nsIInputStream> v;
         return e->GetInput(getter_AddRefs(v));
       }),
       "FAILURE", "FAILURE", "FAILURE", "FAILURE"},
      {"GetCanWrite", flag(&nsIWebserverIOEntry::GetCanWrite), "OK false", "OK true", "OK false",
       "delegate"},
      {"GetCanDelete", flag(&nsIWebserverIOEntry::GetCanDelete), "OK false", "OK false", "OK false",
       "OK false"},
      {"VerifySpaceAvailable", status([](nsIWebserverIOEntry* e) {
         bool v;
         return e->VerifySpaceAvailable(42, &v);
       }),
       "FAILURE", "delegate", "FAILURE", "FAILURE"},
      {"Put", status([data](nsIWebserverIOEntry* e) {
         // The count that comes out is not compared here; the row is about which entries pass the
         // call on. A missing path does, since a Put may create it, while a directory refuses.
         uint64_t v;
         return e->Put(data, 0, 3, &v);
       }),
       "FAILURE", "delegate", "FAILURE", "FAILURE"},
      {"Delete", status([](nsIWebserverIOEntry* e) { return e->Delete(); }), "FAILURE", "FAILURE",
       "FAILURE", "FAILURE"},
      {"Move", status([](nsIWebserverIOEntry* e) { return e->Move(e); }), "FAILURE", "FAILURE",
       "FAILURE", "FAILURE"},
      {"Copy", status([](nsIWebserverIOEntry* e) { return e->Copy(e); }), "FAILURE", "FAILURE",
       "FAILURE", "FAILURE"},
      {"Mkcol", status([](nsIWebserverIOEntry* e) { return e->Mkcol(); }), "FAILURE", "FAILURE",
       "FAILURE", "delegate"},
      {"CreateFile", status([](nsIWebserverIOEntry* e) { return e->CreateFile(); }), "FAILURE",
       "delegate", "FAILURE", "FAILURE"},
      {"GetVariant", status([](nsIWebserverIOEntry* e) {
         nsCOMPtr<nsIWebserverIOEntry> v;
         return e->GetVariant(u".gz"_ns, getter_AddRefs(v));
       }),
       "NOT_IMPLEMENTED", "NOT_IMPLEMENTED", "NOT_IMPLEMENTED", "NOT_IMPLEMENTED"},
  };
}

// Runs each row four times, once for each kind of entry with and without a delegate, and compares
// the text from Describe with the matching column.
TEST(MissingAndDirectoryEntryTest, EveryOperationAnswersAsItsKindAndDelegateSay) {
  for (const Row& row : Rows()) {
    SCOPED_TRACE(row.operation);
    struct Case {
      const char* kind;
      const char* expected;
      bool directory;
      bool withDelegate;
    };
    // Pairs each column with the entry to build. GetCanWrite shows why all four are needed: "OK
    // false" for a missing path alone, "OK true" with a delegate it does not ask, "OK false" for a
    // directory alone, and "delegate" for a directory that has one.
    const Case kCases[] = {
        {"missing alone", row.missingAlone, false, false},
        {"missing with delegate", row.missingDelegated, false, true},
        {"directory alone", row.directoryAlone, true, false},
        {"directory with delegate", row.directoryDelegated, true, true},
    };
    for (const Case& c : kCases) {
      SCOPED_TRACE(c.kind);
      // Each case gets a fresh delegate. Describe takes any recorded call as proof of delegation,
      // so calls left over from an earlier case would falsify the result.
      RefPtr<FakeIOEntry> delegate = c.withDelegate ? NewDelegate() : RefPtr<FakeIOEntry>();
      nsCOMPtr<nsIWebserverIOEntry> entry;
      if (c.directory) {
        // Built as existing, which is where the "OK true" of the GetExists row comes from.
        entry = new nsWebserverDirectoryEntry(u"/p/"_ns, true, delegate);
      } else {
        entry = new nsWebserverNoExistsEntry(u"/p/"_ns, delegate);
      }
      Outcome outcome = row.call(entry, delegate);
      EXPECT_EQ(c.expected, Describe(outcome, delegate));
      // Nothing but the operation itself reached the delegate.
      if (delegate) {
        // The limit is one call and not exactly one, because many operations are answered by the
        // entry without asking.
        EXPECT_LE(delegate->calls.size(), 1u);
      }
    }
  }
}

TEST(MissingAndDirectoryEntryTest, DelegatedAnswersKeepTheirOutputs) {
  RefPtr<FakeIOEntry> delegate = NewDelegate();
  // Lets the delegate succeed, since the outputs mean something only then; the table test above
  // compares the failing status alone.
  delegate->answer = NS_OK;
  RefPtr<nsWebserverNoExistsEntry> missing = new nsWebserverNoExistsEntry(u"/m"_ns, delegate);
  nsCOMPtr<nsIInputStream> data;
  ASSERT_EQ(NS_OK, NS_NewCStringInputStream(getter_AddRefs(data), "abc"_ns));
  uint64_t written = 0;
  EXPECT_EQ(NS_OK, missing->Put(data, 4, 3, &written));
  // The expected 7 is the offset 4 plus the 3 bytes of "abc", so an entry that put its own byte
  // count of 3 in place of the delegate's answer would fail.
  EXPECT_EQ(7u, written);
  bool enough = false;
  EXPECT_EQ(NS_OK, missing->VerifySpaceAvailable(42, &enough));
  EXPECT_TRUE(enough);

  RefPtr<nsWebserverDirectoryEntry> directory =
      new nsWebserverDirectoryEntry(u"/d/"_ns, false, delegate);
  // Starts false, which is also what a directory without a delegate answers, so true has to come
  // from the delegate.
  bool canWrite = false;
  EXPECT_EQ(NS_OK, directory->GetCanWrite(&canWrite));
  EXPECT_TRUE(canWrite);
  // A directory entry stays a directory, even one that does not exist.
  bool isDirectory = false;
  EXPECT_EQ(NS_OK, directory->GetIsDirectory(&isDirectory));
  EXPECT_TRUE(isDirectory);
}

TEST(MissingAndDirectoryEntryTest, ClonesShareTheDelegateAndKeepTheState) {
  RefPtr<FakeIOEntry> delegate = NewDelegate();
  // Both values are tried because a clone that always claimed to exist would pass with true alone.
  for (bool exists : {true, false}) {
    SCOPED_TRACE(exists);
    RefPtr<nsWebserverDirectoryEntry> directory =
        new nsWebserverDirectoryEntry(u"/d/"_ns, exists, delegate);
    nsCOMPtr<nsIWebserverIOEntry> copy;
    ASSERT_EQ(NS_OK, directory->Clone(getter_AddRefs(copy)));
    // The clone has to be a separate object. The cast brings both sides to the same interface
    // pointer type before they are compared.
    ASSERT_NE(static_cast<nsIWebserverIOEntry*>(directory.get()), copy.get());
    uint64_t typeId = 0;
    EXPECT_EQ(NS_OK, copy->GetTypeId(&typeId));
    EXPECT_EQ(nsWebserverDirectoryEntry::kTypeId, typeId);
    // Starts as the opposite of the expected value, so a getter that wrote nothing would be
    // noticed.
    bool copyExists = !exists;
    EXPECT_EQ(NS_OK, copy->GetExists(&copyExists));
    EXPECT_EQ(exists, copyExists);
    nsCOMPtr<nsIWebserverIOEntry> copyDelegate;
    EXPECT_EQ(NS_OK, copy->GetDelegateEntry(getter_AddRefs(copyDelegate)));
    // The clone refers to the very same delegate; it does not clone that as well.
    EXPECT_EQ(static_cast<nsIWebserverIOEntry*>(delegate.get()), copyDelegate.get());
    nsString path;
    EXPECT_EQ(NS_OK, copy->GetPath(path));
    EXPECT_TRUE(path.EqualsLiteral("/d/"));
  }

  RefPtr<nsWebserverNoExistsEntry> missing = new nsWebserverNoExistsEntry(u"/m"_ns, delegate);
  nsCOMPtr<nsIWebserverIOEntry> copy;
  ASSERT_EQ(NS_OK, missing->Clone(getter_AddRefs(copy)));
  uint64_t typeId = 0;
  EXPECT_EQ(NS_OK, copy->GetTypeId(&typeId));
  EXPECT_EQ(nsWebserverNoExistsEntry::kTypeId, typeId);
  // Both clones reach the same delegate object.
  EXPECT_EQ(NS_ERROR_FILE_IS_LOCKED, copy->CreateFile());
  EXPECT_EQ(NS_ERROR_FILE_IS_LOCKED, missing->CreateFile());
  // One call came from the copy and one from the original. The total also shows that the cloning
  // and the getters in the loop above left no call on this delegate.
  EXPECT_EQ(2u, delegate->calls.size());
}

}  // namespace
