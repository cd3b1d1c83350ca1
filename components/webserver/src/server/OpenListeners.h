// The listeners the server of this process has open, by the prefix of
// their preferences: what the remote preference rule counts as open in the
// running server. A listener enabled with a port may still have failed to
// open (its port held by another program, its settings refused), and a
// caller cannot be let in through it.
#ifndef NSWEBSERVER_OPENLISTENERS_H
#define NSWEBSERVER_OPENLISTENERS_H

#include <optional>
#include <string_view>

namespace vemto::webserver::open_listeners {

// A start of the server, once its listeners' openings are marked (below):
// nothing is open yet.
void ServerStarted();
// The server stopped: nothing is open, and there is no server to ask.
void ServerStopped();
void Opened(std::string_view name);
void Closed(std::string_view name);
// A change of the listener's preferences (or the server's start) has its
// opening, closing or reopening under way: until it settles, the listener
// counts as its preferences would open it, so that what a change is answered
// does not depend on how soon the listener reopens. A retry after a failed
// opening is not marked: the listener stays closed until it opens.
void Opening(std::string_view name);
// The opening marked above has ended, opened (Opened was told) or not.
void Settled(std::string_view name);

// Whether the listener is open; nothing while no server of this process
// runs or while its opening is under way (the preferences then say what
// would open).
std::optional<bool> IsOpen(std::string_view name);

}  // namespace vemto::webserver::open_listeners

#endif
