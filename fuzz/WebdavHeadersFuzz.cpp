// Outside bytes as the value of a header that steers a WebDAV method or
// logs a user in, the first byte picking which: Depth (as COPY/MOVE and as
// PROPFIND read it), Overwrite, Lock-Token, or Basic credentials. Every
// reader ends, and what it hands back lies within what it was given.
#include <cstdint>
#include <string_view>

#include "FuzzEnvironment.h"
#include "auth/BasicCredentials.h"
#include "nsString.h"
#include "webdav/WebdavHeaderValues.h"

namespace ht = vemto::httpengine;

namespace {

void FuzzDepths(std::string_view text) {
  ht::TransferDepth transfer = ht::TransferDepth::Zero;
  ht::PropfindDepth propfind;
  const bool forTransfer = ht::ParseTransferDepth(text, transfer);
  const bool forPropfind = ht::ParsePropfindDepth(text, propfind);
  // What COPY and MOVE accept, PROPFIND reads the same way.
  if (forTransfer && transfer == ht::TransferDepth::Zero)
    FuzzCheck(forPropfind && !propfind.infinite && propfind.levels == 0, "depth 0 is 0 for both");
  if (forTransfer && transfer == ht::TransferDepth::One)
    FuzzCheck(forPropfind && !propfind.infinite && propfind.levels == 1, "depth 1 is 1 for both");
}

void FuzzLockToken(std::string_view text) {
  std::string_view token;
  if (!ht::ParseLockToken(text, token)) return;
  FuzzCheck(!token.empty() && token.data() > text.data() &&
                token.data() + token.size() < text.data() + text.size(),
            "a token lies inside its brackets");
  FuzzCheck(token.find_first_of("<>") == std::string_view::npos, "a token holds no bracket");
}

void FuzzBasic(std::string_view text) {
  nsAutoCString credentials;
  if (ht::ReadBasicCredentials(nsDependentCSubstring(text.data(), uint32_t(text.size())),
                               credentials))
    FuzzCheck(credentials.Length() * 4 <= text.size() * 3 + 3, "decoding never grows the text");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  EnsureComponentModel();
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 4) {
    case 0:
      return FuzzDepths(text), 0;
    case 1: {
      const ht::Overwrite wish = ht::ReadOverwrite(text);
      FuzzCheck((wish == ht::Overwrite::Unset) == text.empty(), "only a missing value is unset");
      return 0;
    }
    case 2:
      return FuzzLockToken(text), 0;
    default:
      return FuzzBasic(text), 0;
  }
}
