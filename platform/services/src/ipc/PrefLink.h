// The preferences of the two host processes over the channel. The player
// owns the store: it sends each user value and lock once when the link
// starts (PrefSnapshot), then the state of every name each write touches
// (PrefChanged), and runs the web-server process's writes (PrefWrite),
// answering each (PrefAnswer) after the changes it made. The web-server
// process applies what comes and sends its writes, waiting for the answer,
// so a caller reads its own write.
//
// A change of several writes (prefs::ChangeScope) travels as one write, a
// Change holding them all and its save, applied and saved whole by the
// player, which answers once saved but puts it in force (tells observers,
// its readers and the mirror) only on the writer's PrefCommit: a writer
// gives up waiting for the answer after a bound, and withdraws the change
// (PrefWithdraw), which the player then puts back and saves, never having
// shown it; the caller is told the change was not kept once the player
// says so. The link's end, or no word within the same bound, is a
// withdrawal to the player. A commit and a withdrawal are answered like a
// write.
//
// Sizes: a write travels in one message, so a write whose name and value
// do not fit in one (kMaxBody) is refused where it is made, in the
// web-server process, with NS_ERROR_INVALID_ARG and a line in the log. A
// state the owner holds (a value its own file or its own process set) goes
// whole whatever its length up to kMaxPrefStateBytes: one longer than a
// message goes in pieces (PrefStatePart), told in the log.
#ifndef VEMTO_IPC_PREFLINK_H
#define VEMTO_IPC_PREFLINK_H

#include <chrono>
#include <memory>
#include <string>

#include "ipc/AnswerTable.h"
#include "ipc/ChannelMessage.h"

namespace vemto::ipc {

class Channel;

// The longest state of one name (its name and both values) that crosses:
// two values read from files of the store's largest size, with room.
constexpr size_t kMaxPrefStateBytes = 64 << 20;

// The player's side: shares the store's changes on `channel`, starting with
// the snapshot. Stopped with StopSharingPrefs; after it returns the channel
// is no longer used.
void StartSharingPrefs(std::shared_ptr<Channel> channel);
void StopSharingPrefs();
// A PrefWrite from the other process: runs it and answers. A Change runs
// on a thread of its own, answers once saved, and is held for the word on
// it. False when the message does not parse.
bool RunPrefWrite(const std::shared_ptr<Channel>& channel, const Message& message);
// A PrefWithdraw: the change it names, held, is put back and saved, and
// the withdrawal answered (PrefAnswer of the number it names: that save's
// result, NS_OK when the change never ran or failed). False when the
// message does not parse.
bool RunPrefWithdraw(Channel& channel, const Message& message);
// A PrefCommit: the change it names, held, is put in force (its states go
// out first), and the commit answered with its save's result (one that
// must save again, and fails, is put back and answers that failure); one
// put back since (no word came in time) answers NS_ERROR_PREFS_OWNER_GONE
// when put back and saved, else NS_ERROR_FILE_REPLACED_UNFLUSHED.
bool RunPrefCommit(Channel& channel, const Message& message);
// The link ends: a change held is put back and saved (StopSharingPrefs
// waits for that; this only tells it, from the channel's thread).
void EndHeldPrefChange();

// The web-server process's side: its writes go over `channel`, answered
// through `answers`, each with the player's result however long that
// takes: a change not answered within `changeBound` is withdrawn, and
// answered NS_ERROR_PREFS_OWNER_GONE (not kept) once the player has put it
// back and saved. A write sent whose word the link's end cut off, or a
// change put back but not saved, fails with
// NS_ERROR_FILE_REPLACED_UNFLUSHED (the player's file may hold it, and
// decides at its next start); one that never went with
// NS_ERROR_PREFS_OWNER_GONE. StopMirroringPrefs
// ends that for good: the mirror never becomes an owner, so every later
// write fails with NS_ERROR_PREFS_OWNER_GONE.
// (The link's mirror waits prefs::ChangeBound().)
void StartMirroringPrefs(std::shared_ptr<Channel> channel, std::shared_ptr<AnswerTable> answers,
                         std::chrono::milliseconds changeBound);
void StopMirroringPrefs();
// A PrefStatePart, PrefSnapshot or PrefChanged from the owner: pieces are
// gathered in `parts` (kept by the caller from one message to the next)
// and the state is taken into the mirror whole. False when the message
// does not parse or the pieces pass kMaxPrefStateBytes.
bool TakePrefState(std::string& parts, const Message& message);
// A PrefAnswer: handed to its waiting writer.
bool TakePrefAnswer(AnswerTable& answers, const Message& message);

}  // namespace vemto::ipc

#endif
