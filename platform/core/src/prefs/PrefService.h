// The preference service: the root branch of the one store plus loading,
// saving and branches. One instance per process, made at Startup.
#ifndef VEMTO_PREFSERVICE_H
#define VEMTO_PREFSERVICE_H

#include "nsIPrefService.h"
#include "prefs/PrefBranch.h"

namespace vemto::prefs {

class PrefService final : public PrefBranch, public nsIPrefService {
 public:
  NS_DECL_ISUPPORTS_INHERITED
  NS_DECL_NSIPREFSERVICE

  explicit PrefService(std::shared_ptr<PrefStore> store);

 private:
  ~PrefService() override = default;
};

// The running service (with a new reference), or nullptr outside
// Startup/Shutdown. Other contracts that stand for the same store use it.
already_AddRefed<PrefService> GetPrefService();

// Where nsIPrefService reads and writes user values when given no file.
std::string ProfilePrefsPath();

}  // namespace vemto::prefs

#endif
