// PUT over the server core's real storage on a temporary folder: new and
// replaced files, byte ranges, Overwrite and the conditional headers, the
// questions asked of the security service and of the lock table, bodies
// that end early, and archives unpacked with x-unarchive; multipart uploads
// staged in a lock's transaction, which share PUT's staging.
#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "CallerConnection.h"
#include "EngineServicesFixture.h"
#include "HttpTestSupport.h"
#include "SyncRecorder.h"
#include "dispatch/StatusMapping.h"
#include "nsIWebserverIOTransactionManager.h"
#include "nsServiceManagerUtils.h"
#include "nsStreamUtils.h"
#include "post/nsHttpdPostMultipartProvider.h"
#include "response/nsHttpdResponse.h"
#include "vemto/ComponentRegistry.h"
#include "vemto/FileSizeLimit.h"
#include "vemto/StubSecurity.h"
#include "webdav/ArchiveMemberName.h"
#include "webdav/ChangeHold.h"
#include "webdav/nsHttpdCopyMoveProvider.h"
#include "webdav/nsHttpdDeleteProvider.h"
#include "webdav/nsHttpdLockProvider.h"
#include "webdav/nsHttpdMkcolProvider.h"
#include "webdav/nsHttpdPutProvider.h"

namespace fs = std::filesystem;
using vemto::httpengine::LockScope;
using vemto::httpengine::MemberName;

namespace {

const std::string kHundred = [] {
  std::string bytes;
  for (int i = 0; i < 10; ++i) bytes += "0123456789";
  return bytes;
}();

struct Member {
  std::string name;
  std::string data;
  bool symlink = false;
};

std::string MakeZip(const std::string& path, const std::vector<Member>& members) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  EXPECT_NE(nullptr, archive);
  if (!archive) return {};
  for (const Member& member : members) {
    zip_int64_t index;
    if (!member.name.empty() && member.name.back() == '/') {
      index = zip_dir_add(archive, member.name.c_str(), ZIP_FL_ENC_RAW);
    } else {
      zip_source_t* source = zip_source_buffer(archive, member.data.data(), member.data.size(), 0);
      index = zip_file_add(archive, member.name.c_str(), source, ZIP_FL_ENC_RAW);
      if (index < 0) zip_source_free(source);
    }
    EXPECT_GE(index, 0) << member.name;
    if (index >= 0 && member.symlink) {
      zip_file_set_external_attributes(archive, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX,
                                       0120777u << 16);
    }
  }
  EXPECT_EQ(0, zip_close(archive));
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

class PutProviderTest : public EngineServicesTest {
 protected:
  void SetUp() override {
    EngineServicesTest::SetUp();
    mWww = mProfile.Root() + "/data/www";
    mStaging = mProfile.Root() + "/data/www-tmp";
    fs::create_directories(mWww + "/d");
    fs::create_directories(mStaging);
    const std::string branch = "vemto.webserver.io.mount-points.www.";
    mPrefs->SetCharPref((branch + "contract-id").c_str(), "@vemto/webserver/fileioprovider;1");
    mPrefs->SetCharPref((branch + "base-uri").c_str(), "file:///data/www/");
    mPrefs->SetCharPref((branch + "temporary-directory").c_str(), "file:///data/www-tmp/");
    mPrefs->SetCharPref((branch + "mount-point").c_str(), "/");
    mPrefs->SetBoolPref((branch + "can-read").c_str(), true);
    mPrefs->SetBoolPref((branch + "can-write").c_str(), true);
    mPrefs->SetBoolPref("vemto.webserver.httpd.anonymous-writes", true);
    mSecurity = new vemto::test::StubSecurity();
    ASSERT_EQ(NS_OK, vemto::test::StubSecurity::Register(mSecurity));
    mProvider = new nsHttpdPutProvider();
    ASSERT_EQ(NS_OK, mProvider->Init());
    nsCOMPtr<nsIHttpdLockProvider> locks = do_GetService(NS_HTTPDLOCKPROVIDER_CONTRACTID);
    ASSERT_TRUE(locks);
    mLocks = static_cast<nsHttpdLockProvider*>(locks.get());
  }

  void TearDown() override {
    // A registered transaction holds its manager: the registration goes
    // first, or neither would ever go.
    for (const nsCString& token : mRegistered) mTransactions->RemoveTransaction(token);
    mTransactions = nullptr;
    mProvider = nullptr;
    mLocks = nullptr;
    mSecurity = nullptr;
    EngineServicesTest::TearDown();
  }

  // The status a PUT of `body` gets: the one set, or the one its failure
  // stands for (500 for a failure without one).
  uint16_t Put(const std::string& path, const std::string& headers, const std::string& body,
               bool chunked = false, nsIWebserverIOTransaction* transaction = nullptr,
               MemorySink* sink = nullptr, std::optional<uint64_t> announced = {}) {
    RefPtr<nsHttpdMethodProviderData> data =
        Request("PUT " + path + " HTTP/1.1\r\nHost: h\r\n" + headers + "\r\n");
    nsCOMPtr<nsIInputStream> stream;
    EXPECT_EQ(NS_OK, NS_NewCStringInputStream(getter_AddRefs(stream),
                                              nsCString(body.data(), uint32_t(body.size()))));
    data->mBody = stream;
    data->mBodyLength = chunked ? UINT64_MAX : announced.value_or(body.size());
    data->mTransaction = transaction;
    data->mTransport = mCaller;
    if (sink) data->Response().SetOutputStream(sink);
    const nsresult rv = mProvider->DealMethod(data);
    data->mBody = nullptr;
    if (NS_FAILED(rv)) {
      const uint16_t status = vemto::httpengine::StatusOfProviderResult(rv);
      return status ? status : 500;
    }
    return data->Response().Status();
  }

