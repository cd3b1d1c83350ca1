// What a start met that may keep it from serving: the defaults files it
// could not read whole, and the reason, when one was given, that it cannot
// go on. The host reads the reason once its modules have started and then
// ends in order with a non-zero exit and a line saying why, rather than run
// with nothing to serve.
#ifndef VEMTO_STARTFAILURE_H
#define VEMTO_STARTFAILURE_H

#include <string>
#include <vector>

namespace vemto {

// The first reason given wins: the one the log ends with.
void FailStart(const std::string& why);
// Empty while nothing gave a reason.
std::string StartFailure();

// The defaults files (paths) of the last read of the defaults folder that
// were not taken whole: unreadable, empty, or read in part.
std::vector<std::string> DefaultsFilesNotReadWhole();

}  // namespace vemto

#endif
