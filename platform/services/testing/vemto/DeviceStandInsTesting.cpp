#include "vemto/DeviceStandInsTesting.h"

#include "TestSeams.h"
#include "standins/StandInStore.h"

namespace vemto {

void SetClassUnavailable(const nsCID& cid, bool unavailable) {
  services::MarkClassUnavailable(cid, unavailable);
}

std::string DeviceStandInFile(const std::string& kind) { return standin::StateFile(kind); }

}  // namespace vemto
