// The preference link over a real socketpair. The test holds the other
// process's end: as the player it answers the web-server process's writes
// (or goes), as the web-server process it takes what the player shares.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Inbox.h"
#include "ipc/AnswerTable.h"
#include "ipc/Channel.h"
#include "ipc/PrefLink.h"
#include "mozilla/RefPtr.h"
#include "nsCOMPtr.h"
#include "nsError.h"
#include "nsIPrefBranch.h"
#include "nsIPrefService.h"
#include "nsMemory.h"
#include "vemto/DataRecorder.h"
#include "vemto/DurableFile.h"
#include "vemto/PrefSharing.h"
#include "vemto/ProcessLink.h"
#include "vemto/ServiceFixture.h"
#include "vemto/TemporaryProfile.h"

namespace {

using vemto::ipc::Channel;
using vemto::ipc::FieldReader;
using vemto::ipc::FieldWriter;
using vemto::ipc::kMaxBody;
using vemto::ipc::Message;
using vemto::ipc::MessageType;
using vemto::ipc::test::Inbox;
using SendResult = Channel::SendResult;

struct SocketPair {
  int fds[2] = {-1, -1};
  SocketPair() { EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds)); }
};

// The player's end: answers every preference write and commit with NS_OK
// (the mirror is not changed: only the answer matters here) and records it.
struct Player {
  Inbox inbox;
  std::shared_ptr<Channel> channel;
  explicit Player(int fd) {
    channel = std::make_shared<Channel>(
        fd,
        [this](Message&& m) {
          uint32_t id = 0;
          FieldReader in(m.fields);
          // A commit's answer goes to the number after the change's.
          const bool write = (m.type == MessageType::PrefWrite && in.U32(&id)) ||
                             (m.type == MessageType::PrefCommit && in.U32(&id) && in.U32(&id));
          // Recorded before the answer: a writer answered finds its write here.
          inbox.OnMessage()(std::move(m));
          if (write) {
            EXPECT_NE(SendResult::TooLarge,
                      channel->Send(MessageType::PrefAnswer,
                                    FieldWriter().U32(id).U32(uint32_t(NS_OK)).Fields()));
          }
        },
        nullptr);
    EXPECT_TRUE(channel->Start());
  }
  ~Player() { channel->Close(); }
};

constexpr char kIpcPrefs[] = NS_IPCPREFS_CONTRACTID;

class PrefLinkTest : public vemto::test::ServiceFixture<nsIPrefBranch, kIpcPrefs> {
 protected:
  void TearDown() override {
    vemto::ipc::DisconnectFromOtherProcess();
    ServiceFixture::TearDown();
  }
  std::string CharPref(const char* name) {
    char* value = nullptr;
    if (NS_FAILED(mService->GetCharPref(name, &value))) return "(none)";
    std::string text(value);
    NS_Free(value);
    return text;
  }
};