  // The status of the unpack of `zip` at `path`, while another client runs
  // `other` on a thread of its own: it begins once the commit has begun (at
  // its first rename), and the commit goes on once `other` waits for the
  // unpack's hold (or, were it let through, once it has ended). `failAt`:
  // the rename that fails (0: none). `other` has ended on return.
  uint16_t UnpackBeside(const std::string& path, const std::string& zip, size_t failAt,
                        const std::function<void()>& other) {
    std::atomic<bool> otherDone{false};
    std::thread thread;
    uint16_t status = 0;
    {
      SyncRecorder recorder;
      recorder.OnCall(SyncRecorder::Call::kRename, 1, [&] {
        thread = std::thread([&] {
          other();
          otherDone = true;
        });
        while (!otherDone && vemto::httpengine::ChangeHold::Waiting() == 0) {
          std::this_thread::yield();
        }
      });
      if (failAt) recorder.Fail(SyncRecorder::Call::kRename, failAt, EIO);
      status = Put(path, "X-Unarchive: 1\r\n", zip);
    }
    EXPECT_TRUE(thread.joinable()) << "the commit renamed nothing";
    if (thread.joinable()) thread.join();
    return status;
  }

  // The status of a DELETE, MKCOL or MOVE (request line and headers) as
  // another client would send it.
  uint16_t Change(const std::string& head) {
    nsCOMPtr<nsIHttpdMethodProvider> provider;
    if (head.rfind("DELETE", 0) == 0) {
      RefPtr<nsHttpdDeleteProvider> made = new nsHttpdDeleteProvider();
      EXPECT_EQ(NS_OK, made->Init());
      provider = made;
    } else if (head.rfind("MKCOL", 0) == 0) {
      RefPtr<nsHttpdMkcolProvider> made = new nsHttpdMkcolProvider();
      EXPECT_EQ(NS_OK, made->Init());
      provider = made;
    } else {
      RefPtr<nsHttpdCopyMoveProvider> made = new nsHttpdCopyMoveProvider();
      EXPECT_EQ(NS_OK, made->Init());
      provider = made;
    }
    RefPtr<nsHttpdMethodProviderData> data = Request(head + "Host: h\r\n\r\n");
    const nsresult rv = provider->DealMethod(data);
    if (NS_FAILED(rv)) {
      const uint16_t status = vemto::httpengine::StatusOfProviderResult(rv);
      return status ? status : 500;
    }
    return data->Response().Status();
  }

  // The status of a multipart upload of `content` as the file part; `cut`
  // ends the body inside the file part.
  uint16_t PostForm(const std::string& path, const std::string& headers, const std::string& content,
                    bool cut, nsIWebserverIOTransaction* transaction) {
    return PostBody(path, headers, FormOf(content) + (cut ? "" : "\r\n--b--\r\n"), transaction);
  }
  // A form of boundary "b" up to the end of its file part's `content`.
  static std::string FormOf(const std::string& content) {
    return "--b\r\nContent-Disposition: form-data; name=\"file\"; filename=\"x\"\r\n\r\n" + content;
  }
  // The status of a multipart upload of `body`.
  uint16_t PostBody(const std::string& path, const std::string& headers, const std::string& body,
                    nsIWebserverIOTransaction* transaction = nullptr) {
    RefPtr<nsHttpdPostMultipartProvider> provider = new nsHttpdPostMultipartProvider();
    EXPECT_EQ(NS_OK, provider->Init());
    RefPtr<nsHttpdMethodProviderData> data =
        Request("POST " + path + " HTTP/1.1\r\nHost: h\r\n" +
                "Content-Type: multipart/form-data; boundary=b\r\n" + headers + "\r\n");
    nsCOMPtr<nsIInputStream> stream;
    EXPECT_EQ(NS_OK, NS_NewCStringInputStream(getter_AddRefs(stream),
                                              nsCString(body.data(), uint32_t(body.size()))));
    data->mBody = stream;
    data->mBodyLength = body.size();
    data->mTransaction = transaction;
    const nsresult rv = provider->DealMethod(data);
    data->mBody = nullptr;
    return NS_SUCCEEDED(rv) ? data->Response().Status() : 500;
  }

