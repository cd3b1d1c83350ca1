#include "ipc/PrefLink.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>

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

// The player's last Change, by its writer's id (0: none), which a
// withdrawal names.
std::atomic<uint32_t> gLastChangeId{0};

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
// waits for its word, however long its save takes: the player takes
// messages in order, so it answers once the change is done and put back,
// and by then the states it put back are in the mirror. The writer holds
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
  return PlayersWord(answers.Wait(id), write);
}

}  // namespace

void StartSharingPrefs(std::shared_ptr<Channel> channel) {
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

// The listener runs under the store's lock, which this takes: once it
// returns, no listener call is in flight.
void StopSharingPrefs() { prefs::SharePrefChanges({}); }

bool RunPrefWrite(Channel& channel, const Message& message) {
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
    gLastChangeId = id;
  }
  if (!in.AtEnd()) return false;
  // The changes go out (under the store's lock) before the answer does.
  nsresult rv = prefs::ApplyPrefWrite(write);
  switch (channel.Send(MessageType::PrefAnswer, FieldWriter().U32(id).U32(uint32_t(rv)).Fields())) {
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
  FieldReader in(message.fields);
  uint32_t id = 0, answerId = 0;
  if (!in.U32(&id) || !in.U32(&answerId) || !in.AtEnd()) return false;
  // Only the last change: the writer waits for each before the next.
  uint32_t last = id;
  nsresult rv = NS_OK;
  if (id != 0 && gLastChangeId.compare_exchange_strong(last, 0)) rv = prefs::WithdrawPrefChange();
  // The states put back went out (under the store's lock) before this.
  (void)channel.Send(MessageType::PrefAnswer,
                     FieldWriter().U32(answerId).U32(uint32_t(rv)).Fields());
  return true;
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
