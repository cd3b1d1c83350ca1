// The component's one archive protocol handler: the "pptx:" scheme handler
// serves what the presentation handler registers, so both must hold the
// same instance.
#ifndef PRESENTATION_ARCHIVE_SHAREDARCHIVEHANDLER_H
#define PRESENTATION_ARCHIVE_SHAREDARCHIVEHANDLER_H

#include "nsIArchiveProtocolHandler.h"

namespace vemto::presentation {

// Made by class ID on the first successful call and kept until
// ReleaseArchiveHandler; a failure is returned and the next call tries again.
nsresult GetArchiveHandler(nsIArchiveProtocolHandler** aHandler);
// The module's unload step.
void ReleaseArchiveHandler();

}  // namespace vemto::presentation

#endif
