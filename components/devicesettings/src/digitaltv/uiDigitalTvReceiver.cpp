/*
 * Answers digital-TV calls by passing them to one DVB adapter, looked up while the object is built
 * and kept for its whole life. Apart from the presence query, each interface method first tests
 * that adapter and returns NS_ERROR_DEVICE_ABSENT without it. The list methods turn the adapter's
 * arrays of objects into parallel C arrays, built in owning lists and handed over only once
 * complete. A scan takes an index into the country list, which is fetched from the adapter again
 * for that call.
 */
#include "digitaltv/uiDigitalTvReceiver.h"

#include "Log4Sequence.h"
#include "common/FirstAdapter.h"
#include "common/SettingsLogger.h"
#include "common/TextList.h"
#include "nsIArray.h"
#include "nsIClassInfo.h"
#include "nsISystemDVBCountry.h"
#include "nsISystemDVBService.h"
#include "nsString.h"
#include "vemto/ClassInfo.h"
#include "vemto/FailureCodes.h"

using vemto::devicesettings::NumberList;
using vemto::devicesettings::TextList;

namespace {

// The base class sets mLogger before mReceiver is initialised, so the constructor can already pass
// the logger in. do_QueryInterface turns a null adapter, or one without this interface, into null.
nsCOMPtr<nsISystemAdapterDVB> FindReceiver(nsILog4Logger* aLogger) {
  nsCOMPtr<nsISupports> adapter = vemto::devicesettings::FindFirstAdapter(
      NS_GET_IID(nsISystemAdapterDVB), aLogger,
      {"No DVB receiver found", "Query first DVB receiver failed"});
  return do_QueryInterface(adapter);
}

}  // namespace

NS_IMPL_CLASSINFO(uiDigitalTvReceiver, nullptr, vemto::devicesettings::kClassInfoFlags,
                  NS_UIDIGITALTVRECEIVER_CID, uiIDigitalTvReceiver)
NS_IMPL_ISUPPORTS_CI(uiDigitalTvReceiver, uiIDigitalTvReceiver)

uiDigitalTvReceiver::uiDigitalTvReceiver() : mReceiver(FindReceiver(mLogger)) {}

// Reports what the lookup at construction found; mReceiver is const, so the answer stays the same
// for this object's life.
NS_IMETHODIMP uiDigitalTvReceiver::GetIsPresent(bool* aPresent) {
  *aPresent = mReceiver != nullptr;
  return NS_OK;
}

// The casts keep the 32 bits and change only how the sign is read: 2147483647 arrives unchanged,
// 4294967295 arrives as -1. The next two operations convert the same way.
NS_IMETHODIMP uiDigitalTvReceiver::ReceiverOperation1(uint32_t a, uint32_t b, uint32_t c) {
  if (!mReceiver) return NS_ERROR_DEVICE_ABSENT;
  return mReceiver->Operation1(int32_t(a), int32_t(b), int32_t(c));
}

NS_IMETHODIMP uiDigitalTvReceiver::ReceiverOperation2(uint32_t a, uint32_t b, uint32_t c) {
  if (!mReceiver) return NS_ERROR_DEVICE_ABSENT;
  return mReceiver->Operation2(int32_t(a), int32_t(b), int32_t(c));
}

NS_IMETHODIMP uiDigitalTvReceiver::ReceiverOperation3(uint32_t a, uint32_t b, uint32_t c,
                                                      uint32_t d, uint32_t e) {
  if (!mReceiver) return NS_ERROR_DEVICE_ABSENT;
  return mReceiver->Operation3(int32_t(a), int32_t(b), int32_t(c), int32_t(d), int32_t(e));
}

