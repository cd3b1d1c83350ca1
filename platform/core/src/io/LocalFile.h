// The local file object: an absolute path and the POSIX operations on it.
#ifndef VEMTO_LOCALFILE_H
#define VEMTO_LOCALFILE_H

#include <sys/types.h>

#include <string>

#include "nsILocalFile.h"
#include "nsString.h"

namespace vemto::core {

class nsLocalFile final : public nsILocalFile {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIFILE

  nsLocalFile() = default;
  explicit nsLocalFile(std::string path) : mPath(std::move(path)) {}

  // Sets the path after checking it is absolute, without its trailing and
  // doubled separators.
  nsresult SetPath(const std::string& path);
  const std::string& Path() const { return mPath; }

 private:
  ~nsLocalFile() = default;
  nsresult Ready() const { return mPath.empty() ? NS_ERROR_NOT_INITIALIZED : NS_OK; }
  nsresult CopyInternal(nsIFile* newParentDir, const std::string& newName);
  nsresult MoveInternal(nsIFile* newParentDir, const std::string& newName);

  std::string mPath;  // empty until initialised; never ends with "/" unless it is "/"
};

// Operations on trees of files, shared by copy, move and remove.
nsresult CopyTree(const std::string& from, const std::string& to);
nsresult RemoveTree(const std::string& path, bool recursive);
// Creates a directory and its missing parents.
nsresult MakeDirectories(const std::string& path, mode_t mode);

// While set, MoveTo copies and removes as it does across file systems
// (a test seam: see vemto/LocalFileTesting.h).
void SetMoveAlwaysCopies(bool copy);

}  // namespace vemto::core

#endif
