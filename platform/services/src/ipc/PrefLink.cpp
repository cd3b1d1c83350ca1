#include "ipc/PrefLink.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "ipc/Channel.h"
#include "nsError.h"
#include "nsIPrefService.h"
#include "vemto/DurableFile.h"
#include "vemto/PrefSharing.h"

namespace vemto::ipc {

using prefs::PrefState;
using prefs::PrefValue;
using prefs::PrefWrite;
using prefs::PrefWriteKind;

namespace {

// ---- the player's side of a change of the web-server process
// The change runs on a thread of its own, so that the channel's thread
// takes the web-server process's word on it meanwhile. Once saved it is
// held, seen by nobody, until that word: a commit puts it in force; a
// withdrawal, the link's end, or no word within prefs::ChangeBound() puts
// it back and saves, so that a change its writer gave up on is never seen.
enum class Word { Commit, Withdraw };
struct HeldChange {
  std::mutex lock;
  std::condition_variable told;
  uint32_t id = 0;  // the change running or held (0: none)
  // Its words as they came, each with the number its answer goes to.
  std::vector<std::pair<Word, uint32_t>> words;
  bool linkEnded = false;
  // The last change that ended, and what a word on it is answered.
  uint32_t endedId = 0;
  nsresult endedCommit = NS_ERROR_FILE_REPLACED_UNFLUSHED;
  nsresult endedWithdraw = NS_OK;
  std::thread runner;
};
// Never destroyed: a runner still held at the process's exit is no fault.
HeldChange& gHeld = *new HeldChange();

enum ValueKind : uint8_t { kNone = 0, kBool = 1, kInt = 2, kString = 3 };

void WriteValue(FieldWriter& out, const std::optional<PrefValue>& value) {
  if (!value) {
    out.U8(kNone);
  } else if (auto* b = std::get_if<bool>(&*value)) {
    out.U8(kBool).U8(*b ? 1 : 0);
  } else if (auto* i = std::get_if<int32_t>(&*value)) {
    out.U8(kInt).U32(uint32_t(*i));
  } else {
    out.U8(kString).Text(std::get<std::string>(*value));
  }
}

bool ReadValue(FieldReader& in, std::optional<PrefValue>* value) {
  uint8_t kind = 0;
  if (!in.U8(&kind)) return false;
  switch (kind) {
    case kNone:
      value->reset();
      return true;
    case kBool: {
      uint8_t b = 0;
      if (!in.U8(&b) || b > 1) return false;
      value->emplace(std::in_place_index<0>, b == 1);
      return true;
    }
    case kInt: {
      uint32_t i = 0;
      if (!in.U32(&i)) return false;
      value->emplace(std::in_place_index<1>, int32_t(i));
      return true;
    }
    case kString: {
      std::string text;
      if (!in.Text(&text)) return false;
      value->emplace(std::in_place_index<2>, std::move(text));
      return true;
    }
    default:
      return false;
  }
}

std::string StateFields(const PrefState& state) {
  FieldWriter out;
  out.Text(state.name);
  WriteValue(out, state.defaultValue);
  WriteValue(out, state.userValue);
  out.U8(state.locked ? 1 : 0);
  return out.Fields();
}

// A name as the log shows it: its first 200 bytes (a name may be long).
std::string Shown(const std::string& name) { return name.substr(0, 200); }
// The name a write is told by: a change's, its first write's.
std::string Shown(const PrefWrite& write) {
  return Shown(write.kind == PrefWriteKind::Change && !write.writes.empty()
                   ? write.writes.front().name
                   : write.name);
}

// Called under the store's lock, which keeps the pieces of one state
// together: no other state is sent until its last piece is out.
void SendState(Channel& channel, MessageType type, const PrefState& state) {
  const std::string fields = StateFields(state);
  if (fields.size() > kMaxPrefStateBytes) {
    std::fprintf(stderr,
                 "vemto-host: preference '%s' (%zu bytes) is longer than the %zu bytes the "
                 "web-server process takes: not told there\n",
                 Shown(state.name).c_str(), fields.size(), kMaxPrefStateBytes);
    return;
  }
  // A frame holds the type byte and kMaxBody - 1 bytes of fields.
  constexpr size_t kPiece = kMaxBody - 1;
  if (fields.size() > kPiece) {
    std::fprintf(stderr,
                 "vemto-host: preference '%s' (%zu bytes) is longer than one message to the "
                 "web-server process: it goes in %zu pieces\n",
                 Shown(state.name).c_str(), fields.size(), (fields.size() + kPiece - 1) / kPiece);
  }
  size_t offset = 0;
  Channel::SendResult sent = Channel::SendResult::Sent;
  while (sent == Channel::SendResult::Sent && fields.size() - offset > kPiece) {
    sent = channel.Send(MessageType::PrefStatePart, fields.substr(offset, kPiece));
    offset += kPiece;
  }
  if (sent == Channel::SendResult::Sent) sent = channel.Send(type, fields.substr(offset));
  switch (sent) {
    case Channel::SendResult::Sent:
      return;
    case Channel::SendResult::TooLarge:  // never: each piece fits a frame
      std::fprintf(stderr, "vemto-host: a preference state could not be framed\n");
      return;
    case Channel::SendResult::Closed:
      // The web-server process is gone: the link's end is under way, and
      // there is no mirror left to tell.
      return;
  }
}

void WriteOne(FieldWriter& out, const PrefWrite& write) {
  out.U8(uint8_t(write.kind)).Text(write.name);
  WriteValue(out, write.value);
}

bool ReadOne(FieldReader& in, PrefWrite* write) {
  uint8_t kind = 0;
  if (!in.U8(&kind) || !in.Text(&write->name) || !ReadValue(in, &write->value)) return false;
  write->kind = PrefWriteKind(kind);
  return true;
}

// The player's word on a write: its result. When the link ends first the
// player may have run and saved the write before it went, and what is in
// force is what its file holds at its next start: the caller is told so
// (NS_ERROR_FILE_REPLACED_UNFLUSHED: the file may hold the change, so a
// change keeps what it wrote and the next one saves even when it changes
// nothing, which no mirror answers without its owner).
nsresult PlayersWord(const std::optional<std::string>& answer, const PrefWrite& write) {
  uint32_t rv = 0;
  if (answer && FieldReader(*answer).U32(&rv)) return nsresult(rv);
  std::fprintf(stderr,
               "vemto-host: the link ended before the player's word on the write of '%s': the "
               "player's file decides whether it is kept\n",
               Shown(write).c_str());
  return NS_ERROR_FILE_REPLACED_UNFLUSHED;
}

// Asks the player to put back the change `id` should it have run it, and
// waits for its word, however long its save takes: the player answers
// once the change is done, put back and saved again, and by then the
// states it put back are in the mirror. The writer holds
// its change until then, so that its caller is told "not kept" only once
// the player says so, and no later change of this process finds a value
// the player may still hold. A player that ends first leaves the outcome
// to its file (PlayersWord).
nsresult Withdraw(Channel& channel, AnswerTable& answers, uint32_t id, const PrefWrite& write) {
  const uint32_t withdrawal = answers.Begin();
  std::optional<std::string> answer;
  if (withdrawal &&
      channel.Send(MessageType::PrefWithdraw, FieldWriter().U32(id).U32(withdrawal).Fields()) ==
          Channel::SendResult::Sent)
    answer = answers.Wait(withdrawal);
  else if (withdrawal)
    answers.Wait(withdrawal, std::chrono::milliseconds(0));
  answers.Wait(id, std::chrono::milliseconds(0));  // answered before, or never
  const nsresult rv = PlayersWord(answer, write);
  if (!answer) return rv;
  if (NS_FAILED(rv)) {
    // Put back in the player, but its file may still hold the change.
    std::fprintf(stderr,
                 "vemto-host: the change of '%s' put back but not saved (0x%08x): the player "
                 "may start with it\n",
                 Shown(write).c_str(), unsigned(rv));
    return NS_ERROR_FILE_REPLACED_UNFLUSHED;
  }
  return NS_ERROR_PREFS_OWNER_GONE;  // put back and saved: not kept
}

// The player saved the change `id` in time and holds it, seen by nobody:
// it is in force there, and its states are in the mirror, once the player
// answers its commit, and that answer is the caller's. The player's wait
// for the word is bounded: a commit that comes after it finds the change
// put back (and is answered as a withdrawal is).
nsresult Commit(Channel& channel, AnswerTable& answers, uint32_t id, const PrefWrite& write) {
  const uint32_t commit = answers.Begin();
  std::optional<std::string> answer;
  if (commit && channel.Send(MessageType::PrefCommit, FieldWriter().U32(id).U32(commit).Fields()) ==
                    Channel::SendResult::Sent)
    answer = answers.Wait(commit);
  else if (commit)
    answers.Wait(commit, std::chrono::milliseconds(0));
  return PlayersWord(answer, write);
}

// The owner answers from its channel thread once a change is saved. A
// change not answered within `changeBound` is withdrawn, so that a save
// the disk holds up ends as not kept; every write still ends with the
// player's word (or the link's end), never with a guess by time.
nsresult ForwardWrite(Channel& channel, AnswerTable& answers, const PrefWrite& write,
                      std::chrono::milliseconds changeBound) {
  uint32_t id = answers.Begin();
  if (!id) return NS_ERROR_PREFS_OWNER_GONE;
  FieldWriter out;
  out.U32(id);
  WriteOne(out, write);
  if (write.kind == PrefWriteKind::Change) {
    out.U32(uint32_t(write.writes.size()));
    for (const PrefWrite& part : write.writes) WriteOne(out, part);
  }
  switch (channel.Send(MessageType::PrefWrite, out.Fields())) {
    case Channel::SendResult::Sent:
      break;
    case Channel::SendResult::TooLarge:
      answers.Wait(id, std::chrono::milliseconds(0));
      std::fprintf(stderr,
                   "vemto-host: preference write of '%s' refused: with its value it takes %zu "
                   "bytes, more than the %zu bytes of a message to the player\n",
                   Shown(write).c_str(), out.Fields().size() + 1, kMaxBody);
      return NS_ERROR_INVALID_ARG;
    case Channel::SendResult::Closed:
      // Never sent: the player never ran it.
      answers.Wait(id, std::chrono::milliseconds(0));
      return NS_ERROR_PREFS_OWNER_GONE;
  }
  if (!answers.Settled(id, changeBound)) {
    std::fprintf(stderr, "vemto-host: preference write of '%s' not answered within %lld ms\n",
                 Shown(write).c_str(), static_cast<long long>(changeBound.count()));
    // A change is withdrawn; any other write is the player's to answer.
    if (write.kind == PrefWriteKind::Change) return Withdraw(channel, answers, id, write);
  }
  const std::optional<std::string> answer = answers.Wait(id);
  const nsresult rv = PlayersWord(answer, write);
  // A change the player put back on a failure was never seen there.
  if (write.kind != PrefWriteKind::Change || !answer ||
      (NS_FAILED(rv) && rv != NS_ERROR_FILE_REPLACED_UNFLUSHED))
    return rv;
  return Commit(channel, answers, id, write);
}

void SendAnswer(Channel& channel, uint32_t id, nsresult rv) {
  // A channel closed meanwhile is the web-server process gone: its caller
  // was told the link ended.
  (void)channel.Send(MessageType::PrefAnswer, FieldWriter().U32(id).U32(uint32_t(rv)).Fields());
}

// On the change's own thread: runs it, answers "saved" (or its failure),
// holds it for the word, and answers the words that came.
void RunHeld(const std::shared_ptr<Channel>& channel, uint32_t id,
             const std::vector<PrefWrite>& writes) {
  bool decided = false;
  bool committed = false;  // the word was a commit
  bool inForce = false;
  const nsresult rv = prefs::RunHeldPrefChange(
      writes,
      [&](nsresult saved) {
        decided = true;
        SendAnswer(*channel, id, saved);
        std::unique_lock<std::mutex> hold(gHeld.lock);
        if (!gHeld.told.wait_for(hold, prefs::ChangeBound(),
                                 [] { return !gHeld.words.empty() || gHeld.linkEnded; }))
          std::fprintf(stderr,
                       "vemto-host: no word from the web-server process on its change of '%s' "
                       "within %lld ms: put back\n",
                       Shown(writes.empty() ? std::string() : writes.front().name).c_str(),
                       static_cast<long long>(prefs::ChangeBound().count()));
        committed = !gHeld.words.empty() && gHeld.words.front().first == Word::Commit;
        return committed;
      },
      &inForce);
  if (!decided) SendAnswer(*channel, id, rv);  // failed, put back, never seen
  // A commit that did not put it in force finds it put back, saved or not;
  // a withdrawal of one in force (which no writer asks) cannot take it back.
  // A commit whose save again failed put it back over the file a save
  // beside wrote without it: that failure, not kept.
  const nsresult commit = inForce || committed ? rv
                          : !decided           ? NS_ERROR_FILE_REPLACED_UNFLUSHED
                          : NS_SUCCEEDED(rv)   ? NS_ERROR_PREFS_OWNER_GONE
                                               : NS_ERROR_FILE_REPLACED_UNFLUSHED;
  const nsresult withdraw = inForce ? NS_ERROR_FILE_REPLACED_UNFLUSHED : decided ? rv : NS_OK;
  std::vector<std::pair<Word, uint32_t>> words;
  {
    std::lock_guard<std::mutex> hold(gHeld.lock);
    words.swap(gHeld.words);
    gHeld.id = 0;
    gHeld.endedId = id;
    gHeld.endedCommit = commit;
    gHeld.endedWithdraw = withdraw;
  }
  for (const auto& [word, answer] : words)
    SendAnswer(*channel, answer, word == Word::Commit ? commit : withdraw);
}

// On the channel's thread: a word on the change `id`, for the change's
// thread, or answered now when that change has ended (a withdrawal of one
// never run: nothing to put back).
bool TakeWord(Channel& channel, const Message& message, Word word) {
  FieldReader in(message.fields);
  uint32_t id = 0, answerId = 0;
  if (!in.U32(&id) || !in.U32(&answerId) || !in.AtEnd()) return false;
  nsresult now = word == Word::Commit ? NS_ERROR_FILE_REPLACED_UNFLUSHED : NS_OK;
  {
    std::lock_guard<std::mutex> hold(gHeld.lock);
    if (id != 0 && id == gHeld.id) {
      gHeld.words.emplace_back(word, answerId);
      gHeld.told.notify_all();
      return true;
    }
    if (id != 0 && id == gHeld.endedId)
      now = word == Word::Commit ? gHeld.endedCommit : gHeld.endedWithdraw;
  }
  SendAnswer(channel, answerId, now);
  return true;
}

// The change's thread of the last change, once it ended or is told to.
void JoinHeldChange(bool linkEnded) {
  std::thread runner;
  {
    std::lock_guard<std::mutex> hold(gHeld.lock);
    if (linkEnded) {
      gHeld.linkEnded = true;
      gHeld.told.notify_all();
    }
    runner.swap(gHeld.runner);
  }
  if (runner.joinable()) runner.join();
}

}  // namespace

void StartSharingPrefs(std::shared_ptr<Channel> channel) {
  {
    std::lock_guard<std::mutex> hold(gHeld.lock);
    gHeld.linkEnded = false;
    gHeld.endedId = 0;
  }
  // The states told while the listener is installed are the snapshot; the
  // other process takes both kinds alike, so a write racing with the end of
  // the snapshot may go as either.
  auto snapshotDone = std::make_shared<std::atomic<bool>>(false);
  prefs::SharePrefChanges([channel = std::move(channel), snapshotDone](const PrefState& state) {
    SendState(*channel, snapshotDone->load() ? MessageType::PrefChanged : MessageType::PrefSnapshot,
              state);
  });
  snapshotDone->store(true);
}

// A change held is put back first. The listener runs under the store's
// lock, which this takes: once it returns, no listener call is in flight.
void StopSharingPrefs() {
  JoinHeldChange(true);
  prefs::SharePrefChanges({});
}

void EndHeldPrefChange() {
  std::lock_guard<std::mutex> hold(gHeld.lock);
  gHeld.linkEnded = true;
  gHeld.told.notify_all();
}

bool RunPrefWrite(const std::shared_ptr<Channel>& channel, const Message& message) {
  FieldReader in(message.fields);
  uint32_t id = 0;
  PrefWrite write;
  if (!in.U32(&id) || !ReadOne(in, &write) ||
      uint8_t(write.kind) < uint8_t(PrefWriteKind::SetUser) ||
      uint8_t(write.kind) > uint8_t(PrefWriteKind::Change))
    return false;
  if (write.kind == PrefWriteKind::Change) {
    uint32_t count = 0;
    if (!in.U32(&count)) return false;
    for (uint32_t i = 0; i < count; ++i) {
      PrefWrite part;
      if (!ReadOne(in, &part) || !prefs::PartOfAChange(part.kind)) return false;
      write.writes.push_back(std::move(part));
    }
  }
  if (!in.AtEnd()) return false;
  if (write.kind == PrefWriteKind::Change) {
    // The writer waits for each change's last word before it sends the
    // next: the one before has ended, or ends as the link does.
    JoinHeldChange(false);
    nsresult notRun = NS_ERROR_PREFS_OWNER_GONE;
    {
      std::lock_guard<std::mutex> hold(gHeld.lock);
      if (!gHeld.linkEnded) {
        gHeld.id = id;
        gHeld.words.clear();
        try {
          gHeld.runner = std::thread(RunHeld, channel, id, std::move(write.writes));
          return true;
        } catch (const std::system_error&) {
          // No thread to run it on (the process's limit of threads): the
          // change is not run, and the writer is told so.
          notRun = NS_ERROR_RESOURCES_SPENT;
        }
      }
    }
    // Nobody is left to take it, or nothing to run it on: not run.
    SendAnswer(*channel, id, notRun);
    return true;
  }
  // The changes go out (under the store's lock) before the answer does.
  nsresult rv = prefs::ApplyPrefWrite(write);
  switch (
      channel->Send(MessageType::PrefAnswer, FieldWriter().U32(id).U32(uint32_t(rv)).Fields())) {
    case Channel::SendResult::Sent:
      return true;
    case Channel::SendResult::TooLarge:  // never: eight bytes
      return false;
    case Channel::SendResult::Closed:
      // The writer's process is gone, and its write failed there as the
      // link ended; the change stands here, as any change made by the owner.
      return true;
  }
  return true;
}

bool RunPrefWithdraw(Channel& channel, const Message& message) {
  return TakeWord(channel, message, Word::Withdraw);
}

bool RunPrefCommit(Channel& channel, const Message& message) {
  return TakeWord(channel, message, Word::Commit);
}

void StartMirroringPrefs(std::shared_ptr<Channel> channel, std::shared_ptr<AnswerTable> answers,
                         std::chrono::milliseconds changeBound) {
  // The forwarder holds the channel and the table: a write still inside
  // it when the link ends keeps them until it leaves.
  prefs::ForwardPrefWrites([channel = std::move(channel), answers = std::move(answers),
                            changeBound](const PrefWrite& write) {
    return ForwardWrite(*channel, *answers, write, changeBound);
  });
}

void StopMirroringPrefs() {
  prefs::ForwardPrefWrites([](const PrefWrite&) { return NS_ERROR_PREFS_OWNER_GONE; });
}

bool TakePrefState(std::string& parts, const Message& message) {
  if (message.fields.size() > kMaxPrefStateBytes - std::min(parts.size(), kMaxPrefStateBytes))
    return false;
  if (message.type == MessageType::PrefStatePart) {
    parts += message.fields;
    return true;
  }
  std::string whole;
  if (!parts.empty()) {
    whole.swap(parts);
    whole += message.fields;
  }
  FieldReader in(whole.empty() ? message.fields : whole);
  PrefState state;
  uint8_t locked = 0;
  if (!in.Text(&state.name) || !ReadValue(in, &state.defaultValue) ||
      !ReadValue(in, &state.userValue) || !in.U8(&locked) || locked > 1 || !in.AtEnd())
    return false;
  state.locked = locked == 1;
  prefs::ApplyPrefState(state);
  return true;
}

bool TakePrefAnswer(AnswerTable& answers, const Message& message) {
  FieldReader in(message.fields);
  uint32_t id = 0, rv = 0;
  if (!in.U32(&id) || !in.U32(&rv) || !in.AtEnd()) return false;
  answers.Answer(id, FieldWriter().U32(rv).Fields());  // a late answer is dropped
  return true;
}

}  // namespace vemto::ipc
