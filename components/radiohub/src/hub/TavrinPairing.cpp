// Pairing and unpairing e-paper devices: the whole slot table handed in at
// once, and devices unpaired by serial number. Every list is checked whole
// before anything changes; a failure while the new table is applied puts
// back what was done, so the table, the files and the pairable list stay
// as they were. A new table is recorded before its first write, so that a
// crash in between is finished or undone at the next start.
#include <algorithm>

#include "hub/HubLog.h"
#include "hub/nsRadioHub.h"
#include "registry/TableJournal.h"

using vemto::radiohub::kTavrinJournal;
using vemto::radiohub::TableChange;

namespace {

constexpr char16_t kIdKey[] = u"vemto.radio-hub.device.id";

nsresult SlotIdValue(const nsACString& aId, int32_t* aValue) {
  nsresult rv = NS_OK;
  *aValue = nsCString(aId).ToInteger(&rv);
  return rv;
}

}  // namespace

// What applying a new table changed, to be put back if a later step fails.
struct nsRadioHub::PairingUndo {
  struct Moved {
    RefPtr<Tavrin> record;
    nsCString oldId;
  };
  struct Taken {
    RefPtr<Tavrin> record;
    size_t index;
  };
  std::vector<Moved> moved;     // known devices given another slot
  std::vector<Taken> taken;     // records taken from the pairable list
  std::vector<nsCString> made;  // serial numbers of devices new on disk
};

nsresult nsRadioHub::CheckTavrinIds(const char** aIds, uint32_t aSize, bool aDistinct,
                                    std::vector<nsCString>* aPsns) {
  if (aSize > 0 && !aIds) return NS_ERROR_INVALID_ARG;
  aPsns->clear();
  for (uint32_t i = 0; i < aSize; ++i) {
    nsCString psn(aIds[i] ? aIds[i] : "");
    nsresult rv = ConvertDecVemtoPsnToHex(psn);
    if (NS_FAILED(rv)) {
      LOG4_ERROR(mLogger, "Entry %u is no serial number: nothing changed", i);
      return NS_ERROR_INVALID_ARG;
    }
    LOG4_DEBUG(mLogger, "Psn Hex:%s", psn.get());
    if (aDistinct && !psn.IsEmpty() &&
        std::find(aPsns->begin(), aPsns->end(), psn) != aPsns->end()) {
      LOG4_DEBUG(mLogger, "Tried to add 2 tavrins with the same psn %s: error", psn.get());
      return NS_ERROR_INVALID_ARG;
    }
    aPsns->push_back(psn);
  }
  return NS_OK;
}

RefPtr<Tavrin> nsRadioHub::PairedTavrin(const nsACString& aPsn) const {
  if (aPsn.IsEmpty()) return nullptr;
  for (const RefPtr<Tavrin>& record : mTavrins)
    if (record && !record->mPsn.IsEmpty() && record->mPsn.Equals(aPsn)) return record;
  return nullptr;
}

