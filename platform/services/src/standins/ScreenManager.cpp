// The host's screen manager, reduced to the one primary screen. Its
// rotation code is the first display output's "rotation" in the display
// stand-in's state (0 without one), read at every call like the adapters.
#include "nsIScreen.h"
#include "nsIScreenManager.h"
#include "nsISupportsImpl.h"
#include "standins/Availability.h"
#include "standins/StandInStore.h"
#include "vemto/BuiltinClasses.h"
#include "vemto/ModuleFactories.h"

namespace vemto::standin {
namespace {

class PrimaryScreen final : public nsIScreen {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_IMETHOD GetRotation(uint32_t* aRotation) override {
    if (!aRotation) return NS_ERROR_NULL_POINTER;
    *aRotation = ROTATION_0_DEG;
    std::optional<Json> document;
    nsresult rv = Load("display", &document);
    if (NS_FAILED(rv) || !document) return rv;
    Json adapters = ValueOr<Json>(*document, "adapters", Json::array());
    if (adapters.is_array() && !adapters.empty())
      *aRotation = ValueOr<uint32_t>(adapters[0], "rotation", ROTATION_0_DEG);
    return NS_OK;
  }

 private:
  ~PrimaryScreen() = default;
};
NS_IMPL_ISUPPORTS(PrimaryScreen, nsIScreen)

class ScreenManager final : public nsIScreenManager {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_IMETHOD GetPrimaryScreen(nsIScreen** aScreen) override {
    if (!aScreen) return NS_ERROR_NULL_POINTER;
    nsCOMPtr<nsIScreen> screen = new PrimaryScreen();
    screen.forget(aScreen);
    return NS_OK;
  }

 private:
  ~ScreenManager() = default;
};
NS_IMPL_ISUPPORTS(ScreenManager, nsIScreenManager)

constexpr nsCID kScreenManagerCID = NS_SCREENMANAGER_CID;

}  // namespace
}  // namespace vemto::standin

VEMTO_STANDIN_CLASS(vemto::standin::kScreenManagerCID, NS_SCREENMANAGER_CONTRACTID,
                    vemto::standin::ScreenManager);
