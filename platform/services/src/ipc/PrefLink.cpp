#include "ipc/PrefLink.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>

#include "ipc/Channel.h"
#include "nsError.h"
#include "nsIPrefService.h"
#include "vemto/PrefSharing.h"

namespace vemto::ipc {

using prefs::PrefState;
using prefs::PrefValue;
using prefs::PrefWrite;
using prefs::PrefWriteKind;

namespace {

// The owner answers from its channel thread without waiting for anything;
// this bound only keeps a writer from hanging on an owner that hangs.
constexpr std::chrono::seconds kWriteBound{30};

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

}  // namespace

void StartSharingPrefs(Channel* channel) {
  // The states told while the listener is installed are the snapshot; the
  // other process takes both kinds alike, so a write racing with the end of
  // the snapshot may go as either.
  auto snapshotDone = std::make_shared<std::atomic<bool>>(false);
  prefs::SharePrefChanges([channel, snapshotDone](const PrefState& state) {
    channel->Send(snapshotDone->load() ? MessageType::PrefChanged : MessageType::PrefSnapshot,
                  StateFields(state));
  });
  snapshotDone->store(true);
}

void StopSharingPrefs() { prefs::SharePrefChanges({}); }

bool RunPrefWrite(Channel* channel, const Message& message) {
  FieldReader in(message.fields);
  uint32_t id = 0;
  uint8_t kind = 0;
  PrefWrite write;
  if (!in.U32(&id) || !in.U8(&kind) || !in.Text(&write.name) || !ReadValue(in, &write.value) ||
      !in.AtEnd() || kind < uint8_t(PrefWriteKind::SetUser) ||
      kind > uint8_t(PrefWriteKind::ResetAll))
    return false;
  write.kind = PrefWriteKind(kind);
  // The changes go out (under the store's lock) before the answer does.
  nsresult rv = prefs::ApplyPrefWrite(write);
  channel->Send(MessageType::PrefAnswer, FieldWriter().U32(id).U32(uint32_t(rv)).Fields());
  return true;
}

void StartMirroringPrefs(Channel* channel, AnswerTable* answers) {
  prefs::ForwardPrefWrites([channel, answers](const PrefWrite& write) -> nsresult {
    uint32_t id = answers->Begin();
    if (!id) return NS_ERROR_PREFS_OWNER_GONE;
    FieldWriter out;
    out.U32(id).U8(uint8_t(write.kind)).Text(write.name);
    WriteValue(out, write.value);
    if (!channel->Send(MessageType::PrefWrite, out.Fields())) {
      answers->Wait(id, std::chrono::milliseconds(0));
      return NS_ERROR_PREFS_OWNER_GONE;
    }
    std::optional<std::string> answer = answers->Wait(id, kWriteBound);
    uint32_t rv = 0;
    if (!answer || !FieldReader(*answer).U32(&rv)) {
      std::fprintf(stderr, "vemto-host: preference write of '%s' not answered\n",
                   write.name.c_str());
      return NS_ERROR_PREFS_OWNER_GONE;
    }
    return nsresult(rv);
  });
}

void StopMirroringPrefs() { prefs::ForwardPrefWrites({}); }

bool TakePrefState(const Message& message) {
  FieldReader in(message.fields);
  PrefState state;
  uint8_t locked = 0;
  if (!in.Text(&state.name) || !ReadValue(in, &state.defaultValue) ||
      !ReadValue(in, &state.userValue) || !in.U8(&locked) || locked > 1 || !in.AtEnd())
    return false;
  state.locked = locked == 1;
  prefs::ApplyPrefState(state);
  return true;
}

bool TakePrefAnswer(AnswerTable* answers, const Message& message) {
  FieldReader in(message.fields);
  uint32_t id = 0, rv = 0;
  if (!in.U32(&id) || !in.U32(&rv) || !in.AtEnd()) return false;
  answers->Answer(id, FieldWriter().U32(rv).Fields());  // a late answer is dropped
  return true;
}

}  // namespace vemto::ipc
