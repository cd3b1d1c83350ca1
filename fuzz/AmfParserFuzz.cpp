// Outside bytes as an AMF request packet, read by the second-generation
// reader: it ends on every input, leaves the result untouched when it
// fails, and an accepted packet has version 0 or 3.
#include "FuzzEnvironment.h"
#include "module/nsAMFModule.h"
#include "nsCOMPtr.h"
#include "nsComponentManagerUtils.h"
#include "nsIAMFObject2.h"
#include "nsIAMFParser2.h"
#include "nsString.h"

namespace {

void EnsureAMFClasses() {
  static const bool registered = [] {
    EnsureComponentModel();
    return NS_SUCCEEDED(vemto::amf::kModule.loadProc()) &&
           NS_SUCCEEDED(vemto::core::RegisterModule(&vemto::amf::kModule));
  }();
  FuzzCheck(registered, "the AMF classes are registered");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  EnsureAMFClasses();
  if (size > 1 << 20) return 0;
  nsCOMPtr<nsIAMFParser2> parser = do_CreateInstance(NS_AMFPARSER2_CONTRACTID);
  FuzzCheck(parser != nullptr, "the reader can be made");
  nsIAMFObject2* packet = nullptr;
  const nsresult rv = parser->ParseFromString(
      nsDependentCString(reinterpret_cast<const char*>(data), uint32_t(size)), &packet);
  if (NS_FAILED(rv)) {
    FuzzCheck(packet == nullptr, "a failed parse leaves the result untouched");
    return 0;
  }
  FuzzCheck(packet != nullptr, "an accepted packet is handed out");
  uint16_t version = 7;
  packet->GetVersion(&version);
  FuzzCheck(version == 0 || version == 3, "an accepted packet has version 0 or 3");
  packet->Release();
  return 0;
}