// Waits until `done` holds, yielding; false after 20 s.
bool Eventually(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// However the link ends (the player gone, this process stopping, both at
// once) while writes flow on several threads and go on after the end:
// from the first failure on every write fails, the one in flight then
// with NS_ERROR_FILE_REPLACED_UNFLUSHED (the player may have kept it), every later one
// with NS_ERROR_PREFS_OWNER_GONE, and nothing they use is freed under them
// (AddressSanitizer watches; run repeated).
TEST_F(PrefLinkTest, WritesInFlightFailWheneverTheLinkEnds) {
  enum class End { PlayerGone, Stopped, Both };
  for (End end : {End::PlayerGone, End::Stopped, End::Both}) {
    SCOPED_TRACE(int(end));
    SocketPair pair;
    auto player = std::make_unique<Player>(pair.fds[1]);
    std::atomic<int> gone{0};
    ASSERT_TRUE(vemto::ipc::ConnectToOtherProcess(pair.fds[0], vemto::ipc::LinkRole::WebServer,
                                                  [&gone] { ++gone; }));
    constexpr int kWriters = 4;
    std::atomic<int> answered{0};
    std::atomic<bool> ended{false};
    struct Seen {
      int failed = 0;
      bool okAfterFailure = false;
      nsresult otherFailure = NS_OK;
    };
    std::vector<std::future<Seen>> writers;
    for (int w = 0; w < kWriters; ++w)
      writers.push_back(std::async(std::launch::async, [&, w] {
        const std::string name = "link.test.writer" + std::to_string(w);
        Seen seen;
        for (int i = 0; !ended.load() || seen.failed == 0; ++i) {
          nsresult rv = mService->SetCharPref(name.c_str(), std::to_string(i).c_str());
          if (rv == NS_OK) {
            ++answered;
            seen.okAfterFailure |= seen.failed > 0;
          } else {
            const bool inFlight = seen.failed++ == 0 && rv == NS_ERROR_FILE_REPLACED_UNFLUSHED;
            if (rv != NS_ERROR_PREFS_OWNER_GONE && !inFlight) seen.otherFailure = rv;
          }
        }
        return seen;
      }));
    ASSERT_TRUE(Eventually([&] { return answered.load() >= 40; })) << "writes flow first";
    switch (end) {
      case End::PlayerGone:
        player.reset();
        // The host stops once told, with writes still coming.
        ASSERT_TRUE(Eventually([&] { return gone.load() == 1; }));
        vemto::ipc::DisconnectFromOtherProcess();
        break;
      case End::Stopped:
        vemto::ipc::DisconnectFromOtherProcess();
        break;
      case End::Both: {
        std::thread stop([] { vemto::ipc::DisconnectFromOtherProcess(); });
        player.reset();
        stop.join();
        break;
      }
    }
    ended = true;
    for (auto& writer : writers) {
      ASSERT_EQ(std::future_status::ready, writer.wait_for(std::chrono::seconds(20)));
      Seen seen = writer.get();
      EXPECT_GT(seen.failed, 0);
      EXPECT_FALSE(seen.okAfterFailure);
      EXPECT_EQ(NS_OK, seen.otherFailure);
    }
    EXPECT_EQ(NS_ERROR_PREFS_OWNER_GONE, mService->SetCharPref("link.test.after", "x"))
        << "the mirror never takes writes of its own";
    if (end == End::Stopped) {
      EXPECT_EQ(0, gone.load()) << "a stop here is not the player gone";
    }
    EXPECT_LE(gone.load(), 1);
    player.reset();
  }
}

// A write crosses in one message: one that fills a message exactly goes,
// one byte more is refused where it is made and nothing is sent.
TEST_F(PrefLinkTest, AWriteIsRefusedWhenItDoesNotFitOneMessage) {
  SocketPair pair;
  Player player(pair.fds[1]);
  ASSERT_TRUE(vemto::ipc::ConnectToOtherProcess(pair.fds[0], vemto::ipc::LinkRole::WebServer, {}));
  const std::string name = "link.test.large";
  // The message: its type, the call's number, the kind, the name and the
  // value, each text with its 4-byte length, the value with its kind.
  const size_t fits = kMaxBody - (1 + 4 + 1 + 4 + name.size() + 1 + 4);
  const struct {
    size_t size;
    nsresult expected;
  } rows[] = {{fits, NS_OK}, {fits + 1, NS_ERROR_INVALID_ARG}, {3 << 20, NS_ERROR_INVALID_ARG}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.size);
    player.inbox.Taken();
    EXPECT_EQ(row.expected,
              mService->SetCharPref(name.c_str(), std::string(row.size, 'v').c_str()));
    // Messages come in order: once the small write is in, a refused one
    // would have come before it.
    EXPECT_EQ(NS_OK, mService->SetCharPref("link.test.small", "s"));
    std::vector<Message> got = player.inbox.Taken();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(row.expected == NS_OK ? 2u : 1u, got.size());
    if (row.expected == NS_OK) {
      EXPECT_EQ(kMaxBody - 1, got[0].fields.size());
    }
  }
}

