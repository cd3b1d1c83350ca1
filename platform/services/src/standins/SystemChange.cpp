// "@vemto/system/change;1": one change of several adapter writes, kept
// whole: the stand-ins hold the calling thread's writes back and put them
// in place at commit, each state file written once.
#include <memory>

#include "nsISupportsImpl.h"
#include "nsISystemChange.h"
#include "standins/Availability.h"
#include "standins/StandInStore.h"
#include "vemto/BuiltinClasses.h"
#include "vemto/ModuleFactories.h"

namespace vemto::standin {
namespace {

class SystemChange final : public nsISystemChange {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS

  NS_IMETHOD Begin() override {
    if (mStaged || StagedWrites::Active()) return NS_ERROR_UNEXPECTED;
    mStaged = std::make_unique<StagedWrites>();
    return NS_OK;
  }
  NS_IMETHOD Commit() override {
    if (!mStaged) return NS_ERROR_UNEXPECTED;
    nsresult rv = mStaged->Commit();
    mStaged.reset();
    return rv;
  }
  NS_IMETHOD Abandon() override {
    mStaged.reset();
    return NS_OK;
  }

 private:
  ~SystemChange() = default;
  // Made, committed and dropped on the thread of the change.
  std::unique_ptr<StagedWrites> mStaged;
};
NS_IMPL_ISUPPORTS(SystemChange, nsISystemChange)

constexpr nsCID kChangeCID = NS_SYSTEMCHANGE_CID;

}  // namespace
}  // namespace vemto::standin

VEMTO_STANDIN_CLASS(vemto::standin::kChangeCID, NS_SYSTEMCHANGE_CONTRACTID,
                    vemto::standin::SystemChange);
