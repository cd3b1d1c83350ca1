// Reading the served files without ever waiting on what is not a file: a
// FIFO, a terminal or a socket under the served folder (or at the end of
// one of its links) would hold the server in `open` until some writer came.
#ifndef RADIOHUB_KERMIT_REGULARFILES_H
#define RADIOHUB_KERMIT_REGULARFILES_H

namespace vemto::radiohub::kermit {

// `aName` in the folder open as `aFolder` (or AT_FDCWD), links followed,
// opened for reading when it is a regular file: a descriptor in blocking
// mode, or -1 with errno set (EINVAL when it is no regular file). Nothing
// else is ever opened: the entry is looked at first, and what was opened
// is checked again, as the entry may change in between.
int OpenRegularFile(int aFolder, const char* aName);

}  // namespace vemto::radiohub::kermit

#endif
