/*
 * Looks the capture adapter up once, in the constructor, and forwards calls to it for the life of
 * the object. When none was found, GetIsPresent still succeeds and answers false, while the other
 * methods answer NS_ERROR_DEVICE_ABSENT. Output pointers are cleared before that test, so a
 * failing call leaves null and, for lists, a count of 0. Both input lists pass through CopyInputs,
 * which takes over the adapter's array and gives the caller a separate one.
 */
#include "avcapture/uiAVCaptureAdapter.h"

#include <cstdlib>
#include <memory>

#include "Log4Sequence.h"
#include "common/FirstAdapter.h"
#include "common/SettingsLogger.h"
#include "common/TextList.h"
#include "nsIClassInfo.h"
#include "nsISystemCaptureDevice.h"
#include "nsMemory.h"
#include "nsString.h"
#include "vemto/ClassInfo.h"
#include "vemto/FailureCodes.h"

using vemto::devicesettings::NumberList;

namespace {

// Runs in the constructor's initialiser list; the logger it is given belongs to a base class and
// is therefore already built.
nsCOMPtr<nsISystemAdapterAVCapture> FindCapture(nsILog4Logger* aLogger) {
  nsCOMPtr<nsISupports> adapter = vemto::devicesettings::FindFirstAdapter(
      NS_GET_IID(nsISystemAdapterAVCapture), aLogger,
      {"No AVCapture Adapter found", "Query first AVCapture Adapter failed"});
  // The lookup returns a plain nsISupports, so the typed interface is queried here; a null adapter
  // goes through do_QueryInterface as null.
  return do_QueryInterface(adapter);
}

// A copy of the adapter's input list for the caller; the adapter's own
// array is freed in every case. Count 0 and a null array on failure.
nsresult CopyInputs(nsresult aRead, uint32_t aLength, uint32_t* aAdapterInputs, uint32_t* aCount,
                    uint32_t** aInputs, nsILog4Logger* aLogger) {
  // Taken over before the first return, so that each exit below frees the array; a null pointer is
  // not passed to NS_Free.
  std::unique_ptr<uint32_t, decltype(&NS_Free)> owned(aAdapterInputs, &NS_Free);
  *aCount = 0;
  *aInputs = nullptr;
  // A null array is an error only with a non-zero length: length 0 with null is an empty list and
  // succeeds.
  if (NS_FAILED(aRead) || (aLength > 0 && !aAdapterInputs)) {
    // Both lists say this, as they always have.
    LOG4_ERROR(aLogger, "Query audio input list failed");
    return NS_ERROR_FAILURE;
  }
  if (aLength == 0) return NS_OK;
  NumberList<uint32_t> copy(aLength);
  if (!copy.values) return NS_ERROR_OUT_OF_MEMORY;
  // The outputs are set only once the copy is filled, so a failed allocation leaves them at 0 and
  // null.
  for (uint32_t i = 0; i < aLength; ++i) copy.values[i] = aAdapterInputs[i];
  *aInputs = copy.Release();
  *aCount = aLength;
  return NS_OK;
}

}  // namespace

NS_IMPL_CLASSINFO(uiAVCaptureAdapter, nullptr, vemto::devicesettings::kClassInfoFlags,
                  NS_UIAVCAPTUREADAPTER_CID, uiIAVCaptureAdapter)
NS_IMPL_ISUPPORTS_CI(uiAVCaptureAdapter, uiIAVCaptureAdapter)

uiAVCaptureAdapter::uiAVCaptureAdapter() : mAdapter(FindCapture(mLogger)) {}

NS_IMETHODIMP uiAVCaptureAdapter::GetIsPresent(bool* aPresent) {
  *aPresent = mAdapter != nullptr;
  return NS_OK;
}

NS_IMETHODIMP uiAVCaptureAdapter::GetDeviceName(char** aName) {
  *aName = nullptr;
  if (!mAdapter) return NS_ERROR_DEVICE_ABSENT;
  nsCOMPtr<nsISystemCaptureDevice> device;
  if (NS_FAILED(mAdapter->GetDevice(getter_AddRefs(device))) || !device) {
    LOG4_ERROR(mLogger, "Query adapter device failed");
    return NS_ERROR_FAILURE;
  }
  nsAutoString name;
  if (NS_FAILED(device->GetName(name))) {
    LOG4_ERROR(mLogger, "Get device Id failed");
    return NS_ERROR_FAILURE;
  }
  *aName = NS_strdup(NS_ConvertUTF16toUTF8(name).get());
  return *aName ? NS_OK : NS_ERROR_OUT_OF_MEMORY;
}

// The numbering crosses over: CaptureOperation1 and 2 call the adapter's Operation3 and 4,
// CaptureOperation3 and 4 its Operation1 and 2. The casts keep the bits, so 4294967295 arrives as
// -1.
NS_IMETHODIMP uiAVCaptureAdapter::CaptureOperation1(uint32_t a, uint32_t b, uint32_t c) {
  if (!mAdapter) return NS_ERROR_DEVICE_ABSENT;
  return mAdapter->Operation3(int32_t(a), int32_t(b), int32_t(c));
}

NS_IMETHODIMP uiAVCaptureAdapter::CaptureOperation2(uint32_t a, uint32_t b, uint32_t c) {
  if (!mAdapter) return NS_ERROR_DEVICE_ABSENT;
  return mAdapter->Operation4(int32_t(a), int32_t(b), int32_t(c));
}

NS_IMETHODIMP uiAVCaptureAdapter::CaptureOperation3(uint32_t a, uint32_t b, uint32_t c) {
  if (!mAdapter) return NS_ERROR_DEVICE_ABSENT;
  return mAdapter->Operation1(int32_t(a), int32_t(b), int32_t(c));
}

NS_IMETHODIMP uiAVCaptureAdapter::CaptureOperation4(uint32_t a, uint32_t b, uint32_t c) {
  if (!mAdapter) return NS_ERROR_DEVICE_ABSENT;
  return mAdapter->Operation2(int32_t(a), int32_t(b), int32_t(c));
}

NS_IMETHODIMP uiAVCaptureAdapter::GetAvailableAudioInputs(uint32_t* aCount, uint32_t** aInputs) {
  *aCount = 0;
  *aInputs = nullptr;
  if (!mAdapter) return NS_ERROR_DEVICE_ABSENT;
  uint32_t length = 0;
  uint32_t* inputs = nullptr;
  // The result is handed on unchecked, because CopyInputs must also free an array that came with a
  // failure.
  nsresult rv = mAdapter->GetAudioInputs(&length, &inputs);
  return CopyInputs(rv, length, inputs, aCount, aInputs, mLogger);
}

NS_IMETHODIMP uiAVCaptureAdapter::GetAvailableVideoInputs(uint32_t* aCount, uint32_t** aInputs) {
  *aCount = 0;
  *aInputs = nullptr;
  if (!mAdapter) return NS_ERROR_DEVICE_ABSENT;
  uint32_t length = 0;
  uint32_t* inputs = nullptr;
  nsresult rv = mAdapter->GetVideoInputs(&length, &inputs);
  return CopyInputs(rv, length, inputs, aCount, aInputs, mLogger);
}
