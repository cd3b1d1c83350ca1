// The link between the two host processes: the player and the web-server
// process it starts, joined by an inherited socketpair. Over it the
// preferences are mirrored (the player owns the store and its file), the
// inter-process observer service's topics cross, and proxies call the
// services of the web-server process. The channel is served on its own
// thread; calls and topics are run on the main thread.
#ifndef VEMTO_PROCESSLINK_H
#define VEMTO_PROCESSLINK_H

#include <chrono>
#include <functional>

namespace vemto::ipc {

enum class LinkRole { Player, WebServer };

// Joins this process to the other one over `fd` (a connected stream socket,
// taken over). The player shares its preferences first and then says it is
// ready; the web-server process mirrors them. `onGone` runs once, on the
// channel's thread, when the other process goes (not after Disconnect),
// once the calls waiting for it have failed; `onReady` runs once, on the
// channel's thread, when the other process says it is ready.
// False when the channel cannot start.
bool ConnectToOtherProcess(int fd, LinkRole role, std::function<void()> onGone,
                           std::function<void()> onReady = {});
// Tells the other process that this one has started ("ready"); false when
// it is gone (or there is no link).
[[nodiscard]] bool SendReady();
// Waits until the other process has said it is ready; false after
// `timeout`, or at once when it is gone.
bool WaitUntilOtherProcessReady(std::chrono::milliseconds timeout);
bool IsOtherProcessConnected();
// Asks the other process whether it still takes messages: it answers from
// its channel's thread, and `onAnswer` then runs once, on this process's
// channel thread. A later question's `onAnswer` replaces an earlier one's.
// Gone: the question could not go (no link, the other process gone, or it
// took nothing within the send bound). Held: within `sendWait` the
// question could not start, as another send held the channel or the other
// process took nothing (nothing went; the link stays), which its asker
// counts as no answer.
enum class Question { Asked, Gone, Held };
Question AskOtherProcessToAnswer(std::function<void()> onAnswer,
                                 std::chrono::milliseconds sendWait);
// Whether this process's channel thread has been free to read (busy with
// no message) for the last `span`: an answer of the other process can only
// wait unread while it is busy (the player runs the web-server process's
// preference writes there, their saves included). True without a link:
// nothing is held back then.
bool ChannelThreadFreeFor(std::chrono::milliseconds span);
// Ends the link, in one order whatever ends it (this process stopping, or
// the other gone): no call over it may start any more, the calls waiting
// for the other process fail at once (proxies NS_ERROR_NOT_AVAILABLE,
// preference writes NS_ERROR_FILE_REPLACED_UNFLUSHED: the player may have
// kept one sent; later ones NS_ERROR_PREFS_OWNER_GONE), and only then does the
// channel close; its objects go with the last call still holding them.
// Afterwards proxies fail, topics stay here, and the web-server process's
// preference writes keep failing (it never becomes the owner); the
// player's are local as always.
void DisconnectFromOtherProcess();

}  // namespace vemto::ipc

#endif