// The player's states cross whole whatever their length: one longer than
// a message goes in pieces, and the web-server process's side puts it
// together. The test plays both sides in turn over one store: it shares
// a value, clears it here, and takes what was sent.
TEST_F(PrefLinkTest, TheOwnersStatesCrossWholeWhateverTheirLength) {
  const std::string name = "link.test.state";
  // The state: the name as a text, no default (its kind), the user value
  // (its kind, a text) and the lock byte.
  const size_t piece = kMaxBody - 1;
  const size_t overhead = 4 + name.size() + 1 + 1 + 4 + 1;
  const struct {
    size_t size;
    size_t pieces;
  } rows[] = {{piece - overhead, 0}, {piece - overhead + 1, 1}, {2 << 20, 2}, {3 * piece, 3}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.size);
    std::string value(row.size, 'a');
    value.back() = 'z';
    ASSERT_EQ(NS_OK, mService->SetCharPref(name.c_str(), value.c_str()));
    SocketPair pair;
    Inbox inbox;
    auto here = std::make_shared<Channel>(pair.fds[0], nullptr, nullptr);
    Channel there(pair.fds[1], inbox.OnMessage(), nullptr);
    ASSERT_TRUE(there.Start());
    vemto::ipc::StartSharingPrefs(here);
    ASSERT_TRUE(inbox.WaitFor([&] {
      return !inbox.messages.empty() && inbox.messages.back().type == MessageType::PrefSnapshot;
    }));
    vemto::ipc::StopSharingPrefs();
    std::vector<Message> got = inbox.Taken();
    ASSERT_EQ(row.pieces + 1, got.size());
    for (size_t i = 0; i < row.pieces; ++i) EXPECT_EQ(MessageType::PrefStatePart, got[i].type);

    ASSERT_EQ(NS_OK, mService->ClearUserPref(name.c_str()));
    ASSERT_EQ("(none)", CharPref(name.c_str()));
    std::string parts;
    for (const Message& m : got) ASSERT_TRUE(vemto::ipc::TakePrefState(parts, m));
    EXPECT_TRUE(parts.empty());
    EXPECT_TRUE(CharPref(name.c_str()) == value) << "not whole";
    ASSERT_EQ(NS_OK, mService->ClearUserPref(name.c_str()));
    here->Close();
    there.Close();
  }
  // Pieces past the longest state are malformed.
  std::string parts(vemto::ipc::kMaxPrefStateBytes - 10, 'p');
  EXPECT_FALSE(
      vemto::ipc::TakePrefState(parts, Message{MessageType::PrefStatePart, std::string(11, 'p')}));
}

// A change of several writes, as the web-server process makes it: its
// writes are read back at once but none crosses until the save that ends
// it, and then all cross in one message with the save, answered once. Made
// by the player, the change is put back whole when its save fails, and a
// change withdrawn (its writer gave up waiting) is put back and saved.
class PrefChangeLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(mProfile.Create("pref-change-link"));
    ASSERT_EQ(NS_OK, vemto::core::Startup());
    mPrefs = do_GetService(NS_PREFSERVICE_CONTRACTID);
    ASSERT_TRUE(mPrefs);
  }
  void TearDown() override {
    vemto::ipc::DisconnectFromOtherProcess();
    vemto::ipc::StopSharingPrefs();  // a change a failed row left held is put back
    mPrefs = nullptr;
    vemto::core::Shutdown();
    mProfile.Remove();
  }
  std::string File() {
    std::ifstream in(mProfile.Profile() + "/prefs.js");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  nsresult Save() {
    nsCOMPtr<nsIPrefService> service = do_QueryInterface(mPrefs);
    return service->SavePrefFile(nullptr);
  }
  int32_t Int(const char* name) {
    int32_t value = -1;
    return NS_SUCCEEDED(mPrefs->GetIntPref(name, &value)) ? value : -1;
  }
  // A PrefWrite message of a Change: id, kind, name, no value, the writes
  // (each kind, name and an integer user value), as the mirror sends it.
  static Message ChangeMessage(uint32_t id,
                               std::initializer_list<std::pair<const char*, int>> sets) {
    FieldWriter out;
    out.U32(id).U8(uint8_t(vemto::prefs::PrefWriteKind::Change)).Text("prefs.js").U8(0);
    out.U32(uint32_t(sets.size()));
    for (const auto& [name, value] : sets)
      out.U8(uint8_t(vemto::prefs::PrefWriteKind::SetUser)).Text(name).U8(2).U32(uint32_t(value));
    return Message{MessageType::PrefWrite, out.Fields()};
  }

  vemto::test::TemporaryProfile mProfile;
  nsCOMPtr<nsIPrefBranch> mPrefs;
};

