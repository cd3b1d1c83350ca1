// nsIPrefBranch over the store: names are relative to the branch's root,
// and a default branch reads and writes default values instead of user ones.
#ifndef VEMTO_PREFBRANCH_H
#define VEMTO_PREFBRANCH_H

#include <memory>
#include <string>

#include "nsIPrefBranch.h"
#include "prefs/PrefStore.h"

namespace vemto::prefs {

class PrefBranch : public nsIPrefBranch {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIPREFBRANCH

  PrefBranch(std::shared_ptr<PrefStore> store, std::string root, bool defaultValues);

  const std::shared_ptr<PrefStore>& Store() const { return mStore; }

 protected:
  virtual ~PrefBranch() = default;

 private:
  std::string FullName(const char* name) const { return mRoot + name; }
  Layer ValueLayer() const { return mDefaultValues ? Layer::Default : Layer::User; }
  template <class T>
  nsresult GetValue(const char* name, PrefType type, T* result);

  const std::shared_ptr<PrefStore> mStore;
  const std::string mRoot;
  const bool mDefaultValues;
};

}  // namespace vemto::prefs

#endif
