// The current output is the first audio connector, in the system manager's
// order, whose output reports itself enabled; its flags and level are the
// area's settings. Connectors are chosen by name.
#include "audio/uiAudio.h"

#include <string>
#include <vector>

#include "Log4Sequence.h"
#include "common/AdapterChange.h"
#include "common/SettingText.h"
#include "common/SettingsLogger.h"
#include "common/TextList.h"
#include "nsIArray.h"
#include "nsIClassInfo.h"
#include "nsISupportsPrimitives.h"
#include "nsISystemAdapterAudio.h"
#include "nsISystemAudioOutput.h"
#include "nsISystemManager.h"
#include "nsServiceManagerUtils.h"
#include "vemto/ClassInfo.h"

using vemto::devicesettings::TextList;

namespace {

// A connector that has no name callers could choose it by.
constexpr char kUnknownConnector[] = "UNKNOWN";

nsresult AudioAdapters(nsIArray** aAdapters, uint32_t* aLength) {
  nsCOMPtr<nsISystemManager> system = do_GetService(NS_SYSTEMMANAGER_CONTRACTID);
  if (!system) return NS_ERROR_UNEXPECTED;
  nsCOMPtr<nsIArray> adapters;
  // A list that could not be read is no "no adapters": the call fails.
  nsresult rv =
      system->GetAdaptersByIId(NS_GET_IID(nsISystemAdapterAudio), getter_AddRefs(adapters));
  if (NS_FAILED(rv)) return rv;
  if (!adapters) return NS_ERROR_FAILURE;
  rv = adapters->GetLength(aLength);
  if (NS_FAILED(rv)) return rv;
  adapters.forget(aAdapters);
  return NS_OK;
}

// The connector name an adapter or output object answers.
nsresult ConnectorName(nsISupports* aObject, nsACString& aName) {
  nsCOMPtr<nsISupportsCString> name = do_QueryInterface(aObject);
  if (!name) return NS_ERROR_NO_INTERFACE;
  return name->GetData(aName);
}

nsresult OutputOf(nsISystemAdapterAudio* aAdapter, nsISystemAudioOutput** aOutput) {
  nsresult rv = aAdapter->GetOutput(aOutput);
  if (NS_FAILED(rv) || !*aOutput) return NS_ERROR_FAILURE;
  return NS_OK;
}

// Calls `aVisit(adapter, &stop)` for each audio adapter in the system
// manager's order until it fails or sets `stop`.
template <class Visit>
nsresult ForEachAudioAdapter(Visit&& aVisit) {
  nsCOMPtr<nsIArray> adapters;
  uint32_t length = 0;
  nsresult rv = AudioAdapters(getter_AddRefs(adapters), &length);
  if (NS_FAILED(rv)) return rv;
  bool stop = false;
  for (uint32_t i = 0; i < length && !stop; ++i) {
    nsCOMPtr<nsISystemAdapterAudio> adapter;
    rv = adapters->QueryElementAt(i, NS_GET_IID(nsISystemAdapterAudio), getter_AddRefs(adapter));
    if (NS_FAILED(rv)) return rv;
    rv = aVisit(adapter.get(), &stop);
    if (NS_FAILED(rv)) return rv;
  }
  return NS_OK;
}

// The current output: the first enabled one; null when none is.
nsresult CurrentOutput(nsISystemAudioOutput** aOutput) {
  *aOutput = nullptr;
  return ForEachAudioAdapter([&](nsISystemAdapterAudio* aAdapter, bool* aStop) {
    nsCOMPtr<nsISystemAudioOutput> output;
    nsresult rv = OutputOf(aAdapter, getter_AddRefs(output));
    if (NS_FAILED(rv)) return rv;
    bool enabled = false;
    rv = output->GetEnabled(&enabled);
    if (NS_FAILED(rv)) return rv;
    if (enabled) {
      output.forget(aOutput);
      *aStop = true;
    }
    return NS_OK;
  });
}

// The output of the connector named `aName`; NS_ERROR_INVALID_ARG when no
// connector has that name: the caller's argument is outside what it can be.
nsresult NamedOutput(const nsACString& aName, nsISystemAudioOutput** aOutput) {
  bool found = false;
  nsresult result = ForEachAudioAdapter([&](nsISystemAdapterAudio* aAdapter, bool* aStop) {
    nsAutoCString name;
    nsresult rv = ConnectorName(aAdapter, name);
    if (NS_FAILED(rv) || !name.Equals(aName)) return rv;
    found = *aStop = true;
    return OutputOf(aAdapter, aOutput);
  });
  if (NS_FAILED(result)) return result;
  return found ? NS_OK : NS_ERROR_INVALID_ARG;
}

}  // namespace