NS_IMETHODIMP nsRadioHub::SetPairedDevices_tavrin(const char** aIds, uint32_t aSize) {
  HUB_TRACE_BEGIN();
  // The registry is the web-server process's; the player's table only holds
  // placeholders.
  if (!IsWebServerProcess()) return RefuseOutsideWebServer();
  mozilla::ReentrantMonitorAutoEnter lock(mMonitor);
  if (!mMaintenanceMode) return RefuseOutsideMaintenance();
  if (aSize != mTavrins.size()) {
    LOG4_ERROR(mLogger,
               "The input array must have the exact same size as the Tavrins array aSize %u "
               "mTavrins.Length %u",
               aSize, uint32_t(mTavrins.size()));
    return NS_ERROR_FAILURE;
  }
  std::vector<nsCString> psns;
  nsresult rv = CheckTavrinIds(aIds, aSize, true, &psns);
  if (NS_FAILED(rv)) return rv;

  // What an earlier change left to finish goes first: its record would
  // be written over by this one's.
  rv = RecoverTableChange(TAVRIN, vemto::radiohub::kTavrinJournal);
  if (NS_FAILED(rv)) {
    LOG4_ERROR(mLogger, "An earlier table change could not be finished: this one is refused");
    return rv;
  }
  TableChange change{{}, psns, false};
  for (const RefPtr<Tavrin>& old : mTavrins) change.before.push_back(old ? old->mPsn : nsCString());
  // Nothing to write for the table there is already.
  const bool same = change.before == change.after;
  if (!same) {
    rv = vemto::radiohub::WriteTableChange(kTavrinJournal, change);
    NS_ENSURE_SUCCESS(rv, rv);
  }

  std::vector<RefPtr<Tavrin>> table;
  PairingUndo undo;
  for (uint32_t i = 0; i < aSize && NS_SUCCEEDED(rv); ++i) {
    RefPtr<Tavrin> record;
    rv = PlaceTavrin(psns[i], i + 1, &undo, &record);
    if (NS_SUCCEEDED(rv)) {
      LOG4_DEBUG(mLogger, "Add tavrin with psn %s to temporary array", record->mPsn.get());
      table.push_back(record);
    }
  }
  // A device the new table leaves out is unpaired: its files would bring it
  // back at the next start, maybe in a slot another device now holds. Its
  // removal and the table are one decision: the record marked finished
  // once its folders are staged, before the step that removes them.
  std::vector<RefPtr<Tavrin>> dropped;
  std::vector<nsCString> droppedPsns;
  for (const RefPtr<Tavrin>& old : mTavrins) {
    if (!old || old->mPsn.IsEmpty() || std::find(psns.begin(), psns.end(), old->mPsn) != psns.end())
      continue;
    LOG4_DEBUG(mLogger, "Tavrin %s left out of the new table: unpairing it", old->mPsn.get());
    dropped.push_back(old);
    droppedPsns.push_back(old->mPsn);
  }
  bool decided = false;
  if (NS_SUCCEEDED(rv)) {
    rv = RemoveTavrinFolders(
        droppedPsns,
        [&] {
          if (same) return NS_OK;
          change.finished = true;
          return vemto::radiohub::WriteTableChange(kTavrinJournal, change);
        },
        &decided);
  }
  if (!decided) {
    // Taken back whole, the record has nothing left to undo; else the next
    // start undoes the rest.
    if (NS_SUCCEEDED(UndoPairing(undo)) && !same)
      vemto::radiohub::RemoveTableChange(kTavrinJournal);
    return rv;
  }
  if (NS_FAILED(rv))
    // The record stays: what is left of the removal is finished before the
    // next change, or at the next start.
    LOG4_ERROR(mLogger, "Files of a tavrin left out of the new table are removed later");
  else if (!same)
    vemto::radiohub::RemoveTableChange(kTavrinJournal);
  for (const RefPtr<Tavrin>& old : dropped) ReturnToPairable(old);
  mTavrins.swap(table);
  rv = AssignTavrinsHID();
  NS_ENSURE_SUCCESS(rv, rv);
  HUB_TRACE_END();
  return NS_OK;
}

