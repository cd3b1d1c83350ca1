// The engine's operations on files and on the serial line, confined to the
// session's root: names with a ".." component, of a partial copy (below) or
// too long for a path are refused as missing files.
#ifndef RADIOHUB_KERMIT_FILEOPERATIONS_H
#define RADIOHUB_KERMIT_FILEOPERATIONS_H

#include "kermit/KermitEngine.h"

namespace vemto::radiohub::kermit {

inline constexpr int kPathSize = 256;
// A received file is written into "." + its name + kPartialTail + six
// letters or digits beside its target. No device may name such a file, so
// every file of that form is one the server left.
inline constexpr char kPartialTail[] = ".partial-";

// Root + name into `aOut` (kPathSize bytes); false, with an empty path,
// when the name leaves the root or the path is too long.
bool JoinPath(const char* aRoot, const char* aName, char* aOut);

int OpenFile(KermitSession* aSession, const char* aName, int aMode, long aSize);
long FileInfo(KermitSession* aSession, const char* aName, char* aDate, int aDateSize,
              int16_t* aBinary);
int ReadFileByte(KermitSession* aSession);
int WriteFileData(KermitSession* aSession, const unsigned char* aBytes, int aLength);
int CloseFile(KermitSession* aSession, int aCode, int aMode);
int CheckFile(KermitSession* aSession, const char* aName);
int ListDirectory(KermitSession* aSession, const char* aDirectory, char* aOut, int aOutSize,
                  int aCodedBudget);
// Forgets the files of an earlier session (FT_init).
void ResetFileAccess();
// Whether a name is that of a received file's partial copy, which a kill
// in the middle of a transfer may leave; such files are never listed.
bool IsPartialName(const char* aName);
// Removes the partial copies under `aFolder`, at any depth, never through a
// link (FT_init). A folder it cannot open or read is logged on "radioHub"
// (where and why) and passed over; the rest is swept.
void RemovePartialFiles(const char* aFolder);

int ReadLinePacket(KermitSession* aSession);
int WriteLinePacket(KermitSession* aSession, const unsigned char* aBytes, int aLength);
// Forgets what an earlier session read from the line (FT_init).
void ResetLine();

}  // namespace vemto::radiohub::kermit

#endif