NS_IMPL_CLASSINFO(uiAudio, nullptr, vemto::devicesettings::kClassInfoFlags, NS_UIAUDIO_CID,
                  uiIAudio)
NS_IMPL_ISUPPORTS_CI(uiAudio, uiIAudio)

NS_IMETHODIMP uiAudio::GetAudioSettings(bool* aFlag1, bool* aFlag2, uint8_t* aLevel1,
                                        uint8_t* aLevel2, nsACString& aConnectorName) {
  nsCOMPtr<nsISystemAudioOutput> output;
  nsresult rv = CurrentOutput(getter_AddRefs(output));
  if (NS_FAILED(rv)) return rv;
  if (!output) return NS_ERROR_FAILURE;  // no sound to describe
  if (NS_FAILED(rv = output->GetFlag1(aFlag1))) return rv;
  if (NS_FAILED(rv = output->GetFlag2(aFlag2))) return rv;
  uint8_t level = 0;
  if (NS_FAILED(rv = output->GetLevel(&level))) return rv;
  // The output has one level; callers see it twice.
  *aLevel1 = *aLevel2 = level;
  return ConnectorName(output, aConnectorName);
}

NS_IMETHODIMP uiAudio::SetAudioSettings(bool aFlag1, bool aFlag2, uint8_t aLevel1, uint8_t,
                                        const nsACString& aConnectorName) {
  // No connector's name holds a NUL.
  if (vemto::devicesettings::HasNul(aConnectorName)) return NS_ERROR_INVALID_ARG;
  // Every write of the call reaches the state at once: no kill and no
  // failed write leaves the sound switched off, or half set.
  vemto::devicesettings::AdapterChange change;
  if (NS_FAILED(change.Begun())) return change.Begun();
  return change.Keep(ApplyAudioSettings(aFlag1, aFlag2, aLevel1, aConnectorName));
}

nsresult uiAudio::ApplyAudioSettings(bool aFlag1, bool aFlag2, uint8_t aLevel,
                                     const nsACString& aConnectorName) {
  // No output enabled is no state to keep: a valid call mends it by
  // enabling the output it names.
  nsCOMPtr<nsISystemAudioOutput> output;
  nsresult rv = CurrentOutput(getter_AddRefs(output));
  if (NS_FAILED(rv)) return rv;
  nsAutoCString current;
  if (output && NS_FAILED(rv = ConnectorName(output, current))) return rv;
  if (!output || !current.Equals(aConnectorName)) {
    LOG4_DEBUG(mLogger, "change enabled adapter to '%s'", nsCString(aConnectorName).get());
    // The named connector is found before anything is switched, so that an
    // unknown name leaves the sound where it is; the new output is on
    // before the old one goes off.
    nsCOMPtr<nsISystemAudioOutput> chosen;
    if (NS_FAILED(rv = NamedOutput(aConnectorName, getter_AddRefs(chosen)))) return rv;
    if (NS_FAILED(rv = chosen->SetEnabled(true))) return rv;
    if (output && NS_FAILED(rv = output->SetEnabled(false))) return rv;
    output = chosen;
  }
  if (NS_FAILED(rv = output->SetFlag1(aFlag1))) return rv;
  if (NS_FAILED(rv = output->SetFlag2(aFlag2))) return rv;
  return output->SetLevel(aLevel);
}

// Only a choice is offered: one usable connector is no list.
NS_IMETHODIMP uiAudio::GetSupportedOutputConnectors(uint32_t* aCount, char*** aConnectors) {
  LOG4_DEBUG(mLogger, "BEGIN");
  *aCount = 0;
  *aConnectors = nullptr;
  std::vector<std::string> names;
  nsresult rv = ForEachAudioAdapter([&](nsISystemAdapterAudio* aAdapter, bool*) {
    nsAutoCString name;
    nsresult result = ConnectorName(aAdapter, name);
    if (NS_FAILED(result)) return result;
    LOG4_DEBUG(mLogger, "connectorName %s", name.get());
    if (!name.EqualsLiteral(kUnknownConnector)) names.emplace_back(name.get(), name.Length());
    return NS_OK;
  });
  if (NS_FAILED(rv)) return rv;
  if (names.size() < 2) return NS_OK;
  TextList list(uint32_t(names.size()));
  if (!list.texts) return NS_ERROR_OUT_OF_MEMORY;
  for (uint32_t i = 0; i < list.size; ++i) {
    list.texts[i] = NS_strdup(names[i].c_str());
    if (!list.texts[i]) return NS_ERROR_OUT_OF_MEMORY;
  }
  list.HandOut(aCount, aConnectors);
  LOG4_DEBUG(mLogger, "END");
  return NS_OK;
}
