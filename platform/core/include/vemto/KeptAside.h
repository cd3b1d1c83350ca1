// Keeping a file that could not be read out of the way of the next write of
// its name: a start that ran on defaults because the read failed must not
// let its first save put those defaults over the only copy of the settings.
#ifndef VEMTO_KEPTASIDE_H
#define VEMTO_KEPTASIDE_H

#include <string>

namespace vemto {

// Gives the bytes of `path` a second name of their own beside it,
// "<name>.unread-<UTC time>" (with a number when that is taken), and answers
// that name; empty when neither a second link nor a rename could be made,
// with errno saying why.
// `path` itself stays where it is when a link can be made, so that a later
// start that can read it takes it as it was.
std::string KeepUnreadFileAside(const std::string& path);

}  // namespace vemto

#endif
