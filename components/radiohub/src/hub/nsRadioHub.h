// The radio hub service: one object per host process. In the web-server
// process it keeps the device registry (paired, pairable and available
// devices, their files) and drives the connection engine it derives from;
// in the player process it relays events to the page's listener.
//
// Member definitions are grouped by subsystem: the object itself and its
// attributes here (hub/), sensor events (events/), serial numbers and the
// pairable lists (registry/), the engine's states (engine/).
#ifndef RADIOHUB_HUB_NSRADIOHUB_H
#define RADIOHUB_HUB_NSRADIOHUB_H

#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "engine/BLEDevice.h"
#include "engine/GAPBroadcaster.h"
#include "engine/StateMachine.h"
#include "mozilla/ReentrantMonitor.h"
#include "mozilla/RefPtr.h"
#include "nsCOMPtr.h"
#include "nsIFile.h"
#include "nsIInputStream.h"
#include "nsILog4Logger.h"
#include "nsIObserver.h"
#include "nsIOutputStream.h"
#include "nsIPrefBranch.h"
#include "nsIPropertyBag2.h"
#include "nsIRadioHub.h"
#include "nsISystemAdapterSerial.h"
#include "nsISystemAdapterSerialListener.h"
#include "nsIThread.h"
#include "nsITimer.h"
#include "nsITimerCallback.h"
#include "nsITrsEventHandler.h"
#include "nsIVariant.h"
#include "nsIWritablePropertyBag2.h"
#include "nsString.h"
#include "nsWeakReference.h"
#include "registry/FolderRemoval.h"

namespace vemto::radiohub {
struct Entry;
struct EnOceanPlacement;
struct KeyPrefs;
namespace test {
class HubAccess;
}
}  // namespace vemto::radiohub

class nsIFile;
class nsIPropertyBag;
class VirtualHID;

// The engine's states, in state-map order.
enum HubState : uint8_t {
  ST_START_SCAN,
  ST_STOP_SCAN,
  ST_AUTHENTICATION,
  ST_CONNECT,
  ST_CONNECTED,
  ST_GET_MONITOR,
  ST_FILE_TRANSFER,
  ST_HID_KEY_EVENT,
  ST_RFID_EVENT,
  ST_CONFIGURATION_EVENT,
  ST_STOP_CONNECTING,
  ST_DISCONNECT,
  kHubStateCount
};

