// The Bluetooth module as the hub's serial line sees it, for tests: the peer
// end of a pseudo-terminal that reads the hub's commands (one line each,
// ended by "\n") and answers them with the module's lines (each ended by
// "\r\n"), and that sends the module's own lines (scan results, broadcasts,
// connection reports, notifications) when a test asks.
//
//   ModuleSimulator module;              // terminal made, answering
//   ... point the serial adapter at module.TerminalPath() ...
//   module.Script("X", "");              // "X" is met with silence
//   module.Send("Connected");            // "Connected\r\n" on the line
//   module.WaitForCommands(3, 5000);     // the hub wrote three commands
//
// In data mode ("MLDP") the terminal is joined byte for byte to an outside
// descriptor (a Kermit client's socket) until that side closes; then the
// module prints "CMD" and reads commands again.
#ifndef RADIOHUB_TEST_SIMULATOR_MODULESIMULATOR_H
#define RADIOHUB_TEST_SIMULATOR_MODULESIMULATOR_H

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vemto::radiohub::test {

class ModuleSimulator {
 public:
  struct Command {
    int64_t atMicroseconds;  // the platform clock when the line was complete
    std::string text;        // without its "\n"
  };

  ModuleSimulator();
  ~ModuleSimulator();
  ModuleSimulator(const ModuleSimulator&) = delete;
  ModuleSimulator& operator=(const ModuleSimulator&) = delete;

  // The terminal the hub's serial adapter opens.
  const std::string& TerminalPath() const { return mTerminalPath; }
  // Writes the serial stand-in's state so that the platform's adapter
  // "board-to-board_1" is this terminal (the platform must be up).
  void AttachAsSerialAdapter() const;

  // The answer to exactly `command` (without "\n") from now on, written as
  // given ("" is silence); replaces the built-in answer.
  void Script(const std::string& command, const std::string& answer);
  // The value a characteristic read ("CURV,<uuid>") answers with; a UUID
  // without a value answers "ERR".
  void SetCharacteristic(const std::string& uuid, const std::string& hexValue);
  // The listing "LC" answers with, lines without their ends ("END" added).
  void SetServiceListing(const std::vector<std::string>& lines);
  // Whether "E,0,<MAC>" is followed by "Connected" (it is by default).
  void SetConnectsOnRequest(bool connects);

  // The module's own lines, "\r\n" appended.
  void Send(const std::string& line);
  // "<MAC>,<field>,<name>,<identifier>,<power>"
  void SendScanResult(const std::string& mac, const std::string& field, const std::string& name,
                      const std::string& identifier, const std::string& power);
  // "<MAC>,<field>,<power>,Brcst:<data>"
  void SendBroadcast(const std::string& mac, const std::string& field, const std::string& power,
                     const std::string& data);
  // "Notify,<handle>,<value>"
  void SendNotify(const std::string& handle, const std::string& hexValue);
  // Bytes exactly as given.
  void SendRaw(const std::string& bytes);

  // "MLDP", then the terminal and `peer` (a socket or terminal descriptor,
  // not taken over) exchange bytes until `peer` reports end of file; then
  // "CMD". Returns once data mode has begun.
  void EnterDataMode(int peer);
  bool InDataMode();

  // Every command read so far, in order.
  std::vector<Command> Commands();
  // Waits (at most `maxMs` of real time) until `count` commands were read.
  bool WaitForCommands(size_t count, uint32_t maxMs);
  // Waits (at most `maxMs`) until data mode has ended.
  bool WaitForCommandMode(uint32_t maxMs);

  // Nothing of the hub's is waiting to be read or answered here, and what
  // the module wrote has reached the hub's side of the line: a test on
  // virtual time may move the clock without cutting an answer short.
  bool Idle();
  // What the module wrote so far has reached the hub's side of the line
  // (read there or waiting to be read). A terminal hands bytes across a
  // little later than the write returns, later still on a loaded machine.
  void AwaitDelivery();

  // What the module answers to a command by itself.
  std::string BuiltInAnswer(const std::string& command);

 private:
  void Run();
  void HandleCommand(const std::string& command);
  void Bridge(const char* bytes, size_t length, int to);
  void WriteToTerminal(const std::string& bytes);

  std::string mTerminalPath;
  int mMaster = -1;
  int mSlave = -1;          // held open: the hub's side of the line
  int mWake[2] = {-1, -1};  // tells the reader to stop or to look again

  std::mutex mLock;
  std::condition_variable mChanged;
  std::mutex mWriteLock;  // one writer of the terminal at a time
  std::map<std::string, std::string> mScripted;
  std::map<std::string, std::string> mCharacteristics;
  std::vector<std::string> mListing;
  bool mConnectsOnRequest = true;
  bool mConnected = false;
  std::string mPeerMac;
  std::vector<Command> mCommands;
  int mDataPeer = -1;      // >= 0 in data mode
  bool mHandling = false;  // bytes read and not yet answered
  std::thread mReader;
};

}  // namespace vemto::radiohub::test

#endif
