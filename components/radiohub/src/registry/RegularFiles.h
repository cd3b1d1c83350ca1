// Reading the hub's files without ever waiting on what is not a file: a
// FIFO, a terminal or a socket where a device's file, a record or a served
// file should be (or at the end of a link to one) would hold the hub in
// `open` until some writer came, and with it every call that waits for the
// hub. Every file the hub reads is opened here.
#ifndef RADIOHUB_REGISTRY_REGULARFILES_H
#define RADIOHUB_REGISTRY_REGULARFILES_H

#include <cstddef>
#include <string>

#include "nscore.h"

namespace vemto::radiohub {

// `aName` in the folder open as `aFolder` (or AT_FDCWD), links followed,
// opened for reading when it is a regular file: a descriptor in blocking
// mode, or -1 with errno set (EINVAL when it is no regular file). Nothing
// else is ever opened: the entry is looked at first, and what was opened
// is checked again, as the entry may change in between.
int OpenRegularFile(int aFolder, const char* aName);

// The content of the regular file at the native path `aPath`, opened as
// above: NS_ERROR_FILE_NOT_FOUND when nothing is there,
// NS_ERROR_FILE_UNKNOWN_TYPE when it is no regular file,
// NS_ERROR_FILE_TOO_BIG when it holds more than `aLimit` bytes, else the
// failing call's error.
nsresult ReadRegularFile(const char* aPath, size_t aLimit, std::string* aText);

}  // namespace vemto::radiohub

#endif