TEST_F(PrefChangeLinkTest, TheWebServersChangeCrossesWholeWithItsSave) {
  SocketPair pair;
  Player player(pair.fds[1]);
  ASSERT_TRUE(
      vemto::ipc::ConnectToOtherProcess(pair.fds[0], vemto::ipc::LinkRole::WebServer, nullptr));
  {
    vemto::prefs::ChangeScope change;
    ASSERT_EQ(NS_OK, mPrefs->SetIntPref("link.change.a", 1));
    ASSERT_EQ(NS_OK, mPrefs->SetIntPref("link.change.b", 2));
    EXPECT_EQ(1, Int("link.change.a")) << "a change reads its own writes";
    ASSERT_EQ(NS_OK, Save());
  }
  {
    vemto::prefs::ChangeScope unsaved;  // put back, or no change: never sent
    ASSERT_EQ(NS_OK, mPrefs->SetIntPref("link.change.c", 3));
  }
  ASSERT_EQ(NS_OK, mPrefs->SetIntPref("link.change.single", 4));  // a write of its own
  // The change, its commit, the write of its own.
  ASSERT_TRUE(player.inbox.WaitFor([&] { return player.inbox.messages.size() == 3; }));
  std::vector<Message> got = player.inbox.Taken();
  ASSERT_EQ(MessageType::PrefWrite, got[0].type);
  EXPECT_EQ(MessageType::PrefCommit, got[1].type);
  FieldReader in(got[0].fields);
  uint32_t id = 0, count = 0;
  uint8_t kind = 0, valueKind = 1;
  std::string name;
  ASSERT_TRUE(in.U32(&id) && in.U8(&kind) && in.Text(&name) && in.U8(&valueKind) && in.U32(&count));
  EXPECT_EQ(uint8_t(vemto::prefs::PrefWriteKind::Change), kind);
  EXPECT_EQ(0, valueKind);
  EXPECT_EQ(2u, count);
  EXPECT_NE(std::string::npos, got[0].fields.find("link.change.b"));
  EXPECT_EQ(std::string::npos, got[2].fields.find("link.change.c"));
  EXPECT_NE(std::string::npos, got[2].fields.find("link.change.single"));
}

// "name=value" of a state the player shared ("-" for no user value).
std::string StateSaid(const Message& m) {
  FieldReader in(m.fields);
  std::string name, text;
  uint8_t kind = 0, flag = 0;
  uint32_t number = 0;
  auto value = [&](std::string* shown) {
    if (!in.U8(&kind)) return false;
    *shown = "-";
    if (kind == 1 && in.U8(&flag)) *shown = flag ? "true" : "false";
    if (kind == 2 && in.U32(&number)) *shown = std::to_string(int32_t(number));
    if (kind == 3 && in.Text(&text)) *shown = text;
    return true;
  };
  std::string ignored, user;
  if (!in.Text(&name) || !value(&ignored) || !value(&user)) return "(malformed)";
  return name + "=" + user;
}

