/*
 * Gives the scheme handler its inner archive handler; when none can be had, Init returns that
 * error and leaves mInner unset.
 */
#include "handler/nsPptxProtocolHandler.h"

#include "Log4Sequence.h"
#include "archive/SharedArchiveHandler.h"
#include "nsString.h"

NS_IMPL_ISUPPORTS(nsPptxProtocolHandler, nsIProtocolHandler)

nsresult nsPptxProtocolHandler::Init() {
  nsCOMPtr<nsIArchiveProtocolHandler> archive;
  nsresult rv = vemto::presentation::GetArchiveHandler(getter_AddRefs(archive));
  NS_ENSURE_SUCCESS(rv, rv);
  mInner = archive;
  return NS_OK;
}
