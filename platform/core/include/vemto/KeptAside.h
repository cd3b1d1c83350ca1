// Keeping a file that could not be read out of the way of the next write of
// its name: a start that ran on defaults because the read failed must not
// let its first save put those defaults over the only copy of the settings.
#ifndef VEMTO_KEPTASIDE_H
#define VEMTO_KEPTASIDE_H

#include <cstddef>
#include <string>

namespace vemto {

// Gives the bytes of `path` a second name of their own beside it,
// "<name>.unread-<n>-<UTC time>", n one past the highest of the copies
// there, and answers that name; empty when neither a second link nor a
// rename could be made, or when n would pass the largest a copy's name
// holds (EOVERFLOW), with errno saying why. Keepings in one folder, by
// any process, take their turns.
// `path` itself stays where it is when a link can be made, so that a later
// start that can read it takes it as it was.
// A link to a regular file keeps that file's bytes beside it, under its own
// name (saves write through the link, see ReplacedFile); where they are
// moved, an empty file takes their place, so that the link still leads to one.
// Copies of one file are bounded: beside the one just made, the oldest and
// the newest are kept, kKeptCopies in all, in the order of their numbers,
// not of their times (a device's clock may go back at each power cut);
// copies named by time alone, as before the numbers, come first. Folders
// and names of any other form are left alone.
std::string KeepUnreadFileAside(const std::string& path);

constexpr size_t kKeptCopies = 3;

}  // namespace vemto

#endif