// The player's side of the web-server process's change: it runs and saves
// the change and answers, but holds it, seen by nobody (its readers, the
// web-server process), until the word on it. A commit puts it in force,
// its states going out before the commit's answer; a withdrawal, no word
// within the bound, or the link's end put it back and save, never having
// shown it. A write of the player's own beside it stays. A failed change
// is put back at once.
TEST_F(PrefChangeLinkTest, ThePlayerShowsAChangeOnlyOnceCommitted) {
  SocketPair pair;
  Inbox inbox;
  auto here = std::make_shared<Channel>(pair.fds[0], nullptr, nullptr);
  Channel there(pair.fds[1], inbox.OnMessage(), nullptr);
  ASSERT_TRUE(there.Start());
  ASSERT_EQ(NS_OK, mPrefs->SetIntPref("link.run.a", 1));
  ASSERT_EQ(NS_OK, Save());
  vemto::ipc::StartSharingPrefs(here);
  RefPtr<vemto::test::DataRecorder> observer = new vemto::test::DataRecorder();
  ASSERT_EQ(NS_OK, mPrefs->AddObserver("link.run.", observer, false));
  // The names observers were told of since the last look: a write on this,
  // the main, thread delivers every one queued.
  int flushes = 0;
  auto told = [&] {
    EXPECT_EQ(NS_OK, mPrefs->SetIntPref("link.flush", ++flushes));
    std::vector<std::string> names;
    names.swap(observer->data);
    return names;
  };
  const std::vector<std::string> nothing;
  // The next answer, with the states shared before it.
  struct Said {
    uint32_t to = 0;
    nsresult rv = NS_OK;
    std::vector<std::string> shared;
    bool Shared(const std::string& state) const {
      return std::find(shared.begin(), shared.end(), state) != shared.end();
    }
  };
  auto next = [&] {
    Said said;
    EXPECT_TRUE(inbox.WaitFor([&] {
      return std::any_of(inbox.messages.begin(), inbox.messages.end(),
                         [](const Message& m) { return m.type == MessageType::PrefAnswer; });
    }));
    std::lock_guard<std::mutex> hold(inbox.lock);
    auto it = inbox.messages.begin();
    for (; it != inbox.messages.end(); ++it) {
      if (it->type != MessageType::PrefAnswer) {
        said.shared.push_back(StateSaid(*it));
        continue;
      }
      FieldReader in(it->fields);
      uint32_t rv = 0;
      EXPECT_TRUE(in.U32(&said.to) && in.U32(&rv));
      said.rv = nsresult(rv);
      ++it;
      break;
    }
    inbox.messages.erase(inbox.messages.begin(), it);
    return said;
  };
  auto word = [&](MessageType type, uint32_t id, uint32_t answerId) {
    const Message m{type, FieldWriter().U32(id).U32(answerId).Fields()};
    return type == MessageType::PrefCommit ? vemto::ipc::RunPrefCommit(*here, m)
                                           : vemto::ipc::RunPrefWithdraw(*here, m);
  };
  auto fileHas = [&](const char* name, int value) {
    return File().find("\"" + std::string(name) + "\", " + std::to_string(value)) !=
           std::string::npos;
  };

  // The save fails (prefs.js a folder): every name as it was, at once.
  const std::string inTheWay = mProfile.Profile() + "/prefs.js.saved";
  std::filesystem::rename(mProfile.Profile() + "/prefs.js", inTheWay);
  std::filesystem::create_directories(mProfile.Profile() + "/prefs.js/in-the-way");
  ASSERT_TRUE(
      vemto::ipc::RunPrefWrite(here, ChangeMessage(7, {{"link.run.a", 2}, {"link.run.b", 3}})));
  Said said = next();
  EXPECT_EQ(7u, said.to);
  EXPECT_TRUE(NS_FAILED(said.rv));
  EXPECT_FALSE(said.Shared("link.run.a=2") || said.Shared("link.run.b=3"));
  EXPECT_EQ(1, Int("link.run.a"));
  EXPECT_EQ(-1, Int("link.run.b"));
  std::filesystem::remove_all(mProfile.Profile() + "/prefs.js");
  std::filesystem::rename(inTheWay, mProfile.Profile() + "/prefs.js");
  ASSERT_TRUE(word(MessageType::PrefWithdraw, 7, 70));
  EXPECT_EQ(NS_OK, next().rv) << "nothing to put back";
  EXPECT_EQ(nothing, told());

  // Saved and held, then committed.
  ASSERT_TRUE(
      vemto::ipc::RunPrefWrite(here, ChangeMessage(8, {{"link.run.a", 2}, {"link.run.b", 3}})));
  said = next();
  EXPECT_EQ(8u, said.to);
  EXPECT_EQ(NS_OK, said.rv);
  EXPECT_FALSE(said.Shared("link.run.a=2") || said.Shared("link.run.b=3"));
  EXPECT_EQ(1, Int("link.run.a")) << "seen before it is committed";
  EXPECT_TRUE(fileHas("link.run.b", 3)) << File();
  // A save of the values in force meanwhile (the web-server process's
  // own) writes the file without it; the commit saves it again.
  FieldWriter save;
  save.U32(81).U8(uint8_t(vemto::prefs::PrefWriteKind::Save)).Text("prefs.js").U8(0);
  ASSERT_TRUE(vemto::ipc::RunPrefWrite(here, Message{MessageType::PrefWrite, save.Fields()}));
  EXPECT_EQ(NS_OK, next().rv);
  EXPECT_FALSE(fileHas("link.run.b", 3)) << File();
  ASSERT_TRUE(word(MessageType::PrefCommit, 8, 80));
  said = next();
  EXPECT_EQ(80u, said.to);
  EXPECT_EQ(NS_OK, said.rv);
  EXPECT_TRUE(said.Shared("link.run.a=2") && said.Shared("link.run.b=3"));
  EXPECT_EQ(2, Int("link.run.a"));
  EXPECT_TRUE(fileHas("link.run.b", 3)) << File();
  EXPECT_EQ((std::vector<std::string>{"link.run.a", "link.run.b"}), told());

  // Saved and held, then withdrawn: put back and saved; a commit that
  // comes after is told so.
  ASSERT_TRUE(vemto::ipc::RunPrefWrite(here, ChangeMessage(9, {{"link.run.a", 5}})));
  EXPECT_EQ(NS_OK, next().rv);
  EXPECT_EQ(2, Int("link.run.a"));
  ASSERT_TRUE(word(MessageType::PrefWithdraw, 9, 90));
  said = next();
  EXPECT_EQ(90u, said.to);
  EXPECT_EQ(NS_OK, said.rv);
  EXPECT_FALSE(said.Shared("link.run.a=5"));
  EXPECT_EQ(2, Int("link.run.a"));
  EXPECT_TRUE(fileHas("link.run.a", 2)) << File();
  ASSERT_TRUE(word(MessageType::PrefCommit, 9, 91));
  EXPECT_EQ(NS_ERROR_PREFS_OWNER_GONE, next().rv);
  EXPECT_EQ(nothing, told());

  // The player's own write beside the held change stays when it is put back.
  ASSERT_TRUE(vemto::ipc::RunPrefWrite(here, ChangeMessage(10, {{"link.run.b", 6}})));
  EXPECT_EQ(NS_OK, next().rv);
  ASSERT_EQ(NS_OK, mPrefs->SetIntPref("link.run.b", 7));
  EXPECT_EQ(7, Int("link.run.b"));
  ASSERT_TRUE(word(MessageType::PrefWithdraw, 10, 100));
  said = next();
  EXPECT_EQ(NS_OK, said.rv);
  EXPECT_TRUE(said.Shared("link.run.b=7"));
  EXPECT_FALSE(said.Shared("link.run.b=6"));
  EXPECT_EQ(7, Int("link.run.b"));
  EXPECT_TRUE(fileHas("link.run.b", 7)) << File();
  EXPECT_EQ((std::vector<std::string>{"link.run.b"}), told()) << "the player's own write only";

  // No word within the bound: put back and saved; a late commit is told so.
  setenv("VEMTO_TEST_CHANGE_BOUND_MS", "1", 1);
  ASSERT_TRUE(vemto::ipc::RunPrefWrite(here, ChangeMessage(11, {{"link.run.a", 8}})));
  EXPECT_EQ(NS_OK, next().rv);
  ASSERT_TRUE(Eventually([&] { return fileHas("link.run.a", 2); })) << File();
  unsetenv("VEMTO_TEST_CHANGE_BOUND_MS");
  ASSERT_TRUE(word(MessageType::PrefCommit, 11, 110));
  said = next();
  EXPECT_EQ(110u, said.to);
  EXPECT_EQ(NS_ERROR_PREFS_OWNER_GONE, said.rv);
  EXPECT_FALSE(said.Shared("link.run.a=8"));
  EXPECT_EQ(2, Int("link.run.a"));
  EXPECT_EQ(nothing, told());

  // The link ends between the answer and the word: put back and saved.
  ASSERT_TRUE(vemto::ipc::RunPrefWrite(here, ChangeMessage(12, {{"link.run.a", 9}})));
  EXPECT_EQ(NS_OK, next().rv);
  vemto::ipc::StopSharingPrefs();
  EXPECT_EQ(2, Int("link.run.a"));
  EXPECT_TRUE(fileHas("link.run.a", 2)) << File();
  for (const Message& m : inbox.Taken()) EXPECT_NE("link.run.a=9", StateSaid(m));
  EXPECT_EQ(nothing, told());
  vemto::ipc::StartSharingPrefs(here);

  // A commit that must save again (a save beside wrote the file without the
  // change) and cannot: put back, never shown, and answered that failure,
  // not as a change the file may hold, which the writer would keep.
  const std::string control = mProfile.Profile() + "/faults";
  ASSERT_TRUE(vemto::ipc::RunPrefWrite(here, ChangeMessage(15, {{"link.run.a", 6}})));
  EXPECT_EQ(NS_OK, next().rv);
  ASSERT_TRUE(vemto::ipc::RunPrefWrite(here, Message{MessageType::PrefWrite, save.Fields()}));
  EXPECT_EQ(NS_OK, next().rv);
  setenv("VEMTO_TEST_DURABLE_FAULTS", control.c_str(), 1);
  std::ofstream(control) << "1 5\n";
  ASSERT_TRUE(word(MessageType::PrefCommit, 15, 150));
  said = next();
  unsetenv("VEMTO_TEST_DURABLE_FAULTS");
  EXPECT_EQ(150u, said.to);
  EXPECT_TRUE(NS_FAILED(said.rv));
  EXPECT_NE(NS_ERROR_FILE_REPLACED_UNFLUSHED, said.rv);
  EXPECT_FALSE(said.Shared("link.run.a=6"));
  EXPECT_EQ(2, Int("link.run.a"));
  EXPECT_TRUE(fileHas("link.run.a", 2)) << File();
  EXPECT_EQ(nothing, told());

  // A save that left the new file in place, not known on disk, is answered
  // as such and held as a saved one: withdrawn, it is put back and saved.
  setenv("VEMTO_TEST_DURABLE_FAULTS", control.c_str(), 1);
  std::ofstream(control) << "6 5 2\n";
  ASSERT_TRUE(vemto::ipc::RunPrefWrite(here, ChangeMessage(13, {{"link.run.a", 8}})));
  EXPECT_EQ(NS_ERROR_FILE_REPLACED_UNFLUSHED, next().rv);
  unsetenv("VEMTO_TEST_DURABLE_FAULTS");
  EXPECT_EQ(2, Int("link.run.a"));
  ASSERT_TRUE(word(MessageType::PrefWithdraw, 13, 130));
  EXPECT_EQ(NS_OK, next().rv);
  EXPECT_EQ(2, Int("link.run.a"));
  EXPECT_TRUE(fileHas("link.run.a", 2)) << File();
  EXPECT_EQ(nothing, told());

  // A withdrawal whose save fails says so: the file may still hold the
  // change, and the writer's caller must not be told it is gone.
  ASSERT_TRUE(vemto::ipc::RunPrefWrite(here, ChangeMessage(14, {{"link.run.a", 5}})));
  EXPECT_EQ(NS_OK, next().rv);
  std::filesystem::rename(mProfile.Profile() + "/prefs.js", inTheWay);
  std::filesystem::create_directories(mProfile.Profile() + "/prefs.js/in-the-way");
  ASSERT_TRUE(word(MessageType::PrefWithdraw, 14, 140));
  EXPECT_TRUE(NS_FAILED(next().rv));
  // The old form (no answer's number) does not parse.
  EXPECT_FALSE(vemto::ipc::RunPrefWithdraw(
      *here, Message{MessageType::PrefWithdraw, FieldWriter().U32(14).Fields()}));
  vemto::ipc::StopSharingPrefs();
  mPrefs->RemoveObserver("link.run.", observer);
  here->Close();
  there.Close();
}

