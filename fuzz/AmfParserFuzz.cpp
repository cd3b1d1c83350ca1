// Outside bytes as an AMF request packet, read by both readers: each ends on
// every input and leaves the result untouched when it fails; a packet the
// second-generation reader accepts has version 0 or 3.
#include "FuzzEnvironment.h"
#include "module/nsAMFModule.h"
#include "nsCOMPtr.h"
#include "nsComponentManagerUtils.h"
#include "nsIAMFObject.h"
#include "nsIAMFObject2.h"
#include "nsIAMFParser.h"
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

void ReadSecondGeneration(const nsACString& input) {
  nsCOMPtr<nsIAMFParser2> parser = do_CreateInstance(NS_AMFPARSER2_CONTRACTID);
  FuzzCheck(parser != nullptr, "the reader can be made");
  nsIAMFObject2* packet = nullptr;
  if (NS_FAILED(parser->ParseFromString(input, &packet))) {
    FuzzCheck(packet == nullptr, "a failed parse leaves the result untouched");
    return;
  }
  FuzzCheck(packet != nullptr, "an accepted packet is handed out");
  uint16_t version = 7;
  packet->GetVersion(&version);
  FuzzCheck(version == 0 || version == 3, "an accepted packet has version 0 or 3");
  packet->Release();
}

// The first-generation reader, which takes any version.
void ReadFirstGeneration(const nsACString& input) {
  nsCOMPtr<nsIAMFParser> parser = do_CreateInstance(NS_AMFPARSER_CONTRACTID);
  FuzzCheck(parser != nullptr, "the first-generation reader can be made");
  nsIAMFObject* packet = nullptr;
  if (NS_FAILED(parser->ParseFromString(input, &packet))) {
    FuzzCheck(packet == nullptr, "a failed parse leaves the result untouched");
    return;
  }
  FuzzCheck(packet != nullptr, "an accepted packet is handed out");
  packet->Release();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  EnsureAMFClasses();
  if (size > 1 << 20) return 0;
  const nsDependentCSubstring input(reinterpret_cast<const char*>(data), uint32_t(size));
  ReadSecondGeneration(input);
  ReadFirstGeneration(input);
  return 0;
}
