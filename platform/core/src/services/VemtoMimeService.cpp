// "@vemto/mimeservice;1": the platform's MIME service answers from the same
// table as the host's.
#include "services/MimeService.h"
#include "vemto/BuiltinClasses.h"

namespace {

constexpr nsCID kVemtoMimeServiceCID = {
    0x75424321, 0xe358, 0x4e83, {0x8c, 0x0e, 0xb6, 0xb4, 0x5f, 0x9c, 0x78, 0x0c}};

}  // namespace

VEMTO_BUILTIN_CLASS(kVemtoMimeServiceCID, "@vemto/mimeservice;1", vemto::mime::CreateMimeService);