// The web-server process's writer. A change the player answers saved in
// time is committed, and its caller told the player's answer to the
// commit (one the player has put back meanwhile: not kept); a change it
// refuses is not committed. A change the player does not answer within the
// bound is withdrawn, and its caller is told what the player says of the
// withdrawal however late that comes: not kept (NS_ERROR_PREFS_OWNER_GONE)
// once put back and saved; when the put back was not saved or the link
// ended first, that the player's file may hold it
// (NS_ERROR_FILE_REPLACED_UNFLUSHED). Any other write is answered with the
// player's result, however late.
TEST_F(PrefChangeLinkTest, AWriterIsAnsweredWithThePlayersWordOnly) {
  enum class Then {
    PutBack,
    PutBackNotSaved,
    LinkEnds,
    OneWrite,
    Committed,
    CommitFindsItPutBack,
    LinkEndsBeforeTheCommitsAnswer,
    Refused
  };
  struct Row {
    Then then;
    nsresult told;
  };
  for (const Row row :
       {Row{Then::PutBack, NS_ERROR_PREFS_OWNER_GONE},
        Row{Then::PutBackNotSaved, NS_ERROR_FILE_REPLACED_UNFLUSHED},
        Row{Then::LinkEnds, NS_ERROR_FILE_REPLACED_UNFLUSHED},
        Row{Then::OneWrite, NS_ERROR_FILE_NO_DEVICE_SPACE}, Row{Then::Committed, NS_OK},
        Row{Then::CommitFindsItPutBack, NS_ERROR_PREFS_OWNER_GONE},
        Row{Then::LinkEndsBeforeTheCommitsAnswer, NS_ERROR_FILE_REPLACED_UNFLUSHED},
        Row{Then::Refused, NS_ERROR_FILE_NO_DEVICE_SPACE}}) {
    SCOPED_TRACE(int(row.then));
    SocketPair pair;
    auto answers = std::make_shared<vemto::ipc::AnswerTable>();
    auto here = std::make_shared<Channel>(
        pair.fds[0],
        [answers](Message&& m) {
          EXPECT_TRUE(m.type == MessageType::PrefAnswer && vemto::ipc::TakePrefAnswer(*answers, m));
        },
        [answers](const std::string&) { answers->FailAll(); });
    ASSERT_TRUE(here->Start());
    Inbox inbox;  // the player's end
    Channel there(pair.fds[1], inbox.OnMessage(), nullptr);
    ASSERT_TRUE(there.Start());
    // Answered in time, or never.
    const bool inTime = row.then >= Then::Committed;
    vemto::ipc::StartMirroringPrefs(
        here, answers,
        inTime ? std::chrono::milliseconds(std::chrono::minutes(1)) : std::chrono::milliseconds(1));
    auto told = std::async(std::launch::async, [&] {
      if (row.then == Then::OneWrite) return mPrefs->SetIntPref("link.late.one", 1);
      vemto::prefs::ChangeScope change;
      EXPECT_EQ(NS_OK, mPrefs->SetIntPref("link.late.a", int(row.then) + 1));  // a change each
      return Save();
    });
    // The write, and a withdrawal of a change not answered in time.
    const size_t expected = row.then == Then::OneWrite || inTime ? 1 : 2;
    ASSERT_TRUE(inbox.WaitFor([&] { return inbox.messages.size() == expected; }));
    std::vector<Message> got = inbox.Taken();
    auto idOf = [](const Message& m) {
      uint32_t id = 0;
      EXPECT_TRUE(FieldReader(m.fields).U32(&id));
      return id;
    };
    auto answer = [&](uint32_t id, nsresult rv) {
      ASSERT_EQ(SendResult::Sent, there.Send(MessageType::PrefAnswer,
                                             FieldWriter().U32(id).U32(uint32_t(rv)).Fields()));
    };
    ASSERT_EQ(MessageType::PrefWrite, got[0].type);
    if (row.then == Then::Refused) {
      answer(idOf(got[0]), NS_ERROR_FILE_NO_DEVICE_SPACE);
    } else if (inTime) {
      answer(idOf(got[0]), NS_OK);  // saved, held by the player
      ASSERT_TRUE(inbox.WaitFor([&] { return inbox.messages.size() == 1; }));
      got = inbox.Taken();
      ASSERT_EQ(MessageType::PrefCommit, got[0].type);
      FieldReader commit(got[0].fields);
      uint32_t changeId = 0, commitId = 0;
      ASSERT_TRUE(commit.U32(&changeId) && commit.U32(&commitId));
      EXPECT_EQ(std::future_status::timeout, told.wait_for(std::chrono::milliseconds(0)));
      if (row.then == Then::LinkEndsBeforeTheCommitsAnswer)
        there.Close();
      else
        answer(commitId, row.then == Then::Committed ? NS_OK : NS_ERROR_PREFS_OWNER_GONE);
    } else if (row.then == Then::OneWrite) {
      answer(idOf(got[0]), NS_ERROR_FILE_NO_DEVICE_SPACE);
    } else {
      ASSERT_EQ(MessageType::PrefWithdraw, got[1].type);
      FieldReader withdrawal(got[1].fields);
      uint32_t changeId = 0, withdrawalId = 0;
      ASSERT_TRUE(withdrawal.U32(&changeId) && withdrawal.U32(&withdrawalId));
      EXPECT_EQ(idOf(got[0]), changeId);
      // The change's own answer, late, is not the caller's answer.
      answer(changeId, NS_OK);
      EXPECT_EQ(std::future_status::timeout, told.wait_for(std::chrono::milliseconds(0)));
      if (row.then == Then::LinkEnds)
        there.Close();
      else
        answer(withdrawalId, row.then == Then::PutBack ? NS_OK : NS_ERROR_FILE_NO_DEVICE_SPACE);
    }
    ASSERT_EQ(std::future_status::ready, told.wait_for(std::chrono::seconds(20)));
    EXPECT_EQ(row.told, told.get());
    vemto::ipc::StopMirroringPrefs();
    here->Close();
    there.Close();
  }
  vemto::prefs::ForwardPrefWrites({});  // the store's own again, for its stop
}

}  // namespace
