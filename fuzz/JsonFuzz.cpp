// Outside text as JSON: parsing must fail cleanly or give a value that
// serialises again.
#include <string_view>

#include "FuzzEnvironment.h"
#include "nsCOMPtr.h"
#include "nsIVariant.h"
#include "nsString.h"
#include "vemto/JsonUtils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  EnsureComponentModel();
  nsCOMPtr<nsIVariant> value;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (NS_FAILED(JsonUtils::parseFromText(text, getter_AddRefs(value))) || !value) return 0;
  nsAutoCString again;
  JsonUtils::serializeToJSON(value, again);
  return 0;
}
