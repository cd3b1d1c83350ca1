// Mode, output and rotation live in the display-output adapter; the display
// area lives in four integer preferences that the player's scroller
// observes, written one by one in the order left, top, width, height.
#include "display/uiDisplay.h"

#include <cstdlib>
#include <memory>

#include "Log4Sequence.h"
#include "common/AdapterChange.h"
#include "common/Preferences.h"
#include "common/SettingText.h"
#include "common/SettingsLogger.h"
#include "common/TextList.h"
#include "display/DisplayAdapterLookup.h"
#include "nsIArray.h"
#include "nsISystemDisplayMode.h"
#include "nsMemory.h"
#include "nsString.h"
#include "vemto/ClassInfo.h"

using vemto::devicesettings::GetDisplayAdapter;
using vemto::devicesettings::GetPreferences;
using vemto::devicesettings::PreferenceChange;
using vemto::devicesettings::ReadPreference;
using vemto::devicesettings::TextList;

namespace {

constexpr const char* kAreaKeys[] = {"vemto.player.display.left", "vemto.player.display.top",
                                     "vemto.player.display.width", "vemto.player.display.height"};

// The label of element `index` of a mode list, in UTF-8.
nsresult ModeAt(nsIArray* modes, uint32_t index, nsISystemDisplayMode** aMode, nsACString& label) {
  nsCOMPtr<nsISystemDisplayMode> mode;
  nsresult rv =
      modes->QueryElementAt(index, NS_GET_IID(nsISystemDisplayMode), getter_AddRefs(mode));
  NS_ENSURE_SUCCESS(rv, rv);
  nsAutoString wide;
  rv = mode->GetLabel(wide);
  NS_ENSURE_SUCCESS(rv, rv);
  CopyUTF16toUTF8(wide, label);
  mode.forget(aMode);
  return NS_OK;
}

// The modes an output offers and how many there are.
nsresult ModesOf(nsISystemAdapterDisplayOutput* adapter, nsIArray** aModes, uint32_t* aLength) {
  nsCOMPtr<nsIArray> modes;
  nsresult rv = adapter->GetDisplayModesList(getter_AddRefs(modes));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(modes, NS_ERROR_FAILURE);
  rv = modes->GetLength(aLength);
  NS_ENSURE_SUCCESS(rv, rv);
  modes.forget(aModes);
  return NS_OK;
}

// The first mode of the output whose label is `aLabel`, byte for byte;
// null when none has it.
nsresult FindMode(nsISystemAdapterDisplayOutput* adapter, const nsACString& aLabel,
                  nsISystemDisplayMode** aMode) {
  *aMode = nullptr;
  nsCOMPtr<nsIArray> modes;
  uint32_t length = 0;
  nsresult rv = ModesOf(adapter, getter_AddRefs(modes), &length);
  NS_ENSURE_SUCCESS(rv, rv);
  for (uint32_t i = 0; i < length; ++i) {
    nsCOMPtr<nsISystemDisplayMode> mode;
    nsAutoCString label;
    rv = ModeAt(modes, i, getter_AddRefs(mode), label);
    NS_ENSURE_SUCCESS(rv, rv);
    if (!label.Equals(aLabel)) continue;
    mode.forget(aMode);
    break;
  }
  return NS_OK;
}

}  // namespace

NS_IMPL_CLASSINFO(uiDisplay, nullptr, vemto::devicesettings::kClassInfoFlags, NS_UIDISPLAY_CID,
                  uiIDisplay)
NS_IMPL_ISUPPORTS_CI(uiDisplay, uiIDisplay)

nsresult uiDisplay::Begin(nsISystemAdapterDisplayOutput** aAdapter) {
  LOG4_DEBUG(mLogger, "BEGIN");
  return GetDisplayAdapter(aAdapter);
}