// The outputs are valid together only with NS_OK: when GetSnr fails, for example, the lock state
// and the level have already been written.
NS_IMETHODIMP uiDigitalTvReceiver::GetStatus(bool* aLocked, int32_t* aLevel, uint32_t* aSnr) {
  if (!mReceiver) return NS_ERROR_DEVICE_ABSENT;
  nsresult rv = mReceiver->GetLocked(aLocked);
  if (NS_FAILED(rv)) {
    LOG4_ERROR(mLogger, "GetLocked failed");
    return rv;
  }
  // Without a lock the adapter is not asked for level or SNR. Both read 0 and the call succeeds,
  // so aLocked is what tells this case from a measured 0.
  if (!*aLocked) {
    *aLevel = 0;
    *aSnr = 0;
    return NS_OK;
  }
  if (NS_FAILED(rv = mReceiver->GetLevel(aLevel))) {
    LOG4_ERROR(mLogger, "GetLevel failed");
    return rv;
  }
  if (NS_FAILED(rv = mReceiver->GetSnr(aSnr))) {
    LOG4_ERROR(mLogger, "GetSnr failed");
    return rv;
  }
  return NS_OK;
}

// On any failure the caller gets count 0 and null arrays, and nothing made
// so far is kept.
NS_IMETHODIMP uiDigitalTvReceiver::GetServices(uint32_t* aCount, char*** aNames,
                                               uint32_t** aFrequencies, uint32_t** aBandwidths,
                                               uint16_t** aIds) {
  *aCount = 0;
  *aNames = nullptr;
  *aFrequencies = nullptr;
  *aBandwidths = nullptr;
  *aIds = nullptr;
  if (!mReceiver) return NS_ERROR_DEVICE_ABSENT;
  nsCOMPtr<nsIArray> services;
  // A failed query and a null list both end as NS_ERROR_FAILURE, whatever code the adapter gave; a
  // failing GetLength below passes its own code on.
  if (NS_FAILED(mReceiver->GetServices(getter_AddRefs(services))) || !services) {
    LOG4_ERROR(mLogger, "Query TV Services list failed");
    return NS_ERROR_FAILURE;
  }
  uint32_t length = 0;
  nsresult rv = services->GetLength(&length);
  if (NS_FAILED(rv)) return rv;
  if (length == 0) {
    LOG4_DEBUG(mLogger, "TV Services list empty");
    return NS_OK;
  }
  // These lists own the arrays until Release, so each early return below frees them. The number
  // arrays start uninitialised, which is why they may be handed out only after the loop has filled
  // every index.
  TextList names(length);
  NumberList<uint32_t> frequencies(length), bandwidths(length);
  NumberList<uint16_t> ids(length);
  if (!names.texts || !frequencies.values || !bandwidths.values || !ids.values)
    return NS_ERROR_OUT_OF_MEMORY;
  // Index i describes the same service in all four arrays. The chain stops at the first getter
  // that fails, so one line is logged and the whole call fails. With 5 services and a failed
  // GetFrequency at index 2, names 0 to 2 are freed and slots 3 and 4 are still null.
  for (uint32_t i = 0; i < length; ++i) {
    const char* failure = nullptr;
    nsCOMPtr<nsISystemDVBService> service;
    nsAutoCString name;
    if (NS_FAILED(services->QueryElementAt(i, NS_GET_IID(nsISystemDVBService),
                                           getter_AddRefs(service))) ||
        !service) {
      failure = "Query TV service from list failed";
    } else if (NS_FAILED(service->GetName(name))) {
      failure = "GetName for TvService failed";
    } else if (!(names.texts[i] = NS_strdup(name.get()))) {
      return NS_ERROR_OUT_OF_MEMORY;
    } else if (NS_FAILED(service->GetFrequency(&frequencies.values[i]))) {
      failure = "GetFrequency for TvService failed";
    } else if (NS_FAILED(service->GetBandwidth(&bandwidths.values[i]))) {
      failure = "GetBandwidth for TvService failed";
    } else if (NS_FAILED(service->GetId(&ids.values[i]))) {
      failure = "GetId for TvService failed";
    }
    if (failure) {
      LOG4_ERROR(mLogger, "%s", failure);
      return NS_ERROR_FAILURE;
    }
  }
  *aNames = names.Release();
  *aFrequencies = frequencies.Release();
  *aBandwidths = bandwidths.Release();
  *aIds = ids.Release();
  *aCount = length;
  return NS_OK;
}

