// DELETE, MKCOL, COPY and MOVE over a real storage: what each answers and
// leaves on disk, the security questions each asks, the locks that stop
// them and the lock transactions they stage in.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "StorageMethodsFixture.h"
#include "nsIWebserverIOTransaction.h"
#include "nsServiceManagerUtils.h"

using vemto::httpengine::kInfiniteLockDepth;
using vemto::httpengine::LockScope;

namespace {

struct StatusCase {
  const char* head;
  uint16_t status;
};

TEST_F(StorageMethodsTest, DeleteAnswers) {
  MakeDirectory("/d/e");
  Write("/d/e/f", "x");
  Write("/g", "g");
  const StatusCase cases[] = {
      {"DELETE /missing HTTP/1.1\r\n", 404},
      {"DELETE /g HTTP/1.1\r\nIf-Match: \"nope\"\r\n", 412},
      {"DELETE / HTTP/1.1\r\n", 403},
  };
  // "/g" must survive its failed If-Match, which the Read below confirms.
  for (const StatusCase& c : cases) EXPECT_EQ(c.status, Run(c.head).status) << c.head;
  EXPECT_EQ("g", Read("/g"));

  const MethodAnswer redirect = Run("DELETE /d HTTP/1.1\r\n");
  EXPECT_EQ(301, redirect.status);
  EXPECT_EQ("http://h/d/", redirect.location);
  EXPECT_TRUE(Exists("/d/e/f"));
  // A directory's conditions count as a file's; its members go with it.
  EXPECT_EQ(412, Run("DELETE /d/ HTTP/1.1\r\nIf-Match: \"nope\"\r\n").status);
  EXPECT_TRUE(Exists("/d/e/f"));
  // "*" matches whatever exists, so the condition holds and the directory goes together with
  // /d/e/f.
  EXPECT_EQ(204, Run("DELETE /d/ HTTP/1.1\r\nIf-Match: *\r\n").status);
  EXPECT_FALSE(Exists("/d"));
  EXPECT_EQ(204, Run("DELETE /g HTTP/1.1\r\n").status);
  EXPECT_FALSE(Exists("/g"));
}

TEST_F(StorageMethodsTest, CollectionWithoutSlashRedirects) {
  MakeDirectory("/d");
  struct Case {
    const char* host;
    bool secure;
    const char* location;
  };
  // TLS changes the scheme to https. Without a Host there is nothing to build an absolute URL
  // from, so the answer is still 301 but carries no Location.
  const Case cases[] = {{"h", true, "https://h/d/"}, {"", false, ""}};
  for (const Case& c : cases) {
    mHost = c.host;
    mSecure = c.secure;
    for (const char* head :
         {"DELETE /d HTTP/1.1\r\n", "COPY /d HTTP/1.1\r\nDestination: /e/\r\n"}) {
      const MethodAnswer answer = Run(head);
      EXPECT_EQ(301, answer.status) << head;
      EXPECT_EQ(c.location, answer.location) << head;
    }
  }
  // Run doesn't follow redirects, so neither the source nor the destination may have changed.
  EXPECT_TRUE(Exists("/d"));
  EXPECT_FALSE(Exists("/e"));
}

TEST_F(StorageMethodsTest, MiniRedirectorDeletesACollectionWithoutItsSlash) {
  MakeDirectory("/d");
  // The same request without this User-Agent answers 301, as the tests above show; for this client
  // the missing slash is overlooked.
  EXPECT_EQ(204, Run("DELETE /d HTTP/1.1\r\nUser-Agent: Microsoft-WebDAV-MiniRedir/10\r\n").status);
  EXPECT_FALSE(Exists("/d"));
}

TEST_F(StorageMethodsTest, MkcolAnswers) {
  MakeDirectory("/d");
  Write("/f", "f");
  // An existing resource gives 405, whether it is a directory or a file. A parent that is missing
  // (/no) or is a file (/f) gives 409, and so does the root. The last row shows that the trailing
  // slash is optional for a new collection.
  const StatusCase cases[] = {
      {"MKCOL / HTTP/1.1\r\n", 409},     {"MKCOL /d HTTP/1.1\r\n", 405},
      {"MKCOL /f/ HTTP/1.1\r\n", 405},   {"MKCOL /no/n/ HTTP/1.1\r\n", 409},
      {"MKCOL /f/n/ HTTP/1.1\r\n", 409}, {"MKCOL /d/n HTTP/1.1\r\n", 201},
  };
  for (const StatusCase& c : cases) EXPECT_EQ(c.status, Run(c.head).status) << c.head;
  EXPECT_TRUE(std::filesystem::is_directory(OnDisk("/d/n")));
  // MKCOL takes no body: one of three bytes is turned down before the directory is made.
  EXPECT_EQ(415, Run("MKCOL /d/m/ HTTP/1.1\r\nContent-Length: 3\r\n", mAdmin, "abc").status);
  EXPECT_FALSE(Exists("/d/m"));
}

TEST_F(StorageMethodsTest, CopyAndMoveAnswers) {
  MakeDirectory("/d/e");
  Write("/d/e/f", "members");
  Write("/f", "source");
  Write("/old", "old");
  struct Case {
    const char* head;
    uint16_t status;
  };
  // "/a/%2e%2e/%2e%2e/x" decodes to "/a/../../x", which climbs above the root, hence 400.
  // Overwrite is case-sensitive: "t" doesn't count as "T", so /old is protected. A collection may
  // be copied with depth 0 or infinity but not 1, and moved only with infinity. A destination
  // inside the source (/d/ to /d/e/x) and one that contains it (/d/e/ to /d) both answer 403,
  // since either would destroy or endlessly nest what is being transferred.
  const Case cases[] = {
      {"COPY /missing HTTP/1.1\r\nDestination: /x\r\n", 404},
      {"COPY /f HTTP/1.1\r\n", 400},
      {"COPY /f HTTP/1.1\r\nDestination: /f\r\n", 400},
      {"COPY /f HTTP/1.1\r\nDestination: http://other:81/x\r\n", 502},
      {"COPY /f HTTP/1.1\r\nDestination: /a/%2e%2e/%2e%2e/x\r\n", 400},
      {"COPY /f HTTP/1.1\r\nDestination: /no/x\r\n", 409},
      {"COPY /f HTTP/1.1\r\nDestination: /old/x\r\n", 409},
      {"COPY /f HTTP/1.1\r\nDestination: /old\r\nOverwrite: F\r\n", 412},
      {"COPY /f HTTP/1.1\r\nDestination: /old\r\nOverwrite: t\r\n", 412},
      {"COPY /f HTTP/1.1\r\nDestination: /old\r\nIf-Match: \"nope\"\r\n", 412},
      {"COPY /f HTTP/1.1\r\nDestination: /x\r\nDepth: 2\r\n", 400},
      {"COPY /d HTTP/1.1\r\nDestination: /x\r\n", 301},
      {"COPY /d/ HTTP/1.1\r\nDestination: /x\r\nDepth: 1\r\n", 400},
      {"COPY /d/ HTTP/1.1\r\nDestination: /d/e/x\r\n", 403},
      {"MOVE /d/ HTTP/1.1\r\nDestination: /x\r\nDepth: 0\r\n", 400},
      {"MOVE /d/e/ HTTP/1.1\r\nDestination: /d\r\n", 403},
      {"MOVE /f HTTP/1.1\r\nDestination: /\r\n", 403},
  };
  for (const Case& c : cases) EXPECT_EQ(c.status, Run(c.head).status) << c.head;
  // The rows share one storage, so a single look afterwards shows that no refused request touched
  // /old or created /x.
  EXPECT_EQ("old", Read("/old"));
  EXPECT_FALSE(Exists("/x"));

  // Overwrite defaults to "T"; Location is the header as sent.
  const MethodAnswer replaced = Run("COPY /f HTTP/1.1\r\nDestination: http://h/old\r\n");
  EXPECT_EQ(204, replaced.status);
  EXPECT_EQ("http://h/old", replaced.location);
  EXPECT_EQ("source", Read("/old"));
  // The path is decoded; Location stays as sent.
  const MethodAnswer escaped = Run("COPY /f HTTP/1.1\r\nDestination: /a%20b\r\n");
  EXPECT_EQ(201, escaped.status);
  EXPECT_EQ("/a%20b", escaped.location);
  EXPECT_EQ("source", Read("/a b"));
  // The source decides what is made: the slash is dropped and /slash becomes a plain file.
  EXPECT_EQ(201, Run("COPY /f HTTP/1.1\r\nDestination: /slash/\r\n").status);
  EXPECT_EQ("source", Read("/slash"));
  EXPECT_EQ(201, Run("COPY /d/ HTTP/1.1\r\nDestination: /all\r\n").status);
  EXPECT_EQ("members", Read("/all/e/f"));
  // Depth 0 copies the collection alone, without its members.
  EXPECT_EQ(201, Run("COPY /d/ HTTP/1.1\r\nDestination: /bare/\r\nDepth: 0\r\n").status);
  EXPECT_TRUE(std::filesystem::is_directory(OnDisk("/bare")));
  EXPECT_FALSE(Exists("/bare/e"));
  // Also prepares the last step: /d now holds "moved", which must turn up in /all once /d replaces
  // it.
  EXPECT_EQ(201, Run("MOVE /f HTTP/1.1\r\nDestination: /d/moved\r\n").status);
  EXPECT_FALSE(Exists("/f"));
  EXPECT_EQ("source", Read("/d/moved"));
  EXPECT_EQ(204, Run("MOVE /d/ HTTP/1.1\r\nDestination: /all/\r\nDepth: infinity\r\n").status);
  EXPECT_FALSE(Exists("/d"));
  EXPECT_EQ("source", Read("/all/moved"));
}

TEST_F(StorageMethodsTest, AnonymousChangesAreRefused) {
  MakeDirectory("/d");
  Write("/f", "f");
  // The preference is still unset here, so the null user is enough for a 403 from each method.
  for (const char* head :
       {"DELETE /f HTTP/1.1\r\n", "MKCOL /n/ HTTP/1.1\r\n",
        "COPY /f HTTP/1.1\r\nDestination: /g\r\n", "MOVE /f HTTP/1.1\r\nDestination: /g\r\n"}) {
    EXPECT_EQ(403, Run(head, nullptr).status) << head;
  }
  EXPECT_EQ("f", Read("/f"));
  EXPECT_FALSE(Exists("/g"));

  // Anonymous writes allowed: a destination is judged as a request path is.
  // Without an authenticator nothing asks anyone to log in; with one, an
  // authentication domain is closed to anonymous requests.
  ASSERT_EQ(NS_OK, mPrefs->SetBoolPref("vemto.webserver.httpd.anonymous-writes", true));
  // Narrows the domain from the "/" of SetUp to "/d", so that /g lies outside it.
  ASSERT_EQ(NS_OK, mPrefs->SetCharPref("vemto.webserver.auth-domains", "/d"));
  EXPECT_EQ(201, Run("COPY /f HTTP/1.1\r\nDestination: /d/g\r\n", nullptr).status);
  EXPECT_EQ(201, Run("MOVE /d/g HTTP/1.1\r\nDestination: /d/h\r\n", nullptr).status);
  // From here on the domain counts. Both requests read /f, which lies outside it, so only the
  // destination makes the difference: /d/i is closed and /g is open.
  mAuthenticates = true;
  EXPECT_EQ(403, Run("COPY /f HTTP/1.1\r\nDestination: /d/i\r\n", nullptr).status);
  EXPECT_EQ(201, Run("COPY /f HTTP/1.1\r\nDestination: /g\r\n", nullptr).status);
  EXPECT_FALSE(Exists("/d/i"));
}

TEST_F(StorageMethodsTest, SecurityQuestionsAsked) {
  MakeDirectory("/a");
  MakeDirectory("/b");
  struct Case {
    std::string head;
    uint16_t status;
    std::vector<std::string> asked;
  };
  // A move within one directory is a single rename question, while a move to another directory
  // asks for a delete at the source and a create at the destination. A COPY onto an existing file
  // asks to delete it first. MKCOL asks about the path with its slash added. The order of rows
  // matters: the COPY finds /b/y only because the MOVE before it put it there.
  const Case cases[] = {
      {"DELETE /a/1 HTTP/1.1\r\n", 204, {"delete /a/1"}},
      {"MKCOL /a/n HTTP/1.1\r\n", 201, {"create /a/n/"}},
      {"MOVE /a/2 HTTP/1.1\r\nDestination: /a/y\r\n", 201, {"rename /a/2"}},
      {"MOVE /a/3 HTTP/1.1\r\nDestination: /b/y\r\n", 201, {"delete /a/3", "create /b/y"}},
      {"COPY /a/4 HTTP/1.1\r\nDestination: /b/y\r\n", 204, {"delete /b/y", "create /b/y"}},
  };
  // Each file contains its own path, so the content of /b/y later tells which source was written
  // there last.
  for (const char* name : {"/a/1", "/a/2", "/a/3", "/a/4"}) Write(name, name);
  for (const Case& c : cases) {
    // The stub collects questions across requests, so the list is emptied to leave only this
    // row's.
    mSecurity->ClearAsked();
    EXPECT_EQ(c.status, Run(c.head).status) << c.head;
    EXPECT_EQ(c.asked, mSecurity->Asked()) << c.head;
  }

  // A refusal answers 403 and leaves everything in place.
  Write("/a/5", "5");
  mSecurity->RefuseChanges("/b/y");
  EXPECT_EQ(403, Run("COPY /a/5 HTTP/1.1\r\nDestination: /b/y\r\n").status);
  // Still the content from the last row above: the refused COPY of /a/5 didn't replace it.
  EXPECT_EQ("/a/4", Read("/b/y"));
  mSecurity->refused.clear();
  mSecurity->RefuseChanges("/a/5");
  EXPECT_EQ(403, Run("MOVE /a/5 HTTP/1.1\r\nDestination: /a/z\r\n").status);
  EXPECT_EQ(403, Run("DELETE /a/5 HTTP/1.1\r\n").status);
  EXPECT_EQ("5", Read("/a/5"));
}

// One provider of each kind serves requests of several threads at once.
TEST_F(StorageMethodsTest, ThreadsChangeTheStorageAtOnce) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 10;
  // The sources are written before the threads start. Each thread then works on its own /t and /f
  // paths and only reads the fixture's settings, so any interference comes from the shared
  // services.
  for (int t = 0; t < kThreads; ++t) Write("/f" + std::to_string(t), "content");
  std::vector<std::thread> threads;
  // Sized in advance and never resized, so each thread can count in its own element without a
  // lock. The counts are read only after the join.
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t, &failures] {
      const std::string own = "/t" + std::to_string(t);
      const std::string file = "/f" + std::to_string(t);
      for (int round = 0; round < kRounds; ++round) {
        // The chain stops at the first unexpected answer. The closing DELETE is what lets the next
        // round's MKCOL answer 201 again; if a round breaks off earlier, the leftover directory
        // makes the following rounds fail too.
        const bool done =
            Run("MKCOL " + own + "/ HTTP/1.1\r\n").status == 201 &&
            Run("COPY " + file + " HTTP/1.1\r\nDestination: " + own + "/c\r\n").status == 201 &&
            Run("MOVE " + own + "/c HTTP/1.1\r\nDestination: " + own + "/m\r\n").status == 201 &&
            Run("DELETE " + own + "/ HTTP/1.1\r\n").status == 204;
        if (!done) ++failures[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(0, failures[t]) << "thread " << t;
    EXPECT_FALSE(Exists("/t" + std::to_string(t)));
    EXPECT_EQ("content", Read("/f" + std::to_string(t)));
  }
}

// A lock on each path a method changes, or on a member of a collection it
// removes or replaces, stops it until the request names the lock's token;
// once the locked resource has gone, so has its lock.
TEST_F(StorageMethodsTest, LocksStopChangesUntilNamed) {
  struct Case {
    const char* locked;
    uint32_t depth;
    // Sent twice: first as it stands, expecting 423, then with an If line that names the token.
    std::string head;
    // Empty gives an untagged list, which applies to the request's own path. A tag is needed where
    // the lock is on something else, such as the parent or the destination.
    std::string tag;  // the resource the If list is about
    uint16_t status;
    // The locked resource went (deleted, moved away, replaced whole), and
    // its lock with it.
    bool ends;
  };
  // A depth 0 lock on a collection guards its list of members, so adding or removing one needs the
  // token although /d/f itself isn't locked. The infinite lock on /d covers /d/f as well, so there
  // an untagged list will do; it outlives the move because its root /d stays.
  const Case cases[] = {
      {"/d/f", 0, "DELETE /d/f HTTP/1.1\r\n", "", 204, true},
      {"/d", 0, "DELETE /d/f HTTP/1.1\r\n", "</d>", 204, false},
      {"/d", 0, "MKCOL /d/n/ HTTP/1.1\r\n", "</d>", 201, false},
      {"/e/g", 0, "COPY /d/f HTTP/1.1\r\nDestination: /e/g\r\n", "</e/g>", 204, true},
      {"/e", 0, "COPY /d/f HTTP/1.1\r\nDestination: /e/h\r\n", "</e>", 201, false},
      {"/d/f", 0, "MOVE /d/f HTTP/1.1\r\nDestination: /e/h\r\n", "", 201, true},
      {"/d", kInfiniteLockDepth, "MOVE /d/f HTTP/1.1\r\nDestination: /e/h\r\n", "", 201, false},
      {"/e", 0, "MOVE /d/f HTTP/1.1\r\nDestination: /e/h\r\n", "</e>", 201, false},
      // A collection that goes takes its members' locks into account.
      {"/d/f", 0, "DELETE /d/ HTTP/1.1\r\n", "</d/f>", 204, true},
      {"/d/f", 0, "MOVE /d/ HTTP/1.1\r\nDestination: /e/h/\r\n", "</d/f>", 201, true},
      {"/e/g", 0, "COPY /d/ HTTP/1.1\r\nDestination: /e/\r\n", "</e/g>", 204, true},
  };
  for (const Case& c : cases) {
    // Starts each row from the same two files. A leftover /e/h, for example, would turn a 201 into
    // a 204.
    std::filesystem::remove_all(OnDisk("/d"));
    std::filesystem::remove_all(OnDisk("/e"));
    MakeDirectory("/d");
    MakeDirectory("/e");
    Write("/d/f", "f");
    Write("/e/g", "g");
    RefPtr<nsHttpdLockToken> lock = Lock(LockScope::Exclusive, c.locked, c.depth, mAdmin);
    // Without the token the request must fail as a whole, so both the source and the destination
    // are checked.
    EXPECT_EQ(423, Run(c.head).status) << c.head << " locked " << c.locked;
    EXPECT_TRUE(Exists("/d/f"));
    EXPECT_EQ("g", Read("/e/g"));
    // For a lock on /d the line reads "If: </d> (<token>)".
    const std::string named = "If: " + c.tag + " (<" + std::string(lock->Token().get()) + ">)\r\n";
    EXPECT_EQ(c.status, Run(c.head + named).status) << c.head << named;
    // Removing the lock shows whether it still existed: a lock that ended with its resource can't
    // be removed any more. Where it did survive, this also clears it for the next row.
    EXPECT_EQ(c.ends ? NS_ERROR_FAILURE : NS_OK,
              mProvider->RemoveLock(NS_ConvertASCIItoUTF16(c.locked), lock->Token()))
        << c.head << " locked " << c.locked;
  }
}

// In a lock's transaction a change waits for the commit, and a refused one
// stages nothing: the commit leaves the destination of a refused COPY.
TEST_F(StorageMethodsTest, LockTransactionStagesOnlyWhatPassed) {
  Write("/f", "source");
  Write("/old", "old");
  Write("/gone", "gone");
  // An infinite lock on the root covers source and destination alike, so one untagged token serves
  // all four requests.
  RefPtr<nsHttpdLockToken> lock =
      Lock(LockScope::Exclusive, "/", kInfiniteLockDepth, mAdmin, 60, LockKind::Transaction);
  const std::string named = "If: (<" + std::string(lock->Token().get()) + ">)\r\n";
  // The 412 comes from If-Match and not from the token, since the same If line lets the DELETE and
  // MKCOL below pass.
  EXPECT_EQ(412,
            Run("COPY /f HTTP/1.1\r\nDestination: /old\r\nIf-Match: \"nope\"\r\n" + named).status);
  EXPECT_EQ(412, Run("MOVE /f HTTP/1.1\r\nDestination: /old\r\nOverwrite: F\r\n" + named).status);
  EXPECT_EQ(204, Run("DELETE /gone HTTP/1.1\r\n" + named).status);
  EXPECT_EQ(201, Run("MKCOL /n/ HTTP/1.1\r\n" + named).status);
  // Both changes were answered as done, yet the disk stays as it was until the commit.
  EXPECT_TRUE(Exists("/gone"));
  EXPECT_FALSE(Exists("/n"));

  nsCOMPtr<nsIWebserverIOTransactionManager> transactions =
      do_GetService(NS_WEBSERVERIOTRANSACTIONMANAGER_CONTRACTID);
  nsCOMPtr<nsIWebserverIOTransaction> transaction;
  // The transaction is found by the token of the lock it belongs to.
  ASSERT_EQ(NS_OK, transactions->GetTransaction(lock->Token(), getter_AddRefs(transaction)));
  ASSERT_EQ(NS_OK, transaction->Commit());
  // The commit carries out the DELETE and MKCOL only. Had the refused COPY or MOVE been staged,
  // /old would now read "source", and the MOVE would have taken /f away.
  EXPECT_EQ("old", Read("/old"));
  EXPECT_EQ("source", Read("/f"));
  EXPECT_FALSE(Exists("/gone"));
  EXPECT_TRUE(std::filesystem::is_directory(OnDisk("/n")));
}

}  // namespace
