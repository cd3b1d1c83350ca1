// The preferences of the two host processes over the channel. The player
// owns the store: it sends each user value and lock once when the link
// starts (PrefSnapshot), then the state of every name each write touches
// (PrefChanged), and runs the web-server process's writes (PrefWrite),
// answering each (PrefAnswer) after the changes it made. The web-server
// process applies what comes and sends its writes, waiting for the answer,
// so a caller reads its own write.
#ifndef VEMTO_IPC_PREFLINK_H
#define VEMTO_IPC_PREFLINK_H

#include "ipc/AnswerTable.h"
#include "ipc/ChannelMessage.h"

namespace vemto::ipc {

class Channel;

// The player's side: shares the store's changes on `channel`, starting with
// the snapshot. Stopped with StopSharingPrefs.
void StartSharingPrefs(Channel* channel);
void StopSharingPrefs();
// A PrefWrite from the other process: runs it and answers. False when the
// message does not parse.
bool RunPrefWrite(Channel* channel, const Message& message);

// The web-server process's side: its writes go over `channel`, answered
// through `answers`. Stopped with StopMirroringPrefs.
void StartMirroringPrefs(Channel* channel, AnswerTable* answers);
void StopMirroringPrefs();
// A PrefSnapshot or PrefChanged from the owner: taken into the mirror.
bool TakePrefState(const Message& message);
// A PrefAnswer: handed to its waiting writer.
bool TakePrefAnswer(AnswerTable* answers, const Message& message);

}  // namespace vemto::ipc

#endif