// Needs a non-null mReceiver, which both callers test first. aCountries is set only on success,
// when forget passes the reference to the caller.
nsresult uiDigitalTvReceiver::Countries(nsIArray** aCountries, uint32_t* aLength) {
  nsCOMPtr<nsIArray> countries;
  if (NS_FAILED(mReceiver->GetSupportedCountries(getter_AddRefs(countries))) || !countries) {
    LOG4_ERROR(mLogger, "Query supported countries list failed");
    return NS_ERROR_FAILURE;
  }
  nsresult rv = countries->GetLength(aLength);
  if (NS_FAILED(rv)) return rv;
  countries.forget(aCountries);
  return NS_OK;
}

NS_IMETHODIMP uiDigitalTvReceiver::GetSupportedCountries(uint32_t* aCount, char*** aShortNames,
                                                         char*** aFullNames) {
  *aCount = 0;
  *aShortNames = nullptr;
  *aFullNames = nullptr;
  if (!mReceiver) return NS_ERROR_DEVICE_ABSENT;
  nsCOMPtr<nsIArray> countries;
  uint32_t length = 0;
  nsresult rv = Countries(getter_AddRefs(countries), &length);
  if (NS_FAILED(rv)) return rv;
  // No countries is a success with count 0 and null arrays, as set at the top.
  if (length == 0) return NS_OK;
  TextList shortNames(length), fullNames(length);
  if (!shortNames.texts || !fullNames.texts) return NS_ERROR_OUT_OF_MEMORY;
  for (uint32_t i = 0; i < length; ++i) {
    const char* failure = nullptr;
    nsCOMPtr<nsISystemDVBCountry> country;
    nsAutoCString shortName, fullName;
    if (NS_FAILED(countries->QueryElementAt(i, NS_GET_IID(nsISystemDVBCountry),
                                            getter_AddRefs(country))) ||
        !country) {
      failure = "Query ISO country from list failed";
    } else if (NS_FAILED(country->GetShortName(shortName))) {
      failure = "GetShortName for IsoCountry failed";
    } else if (NS_FAILED(country->GetFullName(fullName))) {
      failure = "GetFullName for IsoCountry failed";
    }
    if (failure) {
      LOG4_ERROR(mLogger, "%s", failure);
      return NS_ERROR_FAILURE;
    }
    // Both copies are made before either is tested; if just one fails, its partner already sits in
    // its list and is freed with it.
    shortNames.texts[i] = NS_strdup(shortName.get());
    fullNames.texts[i] = NS_strdup(fullName.get());
    if (!shortNames.texts[i] || !fullNames.texts[i]) return NS_ERROR_OUT_OF_MEMORY;
  }
  *aShortNames = shortNames.Release();
  *aFullNames = fullNames.Release();
  *aCount = length;
  return NS_OK;
}

// aCountryIndex counts in the order GetSupportedCountries uses, but the list is read anew here. An
// index from an earlier call names the same country only while the adapter's list is unchanged.
NS_IMETHODIMP uiDigitalTvReceiver::StartScan(uint32_t aCountryIndex) {
  if (!mReceiver) return NS_ERROR_DEVICE_ABSENT;
  nsCOMPtr<nsIArray> countries;
  uint32_t length = 0;
  nsresult rv = Countries(getter_AddRefs(countries), &length);
  if (NS_FAILED(rv)) return rv;
  // With 3 countries, 0 to 2 pass and 3 is refused; an empty list refuses every index.
  if (aCountryIndex >= length) return NS_ERROR_INVALID_ARG;
  nsCOMPtr<nsISystemDVBCountry> country;
  if (NS_FAILED(countries->QueryElementAt(aCountryIndex, NS_GET_IID(nsISystemDVBCountry),
                                          getter_AddRefs(country))) ||
      !country) {
    LOG4_ERROR(mLogger, "Query ISO country from list failed");
    return NS_ERROR_FAILURE;
  }
  return mReceiver->StartScan(country);
}