class nsRadioHub final : public nsIRadioHub,
                         public nsIObserver,
                         public nsThreadSafeSupportsWeakReference,
                         public nsISystemAdapterSerialListener,
                         public StateMachine,
                         public nsITimerCallback {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIRADIOHUB
  NS_DECL_NSIOBSERVER
  NS_DECL_NSISYSTEMADAPTERSERIALLISTENER
  NS_DECL_NSITIMERCALLBACK

  // MAX_PAIRED_DEVICES: slots of the paired e-paper list and positions of
  // each enabled EnOcean list.
  static constexpr uint32_t kMaxPairedDevices = 10;

  // Where EnOcean devices (0) and e-paper devices (1) keep their profile
  // directories.
  enum DeviceRole : uint32_t { BROADCASTER = 0, TAVRIN = 1 };

  nsRadioHub();

  // Start-up by process role, on the main thread only (elsewhere it fails
  // and the factory tries again at the next request). Other failures are
  // kept in the internal error and never fail the service.
  nsresult Init();
  // Opens the module's serial link and brings the module up: NS_OK when it
  // is configured and answering. May be called again after a failure.
  nsresult InitBLE();

  const StateMapRow* QueryStateMap() override;
  const StateMapRowEx* QueryStateMapEx() override;

  // Serial numbers between the decimal form callers use ("01234-23456")
  // and the hexadecimal form of records and directory names ("07B45BA0"),
  // rewritten in place. Empty stays empty (NS_OK); anything else that is
  // not a serial number of that form fails and is left unchanged.
  nsresult ConvertDecVemtoPsnToHex(nsACString& aPsn);
  nsresult ConvertHexVemtoPsnToDec(nsACString& aPsn);

  // The sensor-event text of the web-server process ("SensorID:<id>,
  // SensorData:<data>"), handed to the page's listener (player process).
  nsresult SendSensorEvent(const nsACString& aText);
  // The one kind of file whose synchronisation is asked (the base URI
  // "<device id>/<file name>" in the screenshot tree) and whose status the
  // picture status text carries: the device's picture.
  static constexpr uint32_t kPictureBaseUri = 0;

  static void MaintenanceModeTimeout(nsITimer* aTimer, void* aClosure);

  // The persistent tree: one directory per device under its role's root
  // (named by its MAC address or serial number, upper-cased), the e-paper
  // device's markers ".pairing" / ".paired" and its "appli.cfg". A MAC of
  // other than 12, or a serial number of other than 8 hexadecimal digits,
  // is NS_ERROR_INVALID_ARG.
  nsresult CreateDeviceDir(DeviceRole aRole, const nsACString& aId);
  nsresult RemoveDeviceDir(DeviceRole aRole, const nsACString& aId);
  // The directories of several devices of one role, all or none, decided
  // together with `aDecision` (RemoveFoldersTogether).
  nsresult RemoveDeviceDirs(DeviceRole aRole, const std::vector<nsCString>& aIds,
                            const vemto::radiohub::RemovalDecision& aDecision, bool* aDecided);
  // Whether the profile directory of a device is there.
  nsresult DeviceDirectoryExists(DeviceRole aRole, const nsACString& aId, bool* aExists);
  nsresult CreateTavrinFile(const nsACString& aPsn, const nsACString& aName);
  // `aName` without its point: "pairing", "paired".
  nsresult RemoveTavrinFile(const nsACString& aPsn, const nsACString& aName);

  // The volatile trees: the transfer directories of a serial number under
  // /tmp/tavrin/file_transfer/ ("pairing/" kept, "normal/" made afresh),
  // each with the link "appli.cfg" to the device's profile file, and the
  // screenshot directory of a device id (decimal) under the temporary
  // directory. Every level is a directory of the hub's own, or the call
  // fails.
  nsresult CreatePairingVolatileFileTransferFS(const nsACString& aPsn);
  nsresult CreateNormalVolatileFileTransferFS(const nsACString& aPsn);
  // Makes the device's two links "appli.cfg" again (a dangling one stays)
  // and flushes the transfer root.
  nsresult CreateCfgLink(RefPtr<Tavrin> aDevice);
  nsresult CreateVolatileScreenshotFS(const nsACString& aId);
  // "<id>/<name>" of the screenshot tree: the id in decimal without a
  // leading zero, a name other than "", "." and "..".
  nsresult GetInfoFromTavrinScreenshotFilePath(const nsACString& aPath, int32_t* aId,
                                               nsACString& aFileName);

  // Unpairing on disk: the links "appli.cfg" of the device's transfer
  // directories (links themselves, dangling ones too), and the device's
  // profile and transfer directories (links in them are removed, never
  // followed). The profile directories of several devices go all or none
  // (RemoveFoldersTogether); a transfer tree that cannot go after them is
  // only logged.
  nsresult RemoveCfgLink(RefPtr<Tavrin> aDevice);
  nsresult RemoveFSForTavrin(RefPtr<Tavrin> aDevice);
  nsresult RemoveTavrinFolders(const std::vector<nsCString>& aPsns,
                               const vemto::radiohub::RemovalDecision& aDecision = {},
                               bool* aDecided = nullptr);

  // Every entry of the native directory `aSrcDir` whose name ends in "."
  // + `aSrcExt` (any case), moved to `aDstDir` or linked there, the
  // extension becoming `aDstExt`. Directories are given with their final
  // "/".
  nsresult MoveEveryFileWithExtension(const nsACString& aSrcDir, const nsACString& aDstDir,
                                      const nsACString& aSrcExt, const nsACString& aDstExt,
                                      bool aEraseIfExists);
  nsresult LinkEveryFileWithExtension(const nsACString& aSrcDir, const nsACString& aDstDir,
                                      const nsACString& aSrcExt, const nsACString& aDstExt);

  // The pairing state (1 paired, 2 pairing) as the status file ".paired"
  // or ".pairing" in both transfer directories of a serial number; another
  // state leaves none.
  nsresult UpdateVolatileStatus(const nsACString& aPsn, int32_t aState);
  // The current device's picture status, sent to the player process.
  nsresult NotifyTarsiloProcessPictureStatus();

  // The device's authentication method preference, copied into its record
  // and its ".config" when it joins the paired list.
  nsresult SetTavrinConfigAuthenticationMethod(RefPtr<Tavrin> aDevice);
  // The authentication method and pin the hub uses with the device, into
  // its record: those of its ".config", else its preferences; the
  // preferences also where its authentication state shows the saved ones
  // no longer suit it (the pin for states 2 and 3, the method for 3).
  nsresult GetTavrinConfigAuthenticationInfo(RefPtr<Tavrin> aDevice);
  // Whether the device still has to take its configuration: a pin-code
  // setup request, or a picture-frame preference (common or the device's
  // own) that differs from its ".config".
  nsresult GetIsConfigurationPending(RefPtr<Tavrin> aDevice, bool* aPending);
  // Records the picture-frame preferences as they stand now in the device's
  // ".config" (made again when missing); written only when a value changed.
  nsresult SetDownloadedTavrinConfig(RefPtr<Tavrin> aDevice);
  // The etags of "appli.cfg", the hub's picture and "pf.rpk" in a device's
  // directory listing (consumed); an etag stays as passed when its file is
  // not listed.
  nsresult GetFileEtagsFromString(nsCString aListing, nsACString& aConfigEtag,
                                  nsACString& aPictureEtag, nsACString& aFirmwareEtag);

  // One typed key of a device's ".config": a text or an integer.
  using typedValue = std::variant<nsCString, int32_t>;
  nsresult SetConfigKey(DeviceRole aRole, const nsACString& aId, const nsAString& aKey,
                        const typedValue& aValue);
  // What the start-up scans read from a ".config".
  nsresult GetConfigId(nsIFile* aFile, int32_t* aId);
  nsresult SetDeviceInfoFromFS(RefPtr<GAPBroadcaster> aDevice, nsIFile* aFile);

  // The thirty keyboards ("tavrin_", "wedge_", "wpan_pushbutton_" 1 to 10),
  // made once; a failure keeps those made before it. The assignments bind
  // them by position to the e-paper slots and the pushbutton positions.
  nsresult CreateVirtualHID();
  nsresult AssignTavrinsHID();
  nsresult AssignPushbuttonHID();

  // Brings a device's "appli.cfg" into step with the picture-frame
  // preferences common to every device and those of device `aId`: keys
  // without a preference go, and the file is rewritten (atomically) only
  // when something changed.
  nsresult SetConfigFileFromPrefs(nsIFile* aFile, const nsACString& aId);
  // The start-up load of the paired e-paper devices: ten slots, each
  // device directory whose id, marker and "appli.cfg" are good in the slot
  // of its id; older files migrated, unusable directories removed.
  nsresult RetrieveFromTavrinFileSystem();
  // Puts every record in the slot of its id (ten slots, blank ones made).
  nsresult OrderTavrinArrayById();
  // The start-up load of the paired EnOcean devices: ten positions in each
  // enabled list, each device directory whose ".config" names a position
  // at that position of its kind; directories without one removed.
  nsresult RetrieveFromBroadcastFileSystem();
  // A table change a crash cut short, recorded at `aJournal`: finished when
  // it was recorded as such, else undone; the record goes. Runs before the
  // devices are loaded.
  nsresult RecoverTableChange(DeviceRole aRole, const char* aJournal);
  // One module line with EnOcean manufacturer data: a paired device acts
  // on its telegram, a pairable one is refreshed, a new one becomes
  // available. A line of a device of neither kind changes nothing (NS_OK).
  nsresult ProcessEnOceanAdvertise(const nsACString& aLine);
  // The bounds of each available list: pairable devices heard within a
  // day, at most 64.
  static constexpr size_t kMaxAvailableDevices = 64;
  static constexpr int64_t kAvailableLifetimeMicroseconds = 24LL * 3600 * 1000000;

  // Codes under which code off the engine thread posts engine events
  // (2 names none).
  enum EventType : uint32_t {
    START_SM = 0,
    SCAN_FOUND = 1,
    AUTHENTICATION = 3,
    CONNECT_TAVRIN = 4,
    CONNECTED = 5,
    CONNECTION_END = 6,
    MLDP = 7,
    HID_INPUT = 8,
    RFID_INPUT = 9,
    CONFIGURATION_INPUT = 10,
    TIMEOUT = 11,
    ERROR_EVENT = 12
  };

  // Posts an event to the engine thread (made on first use). `aData` (codes
  // 8 and 9; null for the others) is handed over in every case: the engine
  // destroys it once, whether the event runs, is refused here or is lost.
  nsresult DispatchAsyncEvent(uint32_t aEvent, nsData* aData);
  // At shutdown: refuses new events, lets the running action end, joins the
  // engine thread and closes the serial adapter. A second call does nothing.
  void ShutdownEngine();

  // The engine's events: each looks its next state up by the current one.
  // Called on the engine thread only (by posted events, or inside actions).
  void StartSM();
  void ScanFoundEvent();
  void AuthenticationEvent();
  void ConnectedEvent();
  void ConnectTavrinEvent();
  void MLDPEvent();
  void HIDInputEvent(nsData* aData);
  void RFIDInputEvent(nsData* aData);
  void ConfigurationInputEvent();
  void ConnectionEndEvent();
  void TimeoutEvent();
  void ErrorEvent();

  // Module commands. The synchronous writer reads the answer itself (any
  // thread; NS_OK with a partial answer at the deadline, NS_ERROR_FAILURE
  // with none); `aExpected` completes the answer of "Q\n". The asynchronous
  // writer waits for the output parser's NotifyAsyncResponse (never on the
  // main thread); the answer's text, if any, is then in mLastResponse.
  nsresult WriteSynchronousCmd(const nsACString& aCommand, nsACString& aAnswer,
                               uint32_t aTimeoutMicroseconds, const nsACString& aExpected);
  nsresult WriteAsynchronousCmd(const nsACString& aCommand, uint32_t aTimeoutMicroseconds);
  // Writes the hexadecimal value into the connected device's Misc
  // characteristic, which its listing must show writable; the module must
  // acknowledge it.
  nsresult WriteMiscCharacteristic(const nsACString& aValue);
  // The parser's word that an answer came: it answers the command waiting
  // now, and nothing when none waits.
  void NotifyAsyncResponse();
  // Drops whatever the serial input holds.
  nsresult FlushInputStream();

  // One advertisement of an e-paper device that is neither paired nor a
  // scan candidate: its advertised state decoded, then the pairable entry
  // of its serial number refreshed, or the record added (the caller holds
  // the monitor). A serial number without a decimal form is dropped.
  nsresult UpdateTavrinUnpairedArray(RefPtr<Tavrin> aTavrin);
  // The pairable list's bound; the entry heard least recently leaves.
  static constexpr size_t kMaxPairableTavrins = 64;
  // Appends to the pairable list within its bound (monitor held).
  void AddPairableTavrin(RefPtr<Tavrin> aTavrin);

  // The Current Time characteristic's value for now, in local time.
  nsresult GetBLECurrentTimeCharacteristicValue(nsCString& aValue);
  // The present time as ISO 8601 text in UTC, to the second
  // ("2026-01-02T03:04:05Z"): the form of the devices' time stamps. Always
  // NS_OK.
  static nsresult GetCurrentIsoDateTime(nsACString& aOut);

  // The file transfer's two ends, on the current device: the served
  // directory prepared (pictures and firmware linked in, outside
  // maintenance mode) and the Kermit session opened on the serial line;
  // then the pictures given their names back and the session closed, also
  // when that restore failed. Both answer NS_OK: a failure is logged and
  // resets the module link.
  nsresult InitFileTransfer();
  nsresult DeinitFileTransfer();

  // Recovery of the module link: a power cycle and a reopened adapter, then
  // 2000 ms for the module's prompt (EnsureReturnCMD). AbortProcess logs
  // every device and has the platform restart the player; it returns once
  // the restart call has returned. Both count their calls.
  nsresult ResetSerialAndRetry();
  nsresult AbortProcess();
  nsresult EnsureReturnCMD();
  // The module answered "ERR": while connected the device gets 5500 ms,
  // otherwise the module is rebooted in software ("R,1") under the prompt
  // supervision. Main thread, inside the parser's hold of the monitor.
  nsresult OnErrorReceived();
  // Power-cycles the module and reopens the serial adapter; with
  // `aWaitCMD` it also waits for the prompt.
  nsresult ResetBLE(bool aIsSynchrone, uint32_t aFlowControl, uint32_t aBaudRate, bool aWaitCMD);

  // Scan supervision: the hang check every 960000 ms (only ST_START_SCAN
  // acts on it) and the choice among the scan window's advertisements.
  nsresult CheckScanStateTimer();
  nsresult CheckScanState();
  static void CheckScanStateTimerCallback(nsITimer* aTimer, void* aClosure);
  nsresult SelectTavrinToConnect();
  // A device must claim another central in this many scan windows in a row
  // before its files are removed: one advertisement proves nothing.
  static constexpr uint32_t kForeignCentralWindows = 3;

  // The module's output (the serial listener's OnDataAvailable reads one
  // line per pass) and what it hands on. Key codes are the input layer's.
  static bool IsFunctionKey(uint32_t aKeyCode);
  static bool IsRfidSequenceKey(uint32_t aKeyCode);
  // An "AOK" line: wakes the waiting command and moves the engine on by
  // the running state. Main thread, inside the parser's monitors.
  nsresult OnAcknowledgeReceived();

  // The module's power, wake and reset lines: a GPIO value file (missing:
  // skipped, NS_OK), a pad register of the three the module's pads use
  // (any other address or value is refused), and the fixed sequences.
  nsresult WriteGpio(const char* aPath, int32_t aValue);
  nsresult devmem(const char* aAddress, const char* aValue);
  nsresult Rn4020HwOn();
  nsresult Rn4020HwOff();
  nsresult Rn4020HwExitFromDormantAndSleep();
  nsresult Rn4020HwFactoryReset();

  // Bring-up: the adapter reopened (synchronous: callers read; otherwise
  // the hub listens), the module power-cycled, its supported features set
  // while the line runs without flow control, its prompt awaited. InitBLE
  // is the whole start-up (the hub's Init tries it three times).
  nsresult InitAdapter(bool aIsSynchrone, uint32_t aFlowControl, uint32_t aBaudRate);
  nsresult SetSRFromFlowControlOff();
  nsresult WaitCMD();
  // The module's stored settings and the player's private service, whose
  // UUID carries the player's serial number.
  nsresult ConfigureBLEModule();
  nsresult RegisterVemtoPrivateService();

  // The engine's state actions.
  nsresult ST_StartScan(const NoEventData* aData);
  nsresult ST_StopScan(const NoEventData* aData);
  nsresult ST_Authentication(const NoEventData* aData);
  nsresult ST_Connect(const NoEventData* aData);
  nsresult ST_Connected(const NoEventData* aData);
  nsresult ST_GetMonitor(const NoEventData* aData);
  nsresult ST_FileTransfer(const NoEventData* aData);
  // The key states take an nsData (the report text); anything else is
  // treated as no data.
  nsresult ST_HIDEvent(const NoEventData* aData);
  nsresult ST_RFIDEvent(const NoEventData* aData);
  nsresult ST_ConfigurationEvent(const NoEventData* aData);
  nsresult ST_StopConnecting(const NoEventData* aData);
  nsresult ST_Disconnect(const NoEventData* aData);

 private:
  // A device's ".config", which must exist ("File doesn't exist." else)
  // unless `aExists` asks whether it does; NS_ERROR_INVALID_ARG for a
  // serial number that names no directory.
  nsresult SavedConfigurationFile(Tavrin* aDevice, nsIFile** aFile, bool* aExists = nullptr);
  // A device's saved configuration as a bag; an empty bag (with an error
  // line) when the file is empty or holds no JSON object, or is null (no
  // file yet).
  // `aReplaced` (optional) is set when the empty bag took the file's place.
  // With `WithoutObject::Fail` such a file fails (NS_ERROR_FAILURE) instead.
  enum class WithoutObject { Fail, EmptyBag };
  nsresult ReadSavedConfiguration(nsIFile* aFile, WithoutObject aWithout, nsIVariant** aVariant,
                                  nsIWritablePropertyBag2** aBag, bool* aReplaced = nullptr);
  // The device's ".config" and the object it holds, which must be there.
  nsresult ReadSavedConfiguration(Tavrin* aDevice, nsIFile** aFile, nsIVariant** aVariant,
                                  nsIWritablePropertyBag2** aBag);
  // The device's authentication method and pin preferences, read into its
  // record (left as it was when the preference store fails). A missing pin
  // fails only a device whose method is "pincode".
  nsresult ReadMethodPref(Tavrin* aDevice);
  nsresult ReadPinPref(Tavrin* aDevice);
  // An error line for a method other than "pincode" and "none", which
  // means no authentication: a typo would turn it off unseen.
  void ShowUnknownAuthenticationMethod(const Tavrin& aDevice);
  // Writes the preference `aName` into the saved bag when it is missing or
  // differs there, and sets `aChanged` then. A missing or mistyped saved
  // value is traced, or warned of with `Warn`. A preference gone since it
  // was listed is skipped: `aMerged` (optional) tells whether it was there.
  enum class MissingSaved { Trace, Warn };
  nsresult BringPrefIntoSaved(const std::string& aName, nsIWritablePropertyBag2* aSaved,
                              bool* aChanged, MissingSaved aTell = MissingSaved::Trace,
                              bool* aMerged = nullptr);
  // The same for the preference that wins `aKey`: only it is compared, so a
  // value it hides never counts as a change. When it is gone since the
  // listing, the one it hid takes its place.
  nsresult BringPrefIntoSaved(const vemto::radiohub::KeyPrefs& aKey,
                              nsIWritablePropertyBag2* aSaved, bool* aChanged,
                              MissingSaved aTell = MissingSaved::Trace, bool* aMerged = nullptr);
  // Whether the preference `aName` differs from its saved value (a missing
  // or mistyped saved value differs too); the difference is traced.
  bool PrefDiffersFromSaved(const std::string& aName, nsIPropertyBag2* aSaved);

  friend class vemto::radiohub::test::HubAccess;

  // The web-server process's share of start-up: registry, keyboards,
  // volatile trees, timers and the player's own serial number.
  nsresult GenericInit();
  // The player's placeholders: ten e-paper slots and ten EnOcean positions
  // shared by both enabled lists.
  nsresult InitTarsiloProcess();
  // Pairing e-paper devices. The ids of a call, each converted to the
  // hexadecimal form (empty stays empty); with `aDistinct` no serial number
  // twice. NS_ERROR_INVALID_ARG for the first that fails.
  nsresult CheckTavrinIds(const char** aIds, uint32_t aSize, bool aDistinct,
                          std::vector<nsCString>* aPsns);
  // The paired devices a request names (empty entries skipped), after the
  // process, maintenance mode and the list's length were checked; a
  // serial number of no paired device is NS_ERROR_INVALID_ARG.
  nsresult CheckPairedTavrinIds(const char** aIds, uint32_t aSize,
                                std::vector<RefPtr<Tavrin>>* aDevices);
  // The paired record of a serial number; null for none or an empty one.
  RefPtr<Tavrin> PairedTavrin(const nsACString& aPsn) const;
  struct PairingUndo;
  // The record of slot `aSlot` in a new table, with its files; what it
  // changed goes into `aUndo`.
  nsresult PlaceTavrin(const nsCString& aPsn, uint32_t aSlot, PairingUndo* aUndo,
                       RefPtr<Tavrin>* aRecord);
  // A slot's files: for a new device its directory, marker, "appli.cfg"
  // and authentication method; for every device its ".config" id,
  // screenshot directory, transfer trees and status.
  nsresult PrepareSlotFiles(const RefPtr<Tavrin>& aRecord, bool aNew);
  // The first failure of putting things back; NS_OK when all of it was.
  nsresult UndoPairing(const PairingUndo& aUndo);
  // Hands a copy of the record of a device whose files are gone, without
  // what belonged to the pairing, back to the pairable list when the device
  // has advertised. The record itself is left as it is.
  void ReturnToPairable(const RefPtr<Tavrin>& aRecord);

  // A device's volatile trees: its screenshot directory and, when it has a
  // serial number, its transfer directories with their status.
  nsresult BuildVolatileTrees(const RefPtr<Tavrin>& aDevice);
  // The adapter "board-to-board_1" into mSerialAdapter; false when none.
  bool OpenSerialAdapter();
  // Up to three bring-ups, then the drain of the module's first output;
  // false (logged) when either failed.
  bool BringUpModule();
  class EngineEventRunnable;

  // Binds one state to its action: twelve distinct classes, one per state.
  template <nsresult (nsRadioHub::*Action)(const NoEventData*)>
  class HubStateAction final : public StateAction {
   public:
    nsresult InvokeStateAction(StateMachine* aMachine, const NoEventData* aData) const override {
      return (static_cast<nsRadioHub*>(aMachine)->*Action)(aData);
    }
  };

  ~nsRadioHub() override;
  // ShutdownEngine's body; the destructor leaves the listener alone.
  void StopEngine(bool aRemoveListener);

  // The frame of every state action: BEGIN line, monitor held, running
  // state set; `aBody` runs inside, and the END line follows its success.
  // What a body answers when it stopped on purpose (the link was reset or
  // lost): the action returns NS_OK without its END line.
  static constexpr nsresult kActionEndedEarly =
      NS_ERROR_GENERATE_SUCCESS(NS_ERROR_MODULE_GENERAL, 0x0E1);
  // The command-failure path of every state: its error text, the link
  // reset; kActionEndedEarly, or the reset's own failure.
  nsresult ResetAfterFailedStep(const char* aError);
  // While a test has installed a body, it runs in place of every action's
  // own (`aData` is handed to it).
  template <class Body>
  nsresult RunStateAction(HubState aState, const char* aName, Body&& aBody);
  template <class Body>
  nsresult RunStateAction(HubState aState, const char* aName, const NoEventData* aData,
                          Body&& aBody);
  // The body a test installed in place of every action's own.
  nsresult ScriptedStateBody(HubState aState, const NoEventData* aData);
  // What one run of the file-transfer state saw (engine/FileTransferRun.h):
  // the requests served until the device ended or one failed, then booked
  // on the device's record. Booking fails only when the configuration the
  // device took could not be recorded (the link is reset then).
  struct FileTransferRun;
  void ServeFileTransfer(FileTransferRun& aRun);
  nsresult BookFileTransfer(Tavrin& aDevice, const FileTransferRun& aRun);
  // The device's screenshot directory, with its final "/".
  nsCString ScreenshotDirectory(const Tavrin& aDevice) const;
  // Whether a test installed a body for every action.
  static bool StateBodyScripted();

  // The authentication value's text for the current device (pin-code mode
  // 0100 and the pin, or 00000000), byte order reversed for the module;
  // the pin never reaches the log.
  void BuildAuthenticationValue(nsCString& aValue);
  // The default pin text, four hexadecimal digits, from its preference.
  nsCString DefaultPinCode();
  // The connected state's exchange with a newly connected device: NS_OK
  // when the input wait is to be armed, kActionEndedEarly after a link
  // reset, kConnectedLinkLost when the link went meanwhile.
  static constexpr nsresult kConnectedLinkLost =
      NS_ERROR_GENERATE_SUCCESS(NS_ERROR_MODULE_GENERAL, 0x0E2);
  nsresult ConnectedExchange(Tavrin& aDevice);
  nsresult ConnectedAuthentication(Tavrin& aDevice);
  nsresult ConnectedReadings(Tavrin& aDevice, bool aFirmwareChanged);
  // After a write: whether the parser or the error path saw the link go
  // (logged when so).
  bool LinkLost();
  // A key state's start: the response timer stopped and the key's data in
  // `aKey`; without data or a connected device the link is reset and
  // kActionEndedEarly answered.
  nsresult BeginKeyEvent(const NoEventData* aData, const nsData** aKey);
  // Plays one key report of the connected device on `aKeyboard`, or drops
  // it (logged once per connection) when the device has none.
  nsresult PlayKeyReport(const std::shared_ptr<VirtualHID>& aKeyboard, const nsData* aData,
                         nsCString& aReport);
  // A paired slot whose device belongs to another player now: its files go
  // and the slot gets a blank record of its position (the engine may still
  // hold the old one).
  nsresult ForgetForeignTavrin(size_t aSlot);
  bool AnswerIsComplete(const nsACString& aCommand, const nsACString& aAnswer,
                        const nsACString& aExpected);
  // One write call; no byte written is a failure. `aWriter` names the
  // caller in the error line.
  nsresult WriteCommandBytes(const nsACString& aCommand, const char* aWriter);

  // One module line of the output parser, by its kind; the notification,
  // connection-end and scan-result lines have their own steps.
  nsresult HandleModuleLine(const nsCString& aLine);
  nsresult HandleNotification(const nsCString& aLine);
  nsresult HandleConnectionEnd();
  nsresult HandleScanResult(const nsCString& aLine);
  // The serial number the private service's UUID carries: the own one, or
  // for another product type the migration's stand-in (`aWarn` logs it).
  // Anything but eight hexadecimal digits is refused with an error line.
  nsresult PrivateServicePsn(nsACString& aPsn, bool aWarn);
  // The response timer, one shot with the hub as callback (made when the
  // start-up has not made it yet).
  nsresult ArmResponseTimer(uint32_t aMilliseconds);

  // What the hub holds beyond its own memory: its observers on the
  // inter-process service, its three timers and the engine. Run at
  // "xpcom-shutdown" and again by the destructor (`aDestroying`: the
  // serial adapter is then not asked to drop the hub as its listener); the
  // engine is stopped once, the rest may be done any number of times.
  void ReleaseRunningParts(bool aDestroying);

  // The loading of one device directory of the e-paper root: the record
  // it gives (null: none, `aRemove` says whether the directory goes: never
  // when a file of the device could not be read).
  nsresult LoadTavrinDirectory(const nsACString& aName, RefPtr<Tavrin>* aDevice, bool* aRemove);
  // The id of an obsolete ".id" file migrated into ".config" (0 when it is
  // no position or the migration failed); a failure, the file kept, when
  // it cannot be read or holds no number.
  nsresult MigrateObsoleteId(nsIFile* aFile, Tavrin* aDevice, int32_t* aId);

  // The loading of one device directory of the EnOcean root: the record
  // it gives, or null (the directory removed when it had no position,
  // never when its ".config" could not be read).
  nsresult LoadBroadcasterDirectory(const vemto::radiohub::Entry& aEntry,
                                    RefPtr<GAPBroadcaster>* aDevice);
  // Appends a pairable device to its available list, within the list's
  // bounds; the caller holds the monitor.
  void AddAvailableDevice(std::vector<RefPtr<GAPBroadcaster>>& aAvailable,
                          RefPtr<GAPBroadcaster> aDevice);
  void ForgetUnheardDevices(std::vector<RefPtr<GAPBroadcaster>>& aAvailable);

  // A free slot's record: nothing but the position's id.
  static RefPtr<Tavrin> BlankTavrin(uint32_t aPosition);
  // Ten free slots; ten empty EnOcean positions shared by both enabled
  // lists (`aWhat` names them in the trace).
  void PlaceBlankTavrins();
  void PlaceEmptyBroadcasters(const char* aWhat);

  static bool IsWebServerProcess();
  // The error of an operation called in the wrong process, and its answer.
  nsresult RefuseOutsideWebServer();
  nsresult RefuseInWebServer();
  // The error of a registry change asked for outside maintenance mode.
  nsresult RefuseOutsideMaintenance();

  // Switches maintenance mode: the flag at once, and in the web-server
  // process, on the main thread, the five-minute time-out (restarted by
  // every switch on) or, switching off, its cancel and the dump.
  nsresult SwitchMaintenanceMode(bool aOn);
  nsresult SwitchMaintenanceTimer(bool aOn);
  // Every paired device's state on the log, at debug level.
  void DumpDebugInfo();

  // The common body of the two EnOcean pairable lists; the caller holds
  // the monitor. ListAvailable checks the process and takes the monitor.
  nsresult GetPairableDevices(nsIPropertyBag** aResult,
                              const std::vector<RefPtr<GAPBroadcaster>>& aDevices);
  nsresult ListAvailable(nsIPropertyBag** aResult,
                         const std::vector<RefPtr<GAPBroadcaster>>& aDevices);

  // The paired lists' worker for the EnOcean kinds, and the keys of a
  // paired e-paper device's bag; the caller holds the monitor.
  nsresult GetPairedDevices(uint32_t* aCount, nsIPropertyBag*** aDevices,
                            const std::vector<RefPtr<GAPBroadcaster>>& aList);
  nsresult SetPairedTavrinKeys(Tavrin* aDevice, nsIWritablePropertyBag2* aBag);
  // The keys of a paired e-paper device's status record (GATT information).
  nsresult SetTavrinInfoKeys(Tavrin* aDevice, nsIWritablePropertyBag2* aBag);
  // One bag per e-paper slot, free ones included, each with its decimal
  // "psn" ("" when free); a paired slot's other keys come from
  // `aPairedKeys`. The caller holds the monitor.
  using TavrinKeys = nsresult (nsRadioHub::*)(Tavrin*, nsIWritablePropertyBag2*);
  nsresult ListTavrinSlots(uint32_t* aCount, nsIPropertyBag*** aList, TavrinKeys aPairedKeys);
  // The device information of an enabled EnOcean list (with the sensor
  // data for sensors); checks the process and takes the monitor.
  nsresult ListEnOceanInfo(uint32_t* aCount, nsIPropertyBag*** aList,
                           const std::vector<RefPtr<GAPBroadcaster>>& aDevices, bool aSensors);

  // EnOcean pairing by table and unpairing by address, on one kind's
  // enabled and available lists. PairEnOceanTable checks the process, takes
  // the monitor and binds the keyboards; SetPairedDevices refuses a table
  // that is not ten MAC addresses or "" with none twice
  // (NS_ERROR_INVALID_ARG) before it changes anything; WritePairedTable
  // writes the new devices' files and the moved ones' ids, taking them back
  // when one fails.
  // `aKind` is the table's kind (ENOCEAN_PUSHBUTTON or ENOCEAN_SENSOR),
  // `aOtherEnabled` the other kind's table, whose addresses are refused.
  nsresult PairEnOceanTable(const char** aMacs, uint32_t aCount, uint32_t aKind,
                            std::vector<RefPtr<GAPBroadcaster>>& aEnabled,
                            std::vector<RefPtr<GAPBroadcaster>>& aAvailable,
                            const std::vector<RefPtr<GAPBroadcaster>>& aOtherEnabled);
  nsresult SetPairedDevices(const char** aMacs, uint32_t aCount, uint32_t aKind,
                            std::vector<RefPtr<GAPBroadcaster>>& aEnabled,
                            std::vector<RefPtr<GAPBroadcaster>>& aAvailable,
                            const std::vector<RefPtr<GAPBroadcaster>>& aOtherEnabled);
  nsresult WritePairedTable(std::vector<vemto::radiohub::EnOceanPlacement>& aTable);
  // Takes back the files of positions up to `aLast`, included.
  void UndoPairedTable(const std::vector<vemto::radiohub::EnOceanPlacement>& aTable, size_t aLast);
  nsresult DeletePairedDevices(const char** aMacs, uint32_t aCount,
                               std::vector<RefPtr<GAPBroadcaster>>& aEnabled,
                               std::vector<RefPtr<GAPBroadcaster>>& aAvailable);

  // What the other process sends: a button configuration applied to an
  // e-paper slot's flags (web-server process), a picture status stored on
  // its slot (player process).
  nsresult GeckoSetButtonConfiguration(const nsACString& aText);
  nsresult SetTavrinStatus(const nsACString& aStatus);

  // Empties the paired and enabled lists after their files went: paired
  // e-paper slots are freed with their transfer trees, enabled EnOcean
  // devices go back to the available lists. The caller holds the monitor.
  nsresult ForgetAllDevices();

  // The state objects, in state order, and the map that names them: each
  // hub has its own, so a map never points into another (or a destroyed)
  // hub.
  const HubStateAction<&nsRadioHub::ST_StartScan> mStartScanAction;
  const HubStateAction<&nsRadioHub::ST_StopScan> mStopScanAction;
  const HubStateAction<&nsRadioHub::ST_Authentication> mAuthenticationAction;
  const HubStateAction<&nsRadioHub::ST_Connect> mConnectAction;
  const HubStateAction<&nsRadioHub::ST_Connected> mConnectedAction;
  const HubStateAction<&nsRadioHub::ST_GetMonitor> mGetMonitorAction;
  const HubStateAction<&nsRadioHub::ST_FileTransfer> mFileTransferAction;
  const HubStateAction<&nsRadioHub::ST_HIDEvent> mHIDEventAction;
  const HubStateAction<&nsRadioHub::ST_RFIDEvent> mRFIDEventAction;
  const HubStateAction<&nsRadioHub::ST_ConfigurationEvent> mConfigurationEventAction;
  const HubStateAction<&nsRadioHub::ST_StopConnecting> mStopConnectingAction;
  const HubStateAction<&nsRadioHub::ST_Disconnect> mDisconnectAction;
  const std::array<StateMapRow, kHubStateCount> mStateMap;

  nsCOMPtr<nsILog4Logger> mLogger;  // null: the hub logs nothing
  nsCOMPtr<nsIPrefBranch> mPrefBranch;
  mozilla::ReentrantMonitor mMonitor;  // guards the registry
  // Held while the file transfer owns the serial line; always entered
  // before mMonitor.
  mozilla::ReentrantMonitor mFileTransferMonitor;

  // The serial link of the Bluetooth module (web-server process only); the
  // streams are fetched after each opening.
  nsCOMPtr<nsISystemAdapterSerial> mSerialAdapter;
  nsCOMPtr<nsIOutputStream> mSerialOutput;
  nsCOMPtr<nsIInputStream> mSerialInput;
  nsCOMPtr<nsITimer> mTimer;                // the engine's one-shot time-outs
  nsCOMPtr<nsIThread> mStateMachineThread;  // made by the first event
  // Set by the shutdown before it takes the monitor: no event is taken or
  // run after.
  std::atomic<bool> mEngineStopped{false};
  nsCOMPtr<nsITimer> mMaintenanceTimer;  // web-server process only
  nsCOMPtr<nsITimer> mScanStateTimer;
  int64_t mLastScanDataTime = 0;  // microseconds

  // Paired e-paper devices, one slot per position (null: free); in the
  // player process each slot holds a placeholder with its position's id.
  std::vector<RefPtr<Tavrin>> mTavrins;
  // The keyboards of the e-paper positions (keys, RFID wedges) and of the
  // pushbutton positions.
  std::vector<std::shared_ptr<VirtualHID>> mTavrinKeyboards;
  std::vector<std::shared_ptr<VirtualHID>> mWedgeKeyboards;
  std::vector<std::shared_ptr<VirtualHID>> mPushbuttonKeyboards;
  std::vector<RefPtr<Tavrin>> mUnpairedTavrins;  // pairable
  std::vector<RefPtr<Tavrin>> mScanCandidates;   // found by the current scan
  RefPtr<Tavrin> mConnectedTavrin;               // the engine's current device
  std::vector<RefPtr<GAPBroadcaster>> mEnabledSensors;
  std::vector<RefPtr<GAPBroadcaster>> mAvailableSensors;
  std::vector<RefPtr<GAPBroadcaster>> mEnabledPushbuttons;
  std::vector<RefPtr<GAPBroadcaster>> mAvailablePushbuttons;

  // The state whose action ran last (none yet); read under the monitor.
  int32_t mCurrentState = kHubStateCount;
  // Written by the switch and the time-out on their own threads, read
  // under the monitor: every access is one indivisible load or store.
  std::atomic<bool> mMaintenanceMode{false};
  // Set under the monitor; the parser reads them before it takes any lock,
  // so that it never waits for a reader that owns the line (the Kermit
  // transfer in data mode, a synchronous command).
  std::atomic<bool> mMldpMode{false};
  // The command hand-shake, all under the monitor: a synchronous command
  // reads its answer itself; an asynchronous one waits for the parser's
  // word (mAsyncResponseReceived, the answer's text in mLastResponse).
  std::atomic<bool> mSyncCommandPending{false};
  int32_t mInputSequence = 3;  // 3 none yet, 1 HID key, 2 RFID, 0 MLDP data
  // The serial port's native handle as the adapter gives it.
  struct SerialHandle {
    int32_t descriptor = -1;
    uint32_t extra = 0;
  } mSerialHandle;
  uint32_t mInternalError = 0;
  bool mObserverEnabled = false;
  bool mFirstAdvertisePending = true;
  bool mConnectionAlive = false;
  bool mWaitingCmd = false;
  bool mAsyncResponseReceived = false;
  bool mInputEventHandled = false;
  bool mMldpOnly = false;
  std::atomic<bool> mModuleRebooting{false};  // a module reset is under way
  uint32_t mHardwareRebootCount = 0;
  uint64_t mBytesAvailable = 0;
  // Each asynchronous command has its own number; an answer counts only for
  // the number awaited when it came (0: none awaited).
  uint64_t mAsyncGeneration = 0;
  uint64_t mAwaitedGeneration = 0;
  uint64_t mAnsweredGeneration = 0;
  nsCString mOwnPsn;                   // hexadecimal form
  nsCString mSerialLine;               // module output up to its line feed, at most 1 KiB
  bool mDroppingOverlongLine = false;  // until the line feed that ends it
  // Module output that was unread when the last asynchronous command went
  // out: an answer among it answers an earlier command.
  uint64_t mStaleInput = 0;
  bool mStaleLine = false;  // the line being handled ended in that output
  nsCString mLastResponse;
  nsCString mPictureFileName;
  nsCString mTmpDirPath;  // native path of TmpD, the screenshot tree's base
  nsCOMPtr<nsITrsEventHandler> mListener;

  // Calls of the engine's link reset and process abort.
  std::atomic<uint32_t> mResetSerialAndRetryCalls{0};
  std::atomic<uint32_t> mAbortProcessCalls{0};
  // Scan windows in a row in which a paired device claimed another
  // central, by serial number.
  std::map<nsCString, uint32_t> mForeignCentralClaims;
  bool mKeyboardMissingLogged = false;  // once per connection
};

#endif
