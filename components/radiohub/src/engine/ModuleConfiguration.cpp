// The module's persistent settings and the player's private GATT service,
// sent in a fixed order and rebooted into effect.
#include <span>

#include "Log4Sequence.h"
#include "engine/PlatformSleep.h"
#include "hub/nsRadioHub.h"
#include "nsIDeviceInformation.h"
#include "nsServiceManagerUtils.h"
#include "registry/RegistryFiles.h"

namespace {

constexpr nsCID kDeviceInformationCID = NS_DEVICEINFORMATION_CID;
// Send treats the timeouts in these tables as microseconds, so this default is 100 ms; SS gets 20
// ms and SB 500 ms of their own.
constexpr uint32_t kCommandTimeoutUs = 100000;
constexpr uint32_t kRebootSettleUs = 2000000;
// These 24 hexadecimal digits follow the eight of the serial number and fill the 128-bit service
// UUID up to its 32 digits. The newline is part of the text, so nothing may be appended after it.
constexpr char kServiceTail[] = "000000000000000000564D54\n";
constexpr const char* kPrivateCharacteristics[] = {"PC,00000000000000004000000000564D54,02,04\n",
                                                   "PC,00000000000000004000000001564D54,02,04\n"};

// One setting: the command, how long its answer may take, the text that
// says it was taken, and the lines around it (null: none).
struct Setting {
  const char* command;
  uint32_t timeoutUs;
  const char* success;
  const char* before;
  const char* done;
  const char* error;
  bool writeFailureIsAnswer;  // only the answer counts, however the write went
};

// Sent from top to bottom by ConfigureBLEModule, which stops at the first entry that fails. The
// order matters: PZ stands last, directly ahead of the PS and PC commands of
// RegisterVemtoPrivateService.
constexpr Setting kSettingsBeforeService[] = {
    {"ST,0006,0000,0064\n", kCommandTimeoutUs, "AOK", "Setting Connection parameters",
     "Connection parameters successfully set", "Error setting Connection parameters", false},
    {"SP,7\n", kCommandTimeoutUs, "AOK", "Setting TX_POWER", "TX_POWER successfully set",
     "Error setting TX_POWER", false},
    {"SS,00000001\n", 20000, "AOK", nullptr, "SS,00000001 success", "SS,00000001 fail", false},
    {"PZ\n", kCommandTimeoutUs, "AOK", nullptr, "PZ success", "PZ fail", false}};
// Kept out of the table above because it goes out after the private service is registered. Its
// last field is true, so the status of the write is disregarded and the AOK in the answer alone
// decides.
constexpr Setting kBaudRate = {
    "SB,5\n", 500000, "AOK", nullptr, "Set Baud rate success", "Set Baud rate fail", true};
// The module confirms this command with the word Reboot instead of AOK, hence the different
// success text.
constexpr Setting kReboot = {"R,1\n",
                             kCommandTimeoutUs,
                             "Reboot",
                             "Rebooting to activate new services and characteristics",
                             "Reboot successfully",
                             "Error rebooting",
                             false};

// A plain, case-sensitive substring test, so echoes or line ends around the expected word do no
// harm.
bool Contains(const nsACString& aText, const char* aPart) {
  return aText.Find(nsDependentCString(aPart)) != kNotFound;
}

// Writes one setting and judges its answer. A failed write hands back the error of
// WriteSynchronousCmd, while an answer without the success text gives NS_ERROR_FAILURE; callers
// stop on either.
nsresult Send(nsRadioHub* aHub, nsILog4Logger* aLogger, const Setting& aSetting) {
  if (aSetting.before) LOG4_DEBUG(aLogger, "%s", aSetting.before);
  nsAutoCString answer;
  nsresult rv = aHub->WriteSynchronousCmd(nsDependentCString(aSetting.command), answer,
                                          aSetting.timeoutUs, ""_ns);
  // With writeFailureIsAnswer set, rv is dropped here. A write that failed and left the answer
  // empty is still caught by the next test, since an empty answer holds no success text.
  if (!aSetting.writeFailureIsAnswer) NS_ENSURE_SUCCESS(rv, rv);
  if (!Contains(answer, aSetting.success)) {
    LOG4_ERROR(aLogger, "%s", aSetting.error);
    return NS_ERROR_FAILURE;
  }
  LOG4_DEBUG(aLogger, "%s", aSetting.done);
  return NS_OK;
}

}  // namespace