nsresult nsRadioHub::PlaceTavrin(const nsCString& aPsn, uint32_t aSlot, PairingUndo* aUndo,
                                 RefPtr<Tavrin>* aRecord) {
  nsAutoCString id;
  id.AppendInt(aSlot);
  if (aPsn.IsEmpty()) {
    LOG4_DEBUG(mLogger, "Psn wasn't in known psn, creating a tavrin for it");
    *aRecord = BlankTavrin(aSlot);
    LOG4_DEBUG(mLogger, "Adding tavrin to list of paired tavrin :");
    return NS_OK;
  }
  if (RefPtr<Tavrin> known = PairedTavrin(aPsn)) {
    LOG4_DEBUG(mLogger, "Psn is known getting object pointer to it");
    *aRecord = known;
    if (known->mId.Equals(id)) return NS_OK;
    LOG4_DEBUG(mLogger, "Psn was known but its id has changed from %s to %s", known->mId.get(),
               id.get());
    aUndo->moved.push_back({known, known->mId});
    known->mId = id;
    return PrepareSlotFiles(known, false);
  }

  LOG4_DEBUG(mLogger, "Psn wasn't in known psn, looking into unpaired list");
  RefPtr<Tavrin> record;
  for (size_t index = 0; index < mUnpairedTavrins.size(); ++index) {
    if (!mUnpairedTavrins[index]->mPsn.Equals(aPsn)) continue;
    record = new Tavrin(mUnpairedTavrins[index]);
    aUndo->taken.push_back({mUnpairedTavrins[index], index});
    mUnpairedTavrins.erase(mUnpairedTavrins.begin() + long(index));
    break;
  }
  if (!record) {
    LOG4_DEBUG(mLogger, "Psn wasn't in known psn and not in unpaired list, creating one");
    record = new Tavrin();
    record->mPsn = aPsn;
  }
  record->mId = id;
  LOG4_DEBUG(mLogger, "Adding tavrin to list of paired tavrin :%s", record->mPsn.get());
  record->mPairingState = Tavrin::PAIRING_PAIRING;
  *aRecord = record;
  // A directory already there (one the load left out, as a file of it could
  // not be read) is not this pairing's to delete when it fails.
  bool existed = false;
  nsresult rv = DeviceDirectoryExists(TAVRIN, aPsn, &existed);
  NS_ENSURE_SUCCESS(rv, rv);
  if (!existed) aUndo->made.push_back(aPsn);
  return PrepareSlotFiles(record, true);
}