  void Write(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(mWww + path).parent_path());
    std::ofstream(mWww + path, std::ios::binary) << bytes;
  }
  // The file's bytes; nullopt when there is none.
  std::optional<std::string> Read(const std::string& path) {
    if (!fs::is_regular_file(mWww + path)) return std::nullopt;
    std::ifstream in(mWww + path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }
  // Every path below the storage folder.
  std::vector<std::string> Tree() {
    std::vector<std::string> paths;
    for (const auto& entry : fs::recursive_directory_iterator(mWww)) {
      paths.push_back(entry.path().string().substr(mWww.size()));
    }
    std::sort(paths.begin(), paths.end());
    return paths;
  }
  bool StagingEmpty() { return fs::is_empty(mStaging); }

  nsCOMPtr<nsIWebserverIOTransaction> LockTransaction(const RefPtr<nsHttpdLockToken>& lock) {
    mTransactions = do_GetService(NS_WEBSERVERIOTRANSACTIONMANAGER_CONTRACTID);
    nsCOMPtr<nsIWebserverIOTransaction> transaction;
    EXPECT_EQ(NS_OK, mTransactions->CreateTransaction(lock->Token(), getter_AddRefs(transaction)));
    mRegistered.push_back(lock->Token());
    return transaction;
  }

  RefPtr<nsHttpdLockToken> PlaceLock(const char* path) {
    vemto::httpengine::LockDescription description;
    description.scope = LockScope::Exclusive;
    description.expiry = INT64_MAX / 2;
    description.path.Assign(path);
    description.decodedPath.AssignASCII(path);
    RefPtr<nsHttpdLockToken> lock;
    EXPECT_EQ(NS_OK, mLocks->NewLock(std::move(description), nullptr, lock));
    EXPECT_EQ(NS_OK, mLocks->PlaceLock(lock));
    return lock;
  }

  std::string mWww;
  std::string mStaging;
  RefPtr<vemto::test::StubSecurity> mSecurity;
  RefPtr<nsHttpdPutProvider> mProvider;
  RefPtr<nsHttpdLockProvider> mLocks;
  nsCOMPtr<nsIWebserverIOTransactionManager> mTransactions;
  std::vector<nsCString> mRegistered;
  // The connection PUT tells the provider its client is on; none: no
  // socket serves the request.
  nsCOMPtr<nsISocketTransport> mCaller;
};

TEST_F(PutProviderTest, StatusAndStoredBytesByRequest) {
  const std::string patched = kHundred.substr(0, 10) + "abcdefghij" + kHundred.substr(20);
  struct Row {
    const char* what;
    bool existing;
    const char* path;
    const char* headers;
    std::string body;
    uint16_t status;
    std::optional<std::string> stored;  // of /d/f afterwards; nullopt: none
  };
  const Row rows[] = {
      {"new file", false, "/d/f", "", "new", 201, "new"},
      {"replaced file", true, "/d/f", "", "new", 204, "new"},
      {"collection path", true, "/d/", "", "x", 400, kHundred},
      {"missing parent", false, "/none/f", "", "x", 409, std::nullopt},
      {"onto a collection", false, "/d", "", "x", 409, std::nullopt},
      {"Overwrite F", true, "/d/f", "Overwrite: F\r\n", "new", 412, kHundred},
      {"Overwrite f is not F", true, "/d/f", "Overwrite: f\r\n", "new", 204, "new"},
      {"Overwrite F on a new file", false, "/d/f", "Overwrite: F\r\n", "new", 201, "new"},
      {"range", true, "/d/f", "Range: bytes=10-19\r\n", "abcdefghij", 204, patched},
      {"range longer body", true, "/d/f", "Range: bytes=10-19\r\n", "abcdefghijk", 400, kHundred},
      {"range with Overwrite F", true, "/d/f", "Range: bytes=10-19\r\nOverwrite: F\r\n",
       "abcdefghij", 412, kHundred},
      {"range of another unit", true, "/d/f", "Range: items=1-2\r\n", "ab", 400, kHundred},
      {"range without ranges", true, "/d/f", "Range: bytes=\r\n", "", 416, kHundred},
      // Present, a field says the body is a piece even without a value.
      {"empty Range", true, "/d/f", "Range:\r\n", "new", 400, kHundred},
      {"empty Content-Range", true, "/d/f", "Content-Range:\r\n", "new", 400, kHundred},
      {"empty Content-Range on a new file", false, "/d/f", "Content-Range: \r\n", "new", 400,
       std::nullopt},
      {"two ranges", true, "/d/f", "Range: bytes=0-1,5-6\r\n", "abcd", 501, kHundred},
      {"range without first", true, "/d/f", "Range: bytes=-5\r\n", "abcde", 416, kHundred},
      {"range without last", true, "/d/f", "Range: bytes=5-\r\n", "abcde", 416, kHundred},
      {"range ending two before", true, "/d/f", "Range: bytes=12-10\r\n", "", 416, kHundred},
      {"empty range", true, "/d/f", "Range: bytes=12-11\r\n", "", 204, kHundred},
      {"range beyond any room", true, "/d/f", "Range: bytes=1125899906842624-1125899906842625\r\n",
       "ab", 507, kHundred},
      {"range to the last offset", true, "/d/f", "Range: bytes=0-9223372036854775807\r\n", "ab",
       400, kHundred},
      {"range onto a new file", false, "/d/f", "Range: bytes=2-3\r\n", "ab", 201,
       std::string(2, '\0') + "ab"},
      {"If-None-Match *", true, "/d/f", "If-None-Match: *\r\n", "new", 412, kHundred},
      {"If-None-Match * new", false, "/d/f", "If-None-Match: *\r\n", "new", 201, "new"},
      {"If-Match on a missing file", false, "/d/f", "If-Match: \"x\"\r\n", "new", 412,
       std::nullopt},
      {"If-Match * on a missing file", false, "/d/f", "If-Match: *\r\n", "new", 412, std::nullopt},
      {"If-Match * existing", true, "/d/f", "If-Match: *\r\n", "new", 204, "new"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove(mWww + "/d/f");
    if (row.existing) Write("/d/f", kHundred);
    EXPECT_EQ(row.status, Put(row.path, row.headers, row.body));
    EXPECT_EQ(row.stored, Read("/d/f"));
    EXPECT_TRUE(StagingEmpty());
  }
}

TEST_F(PutProviderTest, BodyOfUnknownLengthIsStoredToItsEnd) {
  EXPECT_EQ(201, Put("/d/f", "", "chunked body", true));
  EXPECT_EQ("chunked body", Read("/d/f"));
}

TEST_F(PutProviderTest, BodyEndingEarlyKeepsTheOldFileAndNoStagingFile) {
  Write("/d/f", kHundred);
  EXPECT_EQ(400, Put("/d/f", "", "only part", false, nullptr, nullptr, 1 << 20));
  EXPECT_EQ(kHundred, Read("/d/f"));
  EXPECT_TRUE(StagingEmpty());
}

// A range declares the body's length: a body of another length, whatever
// its framing, is refused and writes nothing (a longer one is not cut to
// the range, a shorter one is not a server fault).
TEST_F(PutProviderTest, ARangeBodyOfAnotherLengthWritesNothing) {
  const std::string patched = kHundred.substr(0, 10) + "abcdefghij" + kHundred.substr(20);
  for (bool chunked : {false, true}) {
    for (const auto& [body, status] : {std::pair<std::string, uint16_t>{"abcdefghij", 204},
                                       {"abcdefghij01234", 400},
                                       {"ab", 400},
                                       {"", 400}}) {
      SCOPED_TRACE((chunked ? "chunked, " : "with a length, ") + body);
      Write("/d/f", kHundred);
      EXPECT_EQ(status, Put("/d/f", "Range: bytes=10-19\r\n", body, chunked));
      EXPECT_EQ(status == 204 ? patched : kHundred, Read("/d/f"));
      EXPECT_TRUE(StagingEmpty());
    }
  }
}

// The boundary declares where the form ends: a form that stops before its
// closing delimiter, or goes on after it, stores nothing.
TEST_F(PutProviderTest, AFormNotEndingAtItsClosingDelimiterStoresNothing) {
  const std::string form = FormOf("0123456789");
  const struct {
    const char* what;
    std::string body;
    uint16_t status;
  } rows[] = {
      {"whole", form + "\r\n--b--\r\n", 200},
      {"without its line end", form + "\r\n--b--", 200},
      {"a field after the file",
       form + "\r\n--b\r\nContent-Disposition: form-data; name=\"n\"" + "\r\n\r\nv\r\n--b--\r\n",
       200},
      {"no closing delimiter", form + "\r\n--b\r\n", 400},
      {"ending after the part", form + "\r\n--b", 400},
      {"bytes after the form", form + "\r\n--b--\r\nmore", 400},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    Write("/d/f", "old");
    EXPECT_EQ(row.status, PostBody("/d/f", "", row.body));
    EXPECT_EQ(row.status == 200 ? "0123456789" : "old", Read("/d/f"));
  }
}

TEST_F(PutProviderTest, ConcurrentPutsOfOnePathLeaveOneWholeBody) {
  constexpr int kThreads = 8;
  std::vector<std::thread> threads;
  std::atomic<int> stored{0};
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([this, i, &stored] {
      const uint16_t status = Put("/d/f", "", std::string(64 << 10, char('a' + i)));
      if (status == 201 || status == 204) ++stored;
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(kThreads, stored.load());
  const std::optional<std::string> body = Read("/d/f");
  ASSERT_TRUE(body);
  ASSERT_EQ(size_t(64 << 10), body->size());
  EXPECT_EQ(std::string(body->size(), body->front()), *body);
  EXPECT_TRUE(StagingEmpty());
}

TEST_F(PutProviderTest, ContinueIsSentOnlyAfterTheChecksPass) {
  Write("/d/f", kHundred);
  RefPtr<MemorySink> refused = new MemorySink();
  EXPECT_EQ(412,
            Put("/d/f", "Expect: 100-continue\r\nOverwrite: F\r\n", "x", false, nullptr, refused));
  EXPECT_EQ("", refused->bytes);
  RefPtr<MemorySink> accepted = new MemorySink();
  EXPECT_EQ(204, Put("/d/f", "Expect: 100-continue\r\n", "x", false, nullptr, accepted));
  EXPECT_EQ("HTTP/1.1 100 Continue\r\n\r\n", accepted->bytes);
}

TEST_F(PutProviderTest, SecurityIsAskedAndAnonymousWritesNeedThePreference) {
  EXPECT_EQ(201, Put("/d/f", "", "a"));
  EXPECT_EQ(204, Put("/d/f", "", "b"));
  EXPECT_EQ((std::vector<std::string>{"create /d/f", "write /d/f"}), mSecurity->Asked());
  mSecurity->refused = {"write /d/f"};
  EXPECT_EQ(403, Put("/d/f", "", "c"));
  EXPECT_EQ("b", Read("/d/f"));

  mSecurity->refused.clear();
  mPrefs->SetBoolPref("vemto.webserver.httpd.anonymous-writes", false);
  EXPECT_EQ(403, Put("/d/g", "", "anonymous"));
  EXPECT_EQ(std::nullopt, Read("/d/g"));
}

TEST_F(PutProviderTest, LocksOnTargetOrParentNeedTheirToken) {
  struct Row {
    const char* lockOn;
    bool existing;
    bool needsToken;
  };
  // Replacing a file leaves its collection as it is: the collection's
  // depth-0 lock counts only when the file is created.
  for (const Row& row : {Row{"/d/f", true, true}, Row{"/d/f", false, true}, Row{"/d", false, true},
                         Row{"/d", true, false}}) {
    SCOPED_TRACE(std::string(row.lockOn) + (row.existing ? " existing" : " new"));
    fs::remove(mWww + "/d/f");
    if (row.existing) Write("/d/f", kHundred);
    RefPtr<nsHttpdLockToken> lock = PlaceLock(row.lockOn);
    // Tagged with the locked resource, so that the text holds for the file.
    const std::string submit =
        "If: <" + std::string(row.lockOn) + "> (<" + std::string(lock->Token().get()) + ">)\r\n";
    if (row.needsToken) {
      EXPECT_EQ(423, Put("/d/f", "", "new"));
      EXPECT_EQ(row.existing ? std::optional<std::string>(kHundred) : std::nullopt, Read("/d/f"));
    }
    EXPECT_EQ(row.existing ? 204 : 201, Put("/d/f", row.needsToken ? submit : "", "new"));
    EXPECT_EQ("new", Read("/d/f"));
    ASSERT_EQ(NS_OK, mLocks->RemoveLock(NS_ConvertASCIItoUTF16(row.lockOn), lock->Token()));
  }
}

TEST_F(PutProviderTest, LockTransactionKeepsTheWriteUntilItCommits) {
  RefPtr<nsHttpdLockToken> lock = PlaceLock("/d/f");
  nsCOMPtr<nsIWebserverIOTransaction> transaction = LockTransaction(lock);
  const std::string submit = "If: (<" + std::string(lock->Token().get()) + ">)\r\n";
  EXPECT_EQ(201, Put("/d/f", submit, "staged", false, transaction));
  EXPECT_EQ(std::nullopt, Read("/d/f"));
  // A later body that ends early leaves what the transaction holds whole.
  EXPECT_EQ(400, Put("/d/f", submit, "cut", false, transaction, nullptr, 1 << 20));
  // Another file of the transaction names the lock tagged with its path.
  const std::string tagged = "If: </d/f> (<" + std::string(lock->Token().get()) + ">)\r\n";
  EXPECT_EQ(201, Put("/d/g", tagged, "other", false, transaction));
  ASSERT_EQ(NS_OK, transaction->Commit());
  EXPECT_EQ("staged", Read("/d/f"));
  EXPECT_EQ("other", Read("/d/g"));
}

TEST_F(PutProviderTest, MultipartBodyCutShortLeavesTheLockTransactionWhole) {
  RefPtr<nsHttpdLockToken> lock = PlaceLock("/d/f");
  nsCOMPtr<nsIWebserverIOTransaction> transaction = LockTransaction(lock);
  const std::string submit = "If: (<" + std::string(lock->Token().get()) + ">)\r\n";
  EXPECT_EQ(200, PostForm("/d/f", submit, "staged", false, transaction));
  EXPECT_EQ(std::nullopt, Read("/d/f"));
  // The path is staged already: a body cut short, long enough for the
  // reader to hand bytes on before it ends, must not rewrite it in place.
  std::string cut;
  for (int i = 0; i < 100; ++i) cut += kHundred;
  EXPECT_EQ(400, PostForm("/d/f", submit, cut, true, transaction));
  ASSERT_EQ(NS_OK, transaction->Commit());
  EXPECT_EQ("staged", Read("/d/f"));
  EXPECT_TRUE(StagingEmpty());
}

// A file sent piece by piece in a lock's transaction: each piece is staged
// aside on a copy of what the lock holds and replaces it, so the lock holds
// one staged copy of the file however many pieces came, never one per
// piece; the commit places the whole file.
TEST_F(PutProviderTest, PiecesOfAFileInALockTransactionKeepOneStagedCopy) {
  RefPtr<nsHttpdLockToken> lock = PlaceLock("/d/f");
  nsCOMPtr<nsIWebserverIOTransaction> transaction = LockTransaction(lock);
  const std::string submit = "If: (<" + std::string(lock->Token().get()) + ">)\r\n";
  EXPECT_EQ(201, Put("/d/f", submit, kHundred, false, transaction));
  std::string expected = kHundred;
  for (int piece = 0; piece < 4; ++piece) {
    SCOPED_TRACE(piece);
    const std::string range = "Range: bytes=" + std::to_string(10 * piece) + "-" +
                              std::to_string(10 * piece + 9) + "\r\n";
    EXPECT_EQ(204, Put("/d/f", submit + range, "abcdefghij", false, transaction));
    expected.replace(10 * piece, 10, "abcdefghij");
    size_t staged = 0;
    for (const auto& file : fs::recursive_directory_iterator(mStaging)) {
      if (file.is_regular_file()) ++staged;
    }
    EXPECT_EQ(1u, staged);
  }
  EXPECT_EQ(std::nullopt, Read("/d/f"));
  ASSERT_EQ(NS_OK, transaction->Commit());
  EXPECT_EQ(expected, Read("/d/f"));
  EXPECT_TRUE(StagingEmpty());
}

TEST(ArchiveMemberNames, NormalisedOrRefused) {
  const struct {
    const char* name;
    MemberName verdict;
    const char16_t* relative;
  } cases[] = {
      {"a.txt", MemberName::Accept, u"a.txt"},
      {"d/", MemberName::Accept, u"d/"},
      {"d/e/f", MemberName::Accept, u"d/e/f"},
      {"./d//e/./f", MemberName::Accept, u"d/e/f"},
      {"caf\xc3\xa9", MemberName::Accept, u"caf\u00e9"},
      {"", MemberName::Skip, u""},
      {"./", MemberName::Skip, u""},
      {"../x", MemberName::Refuse, u""},
      {"d/../../x", MemberName::Refuse, u""},
      {"/x", MemberName::Refuse, u""},
      {"a\\..\\..\\x", MemberName::Refuse, u""},
      {"a\\b", MemberName::Refuse, u""},
      {"\\x", MemberName::Refuse, u""},
      {"C:x", MemberName::Refuse, u""},
      {"a\nb", MemberName::Refuse, u""},
      {"a\x7f", MemberName::Refuse, u""},
      {"bad\xff", MemberName::Refuse, u""},
  };
  for (const auto& c : cases) {
    nsAutoString relative;
    EXPECT_EQ(c.verdict,
              vemto::httpengine::NormaliseMemberName(nsDependentCString(c.name), relative))
        << c.name;
    EXPECT_TRUE(relative.Equals(c.relative)) << c.name;
  }
}

TEST_F(PutProviderTest, ArchivesUnpackBesideTheUploadPath) {
  const std::string zip = MakeZip(mProfile.Root() + "/t.zip", {{"e/", ""}, {"e/f/g", "deep"}});
  EXPECT_EQ(201, Put("/d/u.zip", "X-Unarchive: 1\r\n", zip));
  EXPECT_EQ((std::vector<std::string>{"/d", "/d/e", "/d/e/f", "/d/e/f/g"}), Tree());
  EXPECT_EQ("deep", Read("/d/e/f/g"));
  EXPECT_TRUE(StagingEmpty());
  EXPECT_EQ((std::vector<std::string>{"create /d/u.zip", "create /d/e/", "create /d/e/f/",
                                      "create /d/e/f/g"}),
            mSecurity->Asked());
}

TEST_F(PutProviderTest, RefusedArchivesStoreNothing) {
  const std::string root = mProfile.Root();
  std::string damaged = MakeZip(root + "/bad.zip", {{"e/x", "content to damage"}});
  damaged[damaged.find("damage")] ^= 1;
  const std::string whole = MakeZip(root + "/whole.zip", {{"ok", "1"}});
  struct Row {
    const char* what;
    std::string body;
    const char* headers;
    uint16_t status;
  };
  const Row rows[] = {
      {"climbing name", MakeZip(root + "/1.zip", {{"ok", "1"}, {"../x", "2"}}), "", 403},
      {"absolute name", MakeZip(root + "/2.zip", {{"ok", "1"}, {"/x", "2"}}), "", 403},
      {"backslashes", MakeZip(root + "/3.zip", {{"ok", "1"}, {"a\\..\\..\\x", "2"}}), "", 403},
      {"control", MakeZip(root + "/4.zip", {{"ok", "1"}, {"a\tb", "2"}}), "", 403},
      {"symlink", MakeZip(root + "/5.zip", {{"ok", "1"}, {"l", "/etc/passwd", true}}), "", 403},
      {"existing member with Overwrite F", MakeZip(root + "/6.zip", {{"ok", "1"}, {"old", "2"}}),
       "Overwrite: F\r\n", 412},
      {"file where a folder goes", MakeZip(root + "/7.zip", {{"ok", "1"}, {"old/x", "2"}}), "",
       409},
      {"member named like a folder", MakeZip(root + "/8.zip", {{"n", "1"}, {"n/x", "2"}}), "", 409},
      {"damaged member", damaged, "", 400},
      {"no archive", "plain text", "", 400},
      // An upload that is not the archive's length.
      {"archive cut short", whole.substr(0, whole.size() - 10), "", 400},
      {"bytes after the archive", whole + "trailing", "", 400},
      // A request may name it, but on the disk it lies past what a path
      // can name: made relative to the folder above, it could never be
      // reached again.
      {"folder deeper on the disk than a path",
       MakeZip(root + "/9.zip", {{"ok", "1"},
                                 {[] {
                                    std::string deep;
                                    for (int i = 0; i < 2040; ++i) {
                                      deep += "a/";
                                    }
                                    return deep;
                                  }(),
                                  ""}}),
       "", 414},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove_all(mWww + "/d");
    Write("/d/old", "old");
    EXPECT_EQ(row.status,
              Put("/d/u.zip", std::string("X-Unarchive: yes\r\n") + row.headers, row.body));
    EXPECT_EQ((std::vector<std::string>{"/d", "/d/old"}), Tree());
    EXPECT_TRUE(StagingEmpty());
  }
}

// An unpack holds its folder's whole tree from its plan to its answer:
// another client's PUT of a member's name, or a second unpack into the
// folder, sent while the commit runs waits for the unpack's answer, which
// comes with every member placed or, when a step of the commit fails, with
// nothing of the archive left (the file it replaced holds its old bytes).
// Every 2xx answered to either client is kept.
TEST_F(PutProviderTest, AnUnpackIsOneChangeBesideAnotherClient) {
  const std::string root = mProfile.Root();
  const std::string mine =
      MakeZip(root + "/a.zip", {{"e/", ""}, {"e/x.txt", "A"}, {"n.txt", "A"}, {"old.txt", "A"}});
  const std::string theirs = MakeZip(root + "/b.zip", {{"e/y.txt", "B"}, {"n.txt", "B"}});
  struct Row {
    const char* what;
    std::function<uint16_t()> other;
    std::optional<std::string> otherY;  // what the other leaves at e/y.txt
  };
  const Row rows[] = {
      {"PUT of a member's name", [&] { return Put("/d/n.txt", "", "B"); }, std::nullopt},
      {"unpack into the folder", [&] { return Put("/d/v.zip", "X-Unarchive: 1\r\n", theirs); },
       "B"},
  };
  for (const Row& row : rows) {
    for (const bool failing : {false, true}) {
      SCOPED_TRACE(std::string(row.what) + (failing ? ", the commit failing" : ""));
      fs::remove_all(mWww + "/d");
      Write("/d/old.txt", "old");
      uint16_t otherStatus = 0;
      const uint16_t status =
          UnpackBeside("/d/u.zip", mine, failing ? 3 : 0, [&] { otherStatus = row.other(); });
      if (failing) {
        EXPECT_LE(500, status);
        EXPECT_EQ("old", Read("/d/old.txt"));
        EXPECT_EQ(std::nullopt, Read("/d/e/x.txt"));
      } else {
        EXPECT_EQ(201, status);
        EXPECT_EQ("A", Read("/d/old.txt"));
        EXPECT_EQ("A", Read("/d/e/x.txt"));
      }
      EXPECT_TRUE(otherStatus == 201 || otherStatus == 204) << otherStatus;
      EXPECT_EQ("B", Read("/d/n.txt"));
      EXPECT_EQ(row.otherY, Read("/d/e/y.txt"));
      EXPECT_TRUE(StagingEmpty());
    }
  }
}

// An unpack is staged for its client: once the client has gone, the unpack
// stops before its next member, nothing of the archive is left, and no
// further member is looked at or staged.
TEST_F(PutProviderTest, AnUnpackStopsWhenItsClientGoes) {
  constexpr size_t kMembers = 20;
  std::vector<Member> members;
  for (size_t i = 0; i < kMembers; ++i) members.push_back({"e/" + std::to_string(i), "A"});
  const std::string zip = MakeZip(mProfile.Root() + "/t.zip", members);
  struct Row {
    const char* what;
    const char* goneAt;  // the question when the client goes
    // Or the staging file made when it goes: the archive's own, then one
    // per member.
    size_t goneAtStagingFile;
    const char* lastAsked;
  };
  const Row rows[] = {
      {"before the unpack", nullptr, 0, "create /d/u.zip"},
      {"at its folder", "create /d/e/", 0, "create /d/e/"},
      {"half-way through its members", "create /d/e/9", 0, "create /d/e/9"},
      {"half-way through their staging", nullptr, 1 + kMembers / 2, "create /d/e/19"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove_all(mWww + "/d");
    Write("/d/old", "old");
    mSecurity->ClearAsked();
    CallerConnection connection;
    if (!row.goneAt && !row.goneAtStagingFile) connection.Go();
    mSecurity->onAsked = [&](const std::string& asked) {
      if (row.goneAt && asked == row.goneAt) connection.Go();
    };
    std::optional<SyncRecorder> recorder;
    if (row.goneAtStagingFile) {
      recorder.emplace();
      recorder->OnCall(SyncRecorder::Call::kCreate, row.goneAtStagingFile,
                       [&] { connection.Go(); });
    }
    mCaller = connection.Transport();
    EXPECT_EQ(500, Put("/d/u.zip", "X-Unarchive: 1\r\n", zip));
    mCaller = nullptr;
    mSecurity->onAsked = nullptr;
    EXPECT_EQ(row.lastAsked, mSecurity->Asked().back());
    // Staging went on for a member at most once the client had gone.
    if (recorder) {
      EXPECT_LE(recorder->Count(SyncRecorder::Call::kCreate), row.goneAtStagingFile + 1);
    }
    EXPECT_EQ((std::vector<std::string>{"/d", "/d/old"}), Tree());
    EXPECT_TRUE(StagingEmpty());
  }
}

// Another client changes the unpack's folders while its commit runs, or
// while a rename of its commit is about to fail: its requests wait for the
// unpack's answer, every 2xx answered to either client is kept, and a
// failed unpack leaves every path as it was.
TEST_F(PutProviderTest, AnUnpackBesideChangesOfItsFolders) {
  const std::string zip =
      MakeZip(mProfile.Root() + "/a.zip", {{"old.txt", "A"}, {"e/x.txt", "A"}, {"n/m/f.txt", "A"}});
  struct Row {
    const char* what;
    std::vector<std::string> requests;  // of the other client, in turn
    // What each of its 2xx leaves, given the unpack's success.
    std::function<void(const std::vector<uint16_t>& statuses, bool unpacked)> kept;
  };
  const Row rows[] = {
      {"DELETE of a member's folder",
       {"DELETE /d/e/ HTTP/1.1\r\n"},
       [&](const std::vector<uint16_t>& statuses, bool) {
         EXPECT_EQ(204, statuses[0]);
         EXPECT_FALSE(fs::exists(mWww + "/d/e"));
       }},
      {"MOVE of the new chain and MKCOL of its names",
       {"MOVE /d/n/ HTTP/1.1\r\nDestination: http://h/d/moved/\r\n", "MKCOL /d/n/ HTTP/1.1\r\n",
        "MKCOL /d/n/m/ HTTP/1.1\r\n"},
       [&](const std::vector<uint16_t>& statuses, bool unpacked) {
         // The chain is there to move only when the unpack made it.
         EXPECT_EQ(unpacked ? 201 : 404, statuses[0]);
         EXPECT_EQ(unpacked ? std::optional<std::string>("A") : std::nullopt,
                   Read("/d/moved/m/f.txt"));
         EXPECT_EQ(201, statuses[1]);
         EXPECT_EQ(201, statuses[2]);
         EXPECT_TRUE(fs::is_directory(mWww + "/d/n/m"));
         EXPECT_EQ(std::nullopt, Read("/d/n/m/f.txt"));
         EXPECT_EQ(unpacked ? std::optional<std::string>("A") : std::nullopt, Read("/d/e/x.txt"));
         EXPECT_EQ("old", Read("/d/e/keep.txt"));
       }},
  };
  for (const Row& row : rows) {
    for (const bool failing : {false, true}) {
      SCOPED_TRACE(std::string(row.what) + (failing ? ", the commit failing" : ""));
      fs::remove_all(mWww + "/d");
      Write("/d/old.txt", "old");
      Write("/d/e/keep.txt", "old");
      std::vector<uint16_t> statuses;
      const uint16_t status = UnpackBeside("/d/u.zip", zip, failing ? 2 : 0, [&] {
        for (const std::string& request : row.requests) statuses.push_back(Change(request));
      });
      ASSERT_EQ(row.requests.size(), statuses.size());
      if (failing) {
        EXPECT_LE(500, status);
        EXPECT_EQ("old", Read("/d/old.txt"));
      } else {
        EXPECT_EQ(201, status);
        EXPECT_EQ("A", Read("/d/old.txt"));
      }
      row.kept(statuses, !failing);
      EXPECT_TRUE(StagingEmpty());
    }
  }
}

TEST_F(PutProviderTest, RefusedArchiveStagesNothingInALockTransaction) {
  RefPtr<nsHttpdLockToken> lock = PlaceLock("/d");
  nsCOMPtr<nsIWebserverIOTransaction> transaction = LockTransaction(lock);
  const std::string submit = "If: </d> (<" + std::string(lock->Token().get()) + ">)\r\n";
  const std::string zip =
      MakeZip(mProfile.Root() + "/t.zip", {{"first/", ""}, {"first/a", "1"}, {"../x", "2"}});
  EXPECT_EQ(403, Put("/d/u.zip", "X-Unarchive: 1\r\n" + submit, zip, false, transaction));
  nsCOMPtr<nsIWebserverIOEntry> staged;
  EXPECT_EQ(NS_ERROR_FAILURE, transaction->GetEntry(u"/d/first/"_ns, getter_AddRefs(staged)));
  EXPECT_EQ(NS_ERROR_FAILURE, transaction->GetEntry(u"/d/first/a"_ns, getter_AddRefs(staged)));
  ASSERT_EQ(NS_OK, transaction->Commit());
  EXPECT_EQ((std::vector<std::string>{"/d"}), Tree());
}

// An unpack is one request in a lock's transaction too: one that stops
// part-way (here a member its staging cannot write) leaves the
// transaction as it was, and the lock's commit applies none of its
// members; a content the lock had staged for a member's path stays whole
// until an unpack that succeeds replaces it.
TEST_F(PutProviderTest, AnUnpackStoppingPartWayLeavesNothingOfItStaged) {
  const std::string zip =
      MakeZip(mProfile.Root() + "/t.zip",
              {{"e/", ""}, {"e/a.txt", "A"}, {"n.txt", "A"}, {"z/big", std::string(1 << 20, 'a')}});
  struct Row {
    const char* what;
    bool locked;
    bool failing;
  };
  const Row rows[] = {
      {"in a lock's transaction, failing", true, true},
      {"in a lock's transaction", true, false},
      {"of its own, failing", false, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove_all(mWww + "/d");
    fs::create_directories(mWww + "/d");
    RefPtr<nsHttpdLockToken> lock;
    nsCOMPtr<nsIWebserverIOTransaction> transaction;
    std::string submit;
    if (row.locked) {
      lock = PlaceLock("/d");
      transaction = LockTransaction(lock);
      submit = "If: </d> (<" + std::string(lock->Token().get()) + ">)\r\n";
      EXPECT_EQ(201, Put("/d/n.txt", submit, "earlier", false, transaction));
    } else {
      Write("/d/n.txt", "earlier");
    }
    uint16_t status = 0;
    {
      // The archive and each small member fit; the big one does not.
      std::optional<vemto::test::FileSizeLimit> limit;
      if (row.failing) limit.emplace(64 * 1024);
      status = Put("/d/u.zip", "X-Unarchive: 1\r\n" + submit, zip, false, transaction);
    }
    EXPECT_EQ(row.failing ? 500 : 201, status);
    if (transaction) {
      ASSERT_EQ(NS_OK, transaction->Commit());
      ASSERT_EQ(NS_OK, mLocks->RemoveLock(u"/d"_ns, lock->Token()));
    }
    if (row.failing) {
      EXPECT_EQ((std::vector<std::string>{"/d", "/d/n.txt"}), Tree());
      EXPECT_EQ("earlier", Read("/d/n.txt"));
    } else {
      EXPECT_EQ(
          (std::vector<std::string>{"/d", "/d/e", "/d/e/a.txt", "/d/n.txt", "/d/z", "/d/z/big"}),
          Tree());
      EXPECT_EQ("A", Read("/d/n.txt"));
    }
    EXPECT_TRUE(StagingEmpty());
  }
}

}  // namespace
