// ST_FILE_TRANSFER: the device opened the module's data channel and is the
// client of a Kermit server on its transfer directory. Requests are served
// until the device ends the channel or one fails; then the transfer is
// closed, booked on the device's record, and the response timer gives the
// device two seconds to close the connection.
#include "engine/FileTransferRun.h"
#include "engine/StateActionFrame.h"
#include "kermit/FileTransfer.h"

namespace {

using namespace vemto::radiohub;

constexpr uint32_t kCloseDelayMs = 2000;

}  // namespace

nsresult nsRadioHub::ST_FileTransfer(const NoEventData*) {
  return RunStateAction(ST_FILE_TRANSFER, "ST_FILE_TRANSFER", [this]() -> nsresult {
    if (mTimer) mTimer->Cancel();
    const RefPtr<Tavrin> device = mConnectedTavrin;
    if (!device) {
      // Nothing to serve: the module's data channel has no device of ours.
      LOG4_ERROR(mLogger, "No current Tavrin for the file transfer");
      ResetSerialAndRetry();
      return NS_ERROR_NOT_INITIALIZED;
    }
    if (device->mSoftwareRevision.IsEmpty()) {
      LOG4_DEBUG(mLogger,
                 "Remove configuration file link because Tavrin software revision is too old");
      if (NS_FAILED(RemoveCfgLink(device))) {
        LOG4_ERROR(mLogger, "Error in RemoveCfgLink");
        ResetSerialAndRetry();
        return NS_ERROR_FAILURE;
      }
    }
    InitFileTransfer();

    FileTransferRun run;
    run.id = device->mId;
    run.psn = device->mPsn;
    run.rxPower = device->mRxPower;
    {
      // The Kermit server alone reads the serial line meanwhile: the output
      // parser needs the transfer's monitor first. The hub monitor is left
      // before that one is taken, never held with it in the other order.
      LOG4_DEBUG(mLogger, "Unlock main thread serial listener from generic lock");
      mozilla::ReentrantMonitorAutoExit unlocked(mMonitor);
      LOG4_DEBUG(mLogger, "Lock main thread serial listener with FT lock");
      mozilla::ReentrantMonitorAutoEnter transferring(mFileTransferMonitor);
      ServeFileTransfer(run);
    }
    DeinitFileTransfer();

    if (run.listingDone) {
      const nsresult rv = BookFileTransfer(*device, run);
      if (NS_FAILED(rv)) return rv;
    }

    mMldpMode = false;
    NS_ENSURE_TRUE(mTimer, NS_ERROR_NOT_INITIALIZED);
    const nsresult rv = mTimer->InitWithCallback(this, kCloseDelayMs, nsITimer::TYPE_ONE_SHOT);
    NS_ENSURE_SUCCESS(rv, rv);
    return NS_OK;
  });
}

void nsRadioHub::ServeFileTransfer(FileTransferRun& aRun) {
  for (;;) {
    uint32_t kind = kTransferNone;
    const char* name = nullptr;
    uint32_t resends = 0;
    const int result = FT_run(&kind, &name, &resends);
    aRun.lastName = name ? name : "";
    aRun.resends = resends;
    switch (kind) {
      case kTransferGet:
        LOG4_DEBUG(mLogger, "Client did a GET");
        LOG4_DEBUG(mLogger, "result is %s", aRun.lastName.get());
        if (result != 0) break;
        if (NamesFile(aRun.lastName, "appli.cfg"_ns)) {
          GetCurrentIsoDateTime(aRun.configurationTime);
          LOG4_DEBUG(mLogger, "Tavrin has configuration at time %s", aRun.configurationTime.get());
          aRun.configurationFetched = true;
        } else if (NamesFile(aRun.lastName, mPictureFileName)) {
          GetCurrentIsoDateTime(aRun.pictureTime);
          LOG4_DEBUG(mLogger, "Tavrin has new image at time %s", aRun.pictureTime.get());
          aRun.pictureFetched = true;
        } else if (NamesFile(aRun.lastName, "pf.rpk"_ns)) {
          aRun.firmwareFetched = true;
        }
        break;
      case kTransferSend:
        LOG4_DEBUG(mLogger, "Client did a SEND");
        break;
      case kTransferDir:
        LOG4_DEBUG(mLogger, "Client did a DIR");
        if (result == 0 && !aRun.lastName.IsEmpty()) {
          // The whole listing: its etags are read from it afterwards.
          aRun.listing = aRun.lastName;
          LOG4_DEBUG(mLogger, "Result of DIR : %s", aRun.listing.get());
          GetCurrentIsoDateTime(aRun.listingTime);
          aRun.listingDone = true;
        }
        break;
      case kTransferEnd:
        LOG4_DEBUG(mLogger, "Client ended");
        break;
      default:
        LOG4_DEBUG(mLogger, "Client did an unknown request");
        break;
    }
    if (kind == kTransferEnd) {
      LOG4_DEBUG(mLogger, "Client ends the protocol");
      aRun.result = 0;
      return;
    }
    if (result != 0) {
      LOG4_DEBUG(mLogger, ", but error after %u resend returned (id:%s psn:%s rx:%s) : ", resends,
                 aRun.id.get(), aRun.psn.get(), aRun.rxPower.get());
      switch (result) {
        case 22:
          LOG4_ERROR(mLogger, "Invalid argument !!!");
          break;
        case 5:
          LOG4_ERROR(mLogger, "Protocol error ! !");
          break;
        case 62:
          LOG4_ERROR(mLogger, "Timeout !!!");
          break;
        default:
          LOG4_ERROR(mLogger, "Unknown error (%d) !!!", result);
          break;
      }
      aRun.result = result;
      return;
    }
    LOG4_DEBUG(mLogger, "%s, and it succeeded after %d resend (id:%s psn:%s rx:%s)",
               aRun.lastName.get(), int(resends), aRun.id.get(), aRun.psn.get(),
               aRun.rxPower.get());
  }
}