nsresult nsRadioHub::PrepareSlotFiles(const RefPtr<Tavrin>& aRecord, bool aNew) {
  int32_t slot = 0;
  nsresult rv = SlotIdValue(aRecord->mId, &slot);
  NS_ENSURE_SUCCESS(rv, rv);
  if (aNew) {
    rv = CreateDeviceDir(TAVRIN, aRecord->mPsn);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = CreateTavrinFile(aRecord->mPsn, ".pairing"_ns);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = CreateTavrinFile(aRecord->mPsn, "appli.cfg"_ns);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  rv = SetConfigKey(TAVRIN, aRecord->mPsn, nsDependentString(kIdKey), slot);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = BuildVolatileTrees(aRecord);
  NS_ENSURE_SUCCESS(rv, rv);
  if (aNew) {
    rv = SetTavrinConfigAuthenticationMethod(aRecord);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

nsresult nsRadioHub::UndoPairing(const PairingUndo& aUndo) {
  LOG4_ERROR(mLogger,
             "Pairing tavrins failed: the table, its files and the pairable list "
             "are put back");
  nsresult whole = NS_OK;
  // Devices made for the new table leave no files that would load them.
  for (const nsCString& psn : aUndo.made) {
    RefPtr<Tavrin> made = new Tavrin();
    made->mPsn = psn;
    if (NS_FAILED(RemoveFSForTavrin(made))) {
      LOG4_ERROR(mLogger, "Could not remove the files of tavrin %s", psn.get());
      whole = NS_ERROR_FAILURE;
    }
  }
  for (auto moved = aUndo.moved.rbegin(); moved != aUndo.moved.rend(); ++moved) {
    moved->record->mId = moved->oldId;
    if (NS_FAILED(PrepareSlotFiles(moved->record, false))) {
      LOG4_ERROR(mLogger, "Could not put back the slot files of tavrin %s",
                 moved->record->mPsn.get());
      whole = NS_ERROR_FAILURE;
    }
  }
  for (auto taken = aUndo.taken.rbegin(); taken != aUndo.taken.rend(); ++taken)
    mUnpairedTavrins.insert(
        mUnpairedTavrins.begin() + long(std::min(taken->index, mUnpairedTavrins.size())),
        taken->record);
  return whole;
}

void nsRadioHub::ReturnToPairable(const RefPtr<Tavrin>& aRecord) {
  // The copy goes back to the pairable list with what the device last
  // advertised; what belonged to the pairing is cleared.
  RefPtr<Tavrin> copy = new Tavrin(aRecord);
  if (copy->mPairingState == Tavrin::PAIRING_PAIRING) {
    if (!copy->mPairedToCentral)
      copy->mPairingState = Tavrin::PAIRING_UNPAIRED;
    else if (!copy->mCentralPsnValid)
      copy->mPairingState = Tavrin::PAIRING_UNKNOWN;
    else
      copy->mPairingState = copy->mCentralPsn.Equals(mOwnPsn) ? Tavrin::PAIRING_PAIRED
                                                              : Tavrin::PAIRING_PAIRED_TO_OTHER;
  }
  copy->mId.Truncate();
  copy->mPinCode = 0;
  copy->mAuthenticationMethodConfig.Truncate();
  copy->mCentralPsnValid = false;
  copy->mPairedToCentral = false;
  copy->mResetToPincodePending = false;
  copy->mServiceList.ClearList();
  copy->mVirtualHID.reset();
  copy->mRfidVirtualHID.reset();
  for (nsCString* text : {&copy->mLastConfigurationTs, &copy->mLastPictureTs, &copy->mPictureEtag,
                          &copy->mHidReportHandle, &copy->mSoftwareRevision})
    text->Truncate();
  for (uint32_t* counter :
       {&copy->mTryToConnectCnt, &copy->mConnectionWithoutRecoverCnt, &copy->mRecoverCnt,
        &copy->mConnectionEndBeforeConnectedCnt, &copy->mConnectedTimeoutCnt, &copy->mDirSuccessCnt,
        &copy->mImageDownloadCnt, &copy->mKermitErrorCnt, &copy->mInputTimeoutCnt,
        &copy->mRfidIncompleteCnt, &copy->mSupervisionTimeoutCnt})
    *counter = 0;
  copy->mRunningQualityArray.clear();
  if (copy->mLastAdvertiseTs.IsEmpty() || copy->mAuthenticationMethodAdvertise.IsEmpty() ||
      copy->mHostName.IsEmpty())
    return;
  LOG4_DEBUG(mLogger, "New unpaired psn : %s hostname %s", copy->mPsn.get(), copy->mHostName.get());
  AddPairableTavrin(copy);
}

NS_IMETHODIMP nsRadioHub::DeletePairedDevices_tavrin(const char** aIds, uint32_t aSize) {
  HUB_TRACE_BEGIN();
  if (!IsWebServerProcess()) return RefuseOutsideWebServer();
  mozilla::ReentrantMonitorAutoEnter lock(mMonitor);
  if (!mMaintenanceMode) return RefuseOutsideMaintenance();
  std::vector<nsCString> psns;
  nsresult rv = CheckTavrinIds(aIds, aSize, false, &psns);
  if (NS_FAILED(rv)) return rv;
  std::vector<size_t> positions;
  std::vector<nsCString> paired;
  for (const nsCString& psn : psns) {
    auto slot = std::find_if(mTavrins.begin(), mTavrins.end(), [&](const RefPtr<Tavrin>& aRecord) {
      return aRecord && !psn.IsEmpty() && aRecord->mPsn.Equals(psn);
    });
    const size_t position = size_t(slot - mTavrins.begin());
    if (slot == mTavrins.end() ||
        std::find(positions.begin(), positions.end(), position) != positions.end())
      continue;
    LOG4_DEBUG(mLogger, "Deleting appaired tavrin with psn : %s hostname %s", psn.get(),
               (*slot)->mHostName.get());
    positions.push_back(position);
    paired.push_back(psn);
  }
  // Every device's files go, or none: a failure leaves the table as it is.
  rv = RemoveTavrinFolders(paired);
  NS_ENSURE_SUCCESS(rv, rv);
  for (size_t position : positions) {
    ReturnToPairable(mTavrins[position]);
    // The engine may be serving the record it holds: it keeps it whole, and
    // the slot gets a fresh blank record with its id and keyboards.
    RefPtr<Tavrin> blank = BlankTavrin(uint32_t(position + 1));
    if (position < mTavrinKeyboards.size()) blank->mVirtualHID = mTavrinKeyboards[position];
    if (position < mWedgeKeyboards.size()) blank->mRfidVirtualHID = mWedgeKeyboards[position];
    mTavrins[position] = blank;
  }
  HUB_TRACE_END();
  return NS_OK;
}
