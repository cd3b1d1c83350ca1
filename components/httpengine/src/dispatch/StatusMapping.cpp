#include "dispatch/StatusMapping.h"

#include "Log4Sequence.h"
#include "nsIHttpdMethodProvider.h"
#include "nsIHttpdResponse.h"
#include "parser/HeadResults.h"
#include "response/nsHttpdResponse.h"
#include "vemto/FailureCodes.h"

namespace vemto::httpengine {

namespace {

struct ResultStatus {
  nsresult result;
  uint16_t status;
};

constexpr ResultStatus kStatuses[] = {
    {NS_ERROR_FILE_DISK_FULL, 507},
    {NS_ERROR_FILE_TOO_BIG, 507},
    {NS_ERROR_FILE_NO_DEVICE_SPACE, 507},
    {NS_ERROR_FILE_IS_LOCKED, 423},
    // A storage that cannot be written (a disk turned read-only) fails the
    // change: the server's failure, not a refusal of the client.
    {NS_ERROR_FILE_READ_ONLY, 500},
    {NS_ERROR_FILE_ACCESS_DENIED, 403},
    {NS_ERROR_FILE_NOT_FOUND, 404},
    // Descriptors are spent for now: they come back as other answers end.
    {NS_ERROR_RESOURCES_SPENT, 503},
    {NS_ERROR_INVALID_ARG, 400},
    // A body that is not what its range, length or form declares.
    {NS_ERROR_HTTPD_BAD_REQUEST, 400},
    {NS_ERROR_HTTPD_PAYMENT_REQUIRED, 402},
    {NS_ERROR_NOT_IMPLEMENTED, 501},
    {NS_ERROR_HTTPD_BAD_GATEWAY, 502},
    {NS_ERROR_HTTPD_GATEWAY_TIMEOUT, 504},
    // The storage's answers to a change that the tree does not allow as it
    // stands: the client's conflict, not the server's failure.
    {NS_ERROR_FILE_ALREADY_EXISTS, 409},
    {NS_ERROR_FILE_DIR_NOT_EMPTY, 409},
    {NS_ERROR_FILE_NOT_DIRECTORY, 409},
    {NS_ERROR_FILE_DESTINATION_NOT_DIR, 409},
    // A name the file system cannot hold, or whose deletion marker it
    // cannot: refused before anything is changed.
    {NS_ERROR_FILE_NAME_TOO_LONG, 414},
};

}  // namespace

uint16_t StatusOfProviderResult(nsresult aResult, const nsACString& aMethod) {
  // A collection cannot be made where a name is taken.
  if (aResult == NS_ERROR_FILE_ALREADY_EXISTS && aMethod.EqualsLiteral("MKCOL")) return 405;
  return StatusOfProviderResult(aResult);
}

nsresult AnswerUnreadable(nsIHttpdMethodProviderData* aData, nsresult aWhy) {
  if (aWhy == NS_ERROR_FILE_ACCESS_DENIED) return aData->mResponse->SetStatus(403);
  if (aWhy != NS_ERROR_RESOURCES_SPENT) return aWhy;
  // Descriptors are spent: they come back as other answers end.
  nsresult rv = aData->mResponse->SetStatus(503);
  NS_ENSURE_SUCCESS(rv, rv);
  return aData->mResponse->SetHeader("Retry-After"_ns,
                                     nsLiteralCString(nsHttpdResponse::kShortageRetryAfterSeconds));
}

uint16_t StatusOfProviderResult(nsresult aResult) {
  for (const ResultStatus& row : kStatuses)
    if (row.result == aResult) return row.status;
  return 0;
}

}  // namespace vemto::httpengine