// Runs the whole configuration: the settings table, the private service, the baud rate, then the
// reboot. The first failure returns at once, and the settings already sent are not taken back. The
// monitor is given up once for the final pause, so it is free for other threads only if the caller
// does not hold it as well.
nsresult nsRadioHub::ConfigureBLEModule() {
  LOG4_DEBUG(mLogger, "Begin %s", "ConfigureBLEModule");
  mozilla::ReentrantMonitorAutoEnter lock(mMonitor);
  for (const Setting& setting : kSettingsBeforeService) {
    nsresult rv = Send(this, mLogger, setting);
    if (NS_FAILED(rv)) return rv;
  }
  // Enters mMonitor a second time on this thread, which works because the monitor is reentrant.
  nsresult rv = RegisterVemtoPrivateService();
  if (NS_FAILED(rv)) return rv;
  rv = Send(this, mLogger, kBaudRate);
  if (NS_FAILED(rv)) return rv;
  // The engine's reset supervision follows the reboot from here.
  mModuleRebooting = true;
  rv = Send(this, mLogger, kReboot);
  if (NS_FAILED(rv)) return rv;
  {
    // The module restarts with its new settings meanwhile; the monitor is
    // free for anyone else during the pause.
    mozilla::ReentrantMonitorAutoExit unlock(mMonitor);
    // Two seconds. State guarded by the monitor may have changed by the time the pause ends and
    // the lock is taken again.
    vemto::radiohub::SleepMicroseconds(kRebootSettleUs);
  }
  LOG4_DEBUG(mLogger, "End %s", "ConfigureBLEModule");
  return NS_OK;
}

// Chooses the serial number that goes into the service UUID. Product types 00610 and 00630 use
// mOwnPsn as it is; any other type gets a number built from the device's serial number under type
// 00630. Use aPsn only on success: when the last check refuses it, the refused text is already in
// it.
nsresult nsRadioHub::PrivateServicePsn(nsACString& aPsn, bool aWarn) {
  nsresult rv = NS_OK;
  nsCOMPtr<nsIDeviceInformation> device = do_GetService(kDeviceInformationCID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(device, NS_ERROR_FAILURE);
  nsAutoCString serial;
  rv = device->GetSerialNumber(serial);
  NS_ENSURE_SUCCESS(rv, rv);
  // The product type is the first five characters. A shorter serial number gives a shorter piece,
  // matches neither literal and takes the migration branch.
  const nsDependentCSubstring productType(Substring(serial, 0, 5));
  if (productType.EqualsLiteral("00610") || productType.EqualsLiteral("00630")) {
    aPsn = mOwnPsn;
  } else {
    nsAutoCString migrated("00630");
    // Keeps the six characters after the product type, so a serial number 00999123456 becomes
    // 00630123456. That decimal form is what the warning shows; the conversion to hexadecimal
    // comes after it.
    migrated.Append(Substring(serial, 5, 6));
    if (aWarn)
      LOG4_WARN(mLogger, "Product type with new PSN %s faked to %s for migration", mOwnPsn.get(),
                migrated.get());
    rv = ConvertDecVemtoPsnToHex(migrated);
    NS_ENSURE_SUCCESS(rv, rv);
    aPsn = migrated;
  }
  // The service UUID holds exactly eight digits of serial number; any other
  // text would make the module refuse the service on every bring-up.
  nsAutoCString checked(aPsn);
  // The check works on a copy, so aPsn keeps its own spelling whatever CanonicalPsn does to its
  // argument.
  if (NS_FAILED(vemto::radiohub::CanonicalPsn(checked))) {
    LOG4_ERROR(mLogger,
               "Serial number \"%s\" is no 8-digit hexadecimal serial number : private service "
               "refused",
               PromiseFlatCString(aPsn).get());
    return NS_ERROR_ILLEGAL_VALUE;
  }
  return NS_OK;
}

// Sends PS with the service UUID, then one PC command for each characteristic, and wants an AOK
// after every one. A failure part way leaves the earlier commands in place in the module.
nsresult nsRadioHub::RegisterVemtoPrivateService() {
  LOG4_DEBUG(mLogger, "Begin %s", "RegisterVemtoPrivateService");
  mozilla::ReentrantMonitorAutoEnter lock(mMonitor);
  nsAutoCString psn;
  nsresult rv = PrivateServicePsn(psn, true);
  if (NS_FAILED(rv)) return rv;
  // With the serial number 0012ABCD the command reads PS,0012ABCD000000000000000000564D54 and a
  // newline.
  nsAutoCString command("PS,");
  command.Append(psn);
  command.Append(kServiceTail);
  nsAutoCString answer;
  rv = WriteSynchronousCmd(command, answer, kCommandTimeoutUs, ""_ns);
  NS_ENSURE_SUCCESS(rv, rv);
  if (!Contains(answer, "AOK")) {
    LOG4_ERROR(mLogger, "Register Vemto Private Service fail");
    return NS_ERROR_FAILURE;
  }
  LOG4_DEBUG(mLogger, "Register Vemto Private Service success");
  for (const char* characteristic : kPrivateCharacteristics) {
    LOG4_DEBUG(mLogger, "Setting Vemto Private Service characteristic");
    rv = WriteSynchronousCmd(nsDependentCString(characteristic), answer, kCommandTimeoutUs, ""_ns);
    NS_ENSURE_SUCCESS(rv, rv);
    if (!Contains(answer, "AOK")) {
      LOG4_ERROR(mLogger, "Setting Vemto Private Service characteristic fail");
      return NS_ERROR_FAILURE;
    }
  }
  LOG4_DEBUG(mLogger, "END %s", "RegisterVemtoPrivateService");
  return NS_OK;
}
