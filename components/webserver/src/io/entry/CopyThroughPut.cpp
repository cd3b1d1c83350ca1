/*
 * Copies one entry into another by handing the source's input stream to the destination's Put and
 * comparing the count it reports with the size asked for.
 */
#include "io/entry/CopyThroughPut.h"

#include "Log4Sequence.h"
#include "nsIInputStream.h"

namespace vemto::webserver {

nsresult CopyThroughPut(nsIWebserverIOEntry* source, nsIWebserverIOEntry* destination) {
  NS_ENSURE_ARG_POINTER(destination);
  uint64_t size = 0;
  nsresult rv = source->GetSize(&size);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIInputStream> input;
  rv = source->GetInput(getter_AddRefs(input));
  NS_ENSURE_SUCCESS(rv, rv);
  uint64_t written = 0;
  rv = destination->Put(input, 0, size, &written);
  NS_ENSURE_SUCCESS(rv, rv);
  // A short write is only reported; nothing here undoes it.
  return written == size ? NS_OK : NS_ERROR_FAILURE;
}

}  // namespace vemto::webserver
