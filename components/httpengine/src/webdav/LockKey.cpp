#include "webdav/LockKey.h"

#include <climits>
#include <cstdlib>
#include <memory>
#include <string>

#include "webdav/StorageNativePath.h"

namespace vemto::httpengine {

namespace {

bool Resolve(const std::string& aPath, std::string& aResolved) {
  std::unique_ptr<char, decltype(&free)> resolved(realpath(aPath.c_str(), nullptr), &free);
  if (!resolved) return false;
  aResolved = resolved.get();
  return true;
}

// The path with its links resolved as far as the disk has it: the path, or
// its parent and the name the path adds. A path too long to resolve stays as
// the storage named it.
std::string Resolved(std::string aNative) {
  while (aNative.size() > 1 && aNative.back() == '/') aNative.pop_back();
  std::string resolved;
  if (Resolve(aNative, resolved)) return resolved;
  const size_t slash = aNative.rfind('/');
  if (slash == std::string::npos || slash == 0) return aNative;
  if (!Resolve(aNative.substr(0, slash), resolved)) return aNative;
  if (resolved.back() != '/') resolved += '/';
  return resolved + aNative.substr(slash + 1);
}

}  // namespace

nsString LockKey(nsIWebserverIOManager* aStorage, const nsAString& aPath,
                 nsIWebserverContext* aUser) {
  nsAutoCString native;
  if (!StorageNativePath(aStorage, aPath, aUser, native) || native.IsEmpty() ||
      native.First() != '/') {
    return nsString(aPath);
  }
  const std::string resolved = Resolved(std::string(native.get(), native.Length()));
  // Each byte of the name as one character: names that are not UTF-8 stay
  // apart.
  nsString key(u"/."_ns);
  for (const char c : resolved) key.Append(char16_t(static_cast<unsigned char>(c)));
  return key;
}

}  // namespace vemto::httpengine
