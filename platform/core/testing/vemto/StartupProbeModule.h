// For the test-only modules of host tests: an observer that the host makes
// at "profile-after-change", which runs a module's checks and writes their
// lines to the file an environment variable names (nothing when it is
// unset), and the module tables that register it.
//
//   constexpr char kRecordVariable[] = "VEMTO_THING_PROBE_RECORD";
//   using Probe = vemto::test::StartupProbe<kRecordVariable, Checks>;
//   using ProbeModule = vemto::test::StartupProbeModule<kProbeCID, kProbeContractID,
//                                                       kEntry, Probe>;
//   NSMODULE_DEFN(thingprobe) = &ProbeModule::kModule;
#ifndef VEMTO_STARTUPPROBEMODULE_H
#define VEMTO_STARTUPPROBEMODULE_H

#include <cstdio>
#include <cstdlib>
#include <string>

#include "mozilla/Module.h"
#include "nsIObserver.h"
#include "vemto/InlineISupports.h"
#include "vemto/ModuleClasses.h"
#include "vemto/ModuleFactories.h"

namespace vemto::test {

template <const char* kRecordVariable, std::string (*kChecks)()>
class StartupProbe final : public nsIObserver {
  NS_DECL_THREADSAFE_ISUPPORTS_INLINE(StartupProbe, nsIObserver)

 public:
  StartupProbe() {
    const char* path = getenv(kRecordVariable);
    if (!path) return;
    std::string lines = kChecks();
    if (FILE* file = fopen(path, "w")) {
      fputs(lines.c_str(), file);
      fclose(file);
    }
  }

  NS_IMETHOD Observe(nsISupports*, const char*, const char16_t*) override { return NS_OK; }

 private:
  ~StartupProbe() = default;
};

template <const nsCID& kCID, const char* kContractID, const char* kEntry, class Probe>
struct StartupProbeModule {
  static constexpr ClassRow kRows[] = {{kCID, kContractID, MakeEachTime<Probe>}};
  using Classes = ModuleClasses<kRows>;
  static inline const mozilla::Module::CategoryEntry kCategories[] = {
      {"profile-after-change", kEntry, kContractID},
      {nullptr, nullptr, nullptr},
  };
  static inline const mozilla::Module kModule = {
      mozilla::Module::kVersion,
      Classes::kClasses,
      Classes::kContracts,
      kCategories,
      nullptr,
      nullptr,
      nullptr,
  };
};

}  // namespace vemto::test

#endif