NS_IMETHODIMP uiDisplay::GetDisplaySettings(nsACString& aMode, nsACString& aOutput) {
  nsCOMPtr<nsISystemAdapterDisplayOutput> adapter;
  nsresult rv = Begin(getter_AddRefs(adapter));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsISystemDisplayMode> mode;
  rv = adapter->GetCurrentMode(getter_AddRefs(mode));
  NS_ENSURE_SUCCESS(rv, rv);
  // An output with no mode in use has no label to give.
  NS_ENSURE_TRUE(mode, NS_ERROR_FAILURE);
  nsAutoString label;
  rv = mode->GetLabel(label);
  NS_ENSURE_SUCCESS(rv, rv);
  CopyUTF16toUTF8(label, aMode);
  uint32_t portType = 0;
  rv = adapter->GetPortType(&portType);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = adapter->PortTypeToString(portType, aOutput);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

NS_IMETHODIMP uiDisplay::SetDisplaySettings(const nsACString& aMode, const nsACString& aOutput) {
  // Both texts are checked before the adapter changes, so that a refused
  // call leaves mode and output as they were.
  if (vemto::devicesettings::HasNul(aMode, aOutput)) return NS_ERROR_INVALID_ARG;
  // Mode and output reach the state together, or neither does.
  vemto::devicesettings::AdapterChange change;
  if (NS_FAILED(change.Begun())) return change.Begun();
  nsCOMPtr<nsISystemAdapterDisplayOutput> adapter;
  nsresult rv = Begin(getter_AddRefs(adapter));
  NS_ENSURE_SUCCESS(rv, rv);
  uint32_t portType = 0;
  rv = adapter->StringToPortType(aOutput, &portType);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsISystemDisplayMode> mode;
  rv = FindMode(adapter, aMode, getter_AddRefs(mode));
  NS_ENSURE_SUCCESS(rv, rv);
  // A label no mode of the output has is outside what the argument can be:
  // refused before anything changes. The mode is set before the output.
  if (!mode) return NS_ERROR_INVALID_ARG;
  rv = adapter->SetCurrentMode(mode);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = adapter->SetPortType(portType);
  NS_ENSURE_SUCCESS(rv, rv);
  return change.Keep(NS_OK);
}

NS_IMETHODIMP uiDisplay::GetRotation(uint32_t* aRotation) {
  nsCOMPtr<nsISystemAdapterDisplayOutput> adapter;
  nsresult rv = Begin(getter_AddRefs(adapter));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = adapter->GetRotation(aRotation);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

NS_IMETHODIMP uiDisplay::SetRotation(uint32_t aRotation) {
  vemto::devicesettings::AdapterChange change;
  if (NS_FAILED(change.Begun())) return change.Begun();
  nsCOMPtr<nsISystemAdapterDisplayOutput> adapter;
  nsresult rv = Begin(getter_AddRefs(adapter));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = change.Keep(adapter->SetRotation(aRotation));
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

NS_IMETHODIMP uiDisplay::SetDisplayArea(int16_t aLeft, int16_t aTop, int16_t aWidth,
                                        int16_t aHeight) {
  // The scroller takes the size as it is: a negative one must never reach
  // it. An area may start left of or above the screen, so edges may be.
  if (aWidth < 0 || aHeight < 0) return NS_ERROR_INVALID_ARG;
  nsCOMPtr<nsIPrefBranch> prefs = GetPreferences(mLogger);
  NS_ENSURE_SUCCESS(prefs ? NS_OK : NS_ERROR_FAILURE, NS_ERROR_FAILURE);
  const int16_t values[] = {aLeft, aTop, aWidth, aHeight};
  PreferenceChange change(prefs, mLogger);
  for (size_t i = 0; i < 4; ++i) change.Write(kAreaKeys[i], int32_t(values[i]));
  return change.Keep();
}

NS_IMETHODIMP uiDisplay::GetDisplayArea(int16_t* aLeft, int16_t* aTop, int16_t* aWidth,
                                        int16_t* aHeight) {
  nsCOMPtr<nsIPrefBranch> prefs = GetPreferences(mLogger);
  NS_ENSURE_SUCCESS(prefs ? NS_OK : NS_ERROR_FAILURE, NS_ERROR_FAILURE);
  int16_t* const outputs[] = {aLeft, aTop, aWidth, aHeight};
  for (size_t i = 0; i < 4; ++i)
    *outputs[i] = ReadPreference<int16_t>(prefs, mLogger, kAreaKeys[i], 0);
  return NS_OK;
}

// The flag has no meaning on this device: it reads false, so that a remote
// caller never sees whatever its slot held, and cannot be set.
NS_IMETHODIMP uiDisplay::GetDisplayFlag(bool* aFlag) {
  *aFlag = false;
  return NS_OK;
}

NS_IMETHODIMP uiDisplay::SetDisplayFlag(bool) { return NS_ERROR_FAILURE; }

// The modes offered are those of the output the lookup finds, whatever
// output the caller names.
NS_IMETHODIMP uiDisplay::GetSupportedModes(const nsACString&, uint32_t* aCount, char*** aModes) {
  *aCount = 0;
  *aModes = nullptr;
  nsCOMPtr<nsISystemAdapterDisplayOutput> adapter;
  nsresult rv = Begin(getter_AddRefs(adapter));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIArray> modes;
  uint32_t length = 0;
  rv = ModesOf(adapter, getter_AddRefs(modes), &length);
  NS_ENSURE_SUCCESS(rv, rv);
  LOG4_DEBUG(mLogger, "GetDisplayModesList l= %d", int(length));
  // An empty list is an answer, not an allocation that may fail.
  if (length > 0) {
    TextList list(length);
    if (!list.texts) return NS_ERROR_OUT_OF_MEMORY;
    for (uint32_t i = 0; i < length; ++i) {
      nsCOMPtr<nsISystemDisplayMode> mode;
      nsAutoCString label;
      rv = ModeAt(modes, i, getter_AddRefs(mode), label);
      NS_ENSURE_SUCCESS(rv, rv);
      list.texts[i] = NS_strdup(label.get());
      if (!list.texts[i]) return NS_ERROR_OUT_OF_MEMORY;
      LOG4_DEBUG(mLogger, "label = %s", list.texts[i]);
    }
    list.HandOut(aCount, aModes);
  }
  LOG4_DEBUG(mLogger, "END");
  return NS_OK;
}

NS_IMETHODIMP uiDisplay::GetSupportedOutputs(uint32_t* aCount, char*** aOutputs) {
  *aCount = 0;
  *aOutputs = nullptr;
  nsCOMPtr<nsISystemAdapterDisplayOutput> adapter;
  nsresult rv = Begin(getter_AddRefs(adapter));
  NS_ENSURE_SUCCESS(rv, rv);
  uint32_t length = 0;
  uint32_t* types = nullptr;
  rv = adapter->GetPortTypesList(&length, &types);
  NS_ENSURE_SUCCESS(rv, rv);
  std::unique_ptr<uint32_t, decltype(&free)> typesOwner(types, &free);
  LOG4_DEBUG(mLogger, "GetPortTypesList l= %d", int(length));
  if (length > 0) {
    TextList list(length);
    if (!list.texts) return NS_ERROR_OUT_OF_MEMORY;
    for (uint32_t i = 0; i < length; ++i) {
      nsAutoCString text;
      rv = adapter->PortTypeToString(types[i], text);
      NS_ENSURE_SUCCESS(rv, rv);
      LOG4_DEBUG(mLogger, "PortTypeToString %d -> %s", int(types[i]), text.get());
      list.texts[i] = NS_strdup(text.get());
      if (!list.texts[i]) return NS_ERROR_OUT_OF_MEMORY;
    }
    list.HandOut(aCount, aOutputs);
  }
  LOG4_DEBUG(mLogger, "END");
  return NS_OK;
}
