// The Kermit server the file-transfer state runs on a device's transfer
// directory: FT_init opens a session on a root and the serial line, FT_run
// serves one request (GET, SEND or DIR), FT_deinit closes the session.
// FT_getFileCrc gives the 32-bit CRC that is a file's etag. Plain functions
// over one static session; results are the system's error numbers.
#ifndef RADIOHUB_KERMIT_FILETRANSFER_H
#define RADIOHUB_KERMIT_FILETRANSFER_H

#include <cstdint>
#include <cstdio>

namespace vemto::radiohub {

// What FT_run recognised.
enum FileTransferKind : uint32_t {
  kTransferGet = 0,   // the device fetched a file
  kTransferSend = 1,  // the device sent a file
  kTransferDir = 2,   // the device fetched the listing (the name is the listing)
  kTransferEnd = 3,   // the module printed "CMD\r\n": the data connection is over
  kTransferNone = 4,  // nothing recognised
};

// Mode 0 serves a client, the only mode FT_run works in. `aLine` is the
// address of the caller's line descriptor, read at every use. 13 when a
// session is open, 22 for a null argument or a root longer than 200
// characters, 5 when the set-up failed (the session then counts as open).
int FT_init(uint32_t aMode, const char* aRoot, int* aLine);

// Serves one request: 0 done (or the end of the data connection, kind 3),
// 62 timed out (the device got the error "dido to"), 5 a protocol, line or
// file failure, 13 no session in mode 0, 22 a null argument. The name
// stays valid until the next FT_run or FT_init.
int FT_run(uint32_t* aKind, const char** aName, uint32_t* aResends);

// 13 when no session is open, else 0.
int FT_deinit();

// The CRC of `aLength` bytes of `aFile` from `aOffset` (0: to the end):
// 0 with `*aCrc`; 2 no file, an empty one, or no size; 22 a length beyond
// the size, an offset at or past the end or not a multiple of 4; 1 the seek
// failed; 5 fewer bytes read than expected.
int FT_getFileCrc(FILE* aFile, uint32_t aOffset, uint32_t aLength, uint32_t* aCrc);

}  // namespace vemto::radiohub

#endif
