// What a file transfer with a directory listing leaves on the device's
// record: the synchronisation, a pairing completed, the transfer's error, the
// configuration the device took, the picture it holds (told to the player
// process), and the configuration links a firmware update brings back.
#include "engine/FileTransferRun.h"
#include "hub/HubLog.h"

using vemto::radiohub::NamesFile;

nsresult nsRadioHub::BookFileTransfer(Tavrin& aDevice, const FileTransferRun& aRun) {
  // The hub was left for the whole transfer: a device removed meanwhile
  // (its slot holds another record now) gets nothing booked and none of its
  // files made again, else it would come back at the next start.
  if (PairedTavrin(aDevice.mPsn).get() != &aDevice) {
    LOG4_WARN(mLogger, "Tavrin %s was unpaired during its transfer: nothing booked",
              aDevice.mPsn.get());
    return NS_OK;
  }
  nsAutoCString configurationEtag, pictureEtag, firmwareEtag;
  if (NS_FAILED(
          GetFileEtagsFromString(aRun.listing, configurationEtag, pictureEtag, firmwareEtag))) {
    LOG4_ERROR(mLogger, "Error retrieving etags");
    // A listing read in part gives no etag at all.
    pictureEtag.Truncate();
  }

  ++aDevice.mDirSuccessCnt;
  if (!aDevice.mRunningQualityArray.empty()) aDevice.mRunningQualityArray[0].dirSuccess = true;
  aDevice.mLastSynchroTs = aRun.listingTime;

  if (aDevice.mPairingState == Tavrin::PAIRING_PAIRING) {
    LOG4_DEBUG(mLogger, "Pairing the device");
    aDevice.mPairingState = Tavrin::PAIRING_PAIRED;
    aDevice.mPairedToCentral = true;
    CreateTavrinFile(aDevice.mPsn, ".paired"_ns);
    UpdateVolatileStatus(aDevice.mPsn, Tavrin::PAIRING_PAIRED);
  }

  if (aRun.result != 0) {
    ++aDevice.mKermitErrorCnt;
    if (!aDevice.mRunningQualityArray.empty()) aDevice.mRunningQualityArray[0].protocolError = true;
  }

  bool configurationTaken = false;
  if (aRun.configurationFetched) {
    aDevice.mAuthenticationMethodAdvertise.Truncate();
    aDevice.mLastConfigurationTs = aRun.configurationTime;
    configurationTaken = true;
  } else if (NamesFile(aRun.listing, "appli.cfg"_ns)) {
    // Listed without being fetched: the device holds the file already.
    bool pending = false;
    GetIsConfigurationPending(&aDevice, &pending);
    if (pending) {
      LOG4_DEBUG(mLogger,
                 "Tavrin has configuration pending and did not get : current is downloaded.");
      configurationTaken = true;
    }
  }
  if (configurationTaken && NS_FAILED(SetDownloadedTavrinConfig(&aDevice))) {
    LOG4_ERROR(mLogger, "Error in SetDownloadedTavrinConfig");
    ResetSerialAndRetry();
    return NS_ERROR_FAILURE;
  }

  bool pictureChanged = false;
  if (aRun.pictureFetched) {
    aDevice.mLastPictureTs = aRun.pictureTime;
    ++aDevice.mImageDownloadCnt;
    pictureChanged = true;
  } else if (NamesFile(aRun.listing, mPictureFileName)) {
    if (aDevice.mPictureEtag.IsEmpty()) {
      pictureChanged = true;
    } else if (!aDevice.mPictureEtag.Equals(pictureEtag)) {
      LOG4_WARN(mLogger,
                "Dir succeed without get ppk but etag from dir != etag on Tavrin : bug last "
                "acknowledge on previous FT");
      pictureChanged = true;
    }
  }
  if (pictureChanged) {
    if (!pictureEtag.IsEmpty()) aDevice.mPictureEtag = pictureEtag;
    // The player process's observers run meanwhile; they may call the hub.
    mozilla::ReentrantMonitorAutoExit unlocked(mMonitor);
    NotifyTarsiloProcessPictureStatus();
  }

  if (aRun.firmwareFetched && aDevice.mSoftwareRevision.IsEmpty() &&
      NS_FAILED(CreateCfgLink(&aDevice)))
    LOG4_ERROR(mLogger, "Error in CreateCfgLink");
  return NS_OK;
}
