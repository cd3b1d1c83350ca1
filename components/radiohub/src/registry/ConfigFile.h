// Reading and writing the registry's JSON files (".config", "appli.cfg").
#ifndef RADIOHUB_REGISTRY_CONFIGFILE_H
#define RADIOHUB_REGISTRY_CONFIGFILE_H

#include "nsIFile.h"
#include "nsIVariant.h"
#include "nsIWritablePropertyBag2.h"
#include "nsString.h"

namespace vemto::radiohub {

// The object a JSON file holds: `aVariant` and its bag, both null when the
// file is empty, is not JSON or holds no object. Failures are those of
// opening or reading the file (ReadRegularFile): what is no regular file,
// a FIFO say, is refused at once, never waited on.
nsresult ReadJsonObject(nsIFile* aFile, nsIVariant** aVariant, nsIWritablePropertyBag2** aBag);

// A new empty object: a bag held by a variant, as ReadJsonObject gives.
nsresult NewJsonObject(nsIVariant** aVariant, nsIWritablePropertyBag2** aBag);

// Replaces the file's content with `aText` so that a reader finds either
// the old or the new content whole, also after a crash: a temporary file
// beside it is written, flushed and renamed over it, then the directory is
// flushed. The file gets the hub's mode.
nsresult WriteFileAtomically(nsIFile* aFile, const nsACString& aText);

// Removes the temporary file that a write of `aFile` cut short by a kill
// left beside it; `aFile` itself is whole, old or new, and stays. None
// there is no error.
nsresult RemoveUnfinishedWrite(nsIFile* aFile);

// The write-back of a JSON file: the value's JSON text, written as above.
nsresult WriteJsonObject(nsIFile* aFile, nsIVariant* aValue);

namespace testing {
// Called between the flush of the temporary file and the rename; a
// failure it answers is the write's answer. Null: none.
using BeforeRenameHook = nsresult (*)();
void SetBeforeRenameHook(BeforeRenameHook aHook);
}  // namespace testing

}  // namespace vemto::radiohub

#endif
