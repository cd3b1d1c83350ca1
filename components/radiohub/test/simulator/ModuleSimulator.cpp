/*
 * Plays a serial Bluetooth module on a pseudo-terminal. One reader thread waits on the terminal's
 * master side, splits the bytes it reads into commands, logs each one and writes back a scripted
 * or built-in answer, while test threads change the settings and send lines of their own. In data
 * mode the same thread passes bytes between the terminal and a peer descriptor instead, until that
 * peer ends. One mutex guards the settings, the log and the mode, and another keeps whole writes
 * to the terminal apart.
 */
#include "ModuleSimulator.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "SerialDataListener.h"
#include "vemto/Clock.h"
#include "vemto/DeviceStandInsTesting.h"

namespace vemto::radiohub::test {

NS_IMPL_ISUPPORTS(SerialDataListener, nsISystemAdapterSerialListener)

namespace {

constexpr char kEnd[] = "\r\n";

// Searching backwards from position 0 can match only at the start, so the rest of the text is not
// scanned.
bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// Commands the module acknowledges with "AOK" and nothing else.
bool IsAcknowledged(const std::string& command) {
  // The prefixes keep their comma, so "F,012C,012C" matches here while a bare "F" needs its entry
  // among the whole commands below.
  for (const char* prefix :
       {"SR,", "ST,", "SP,", "SS,", "PS,", "PC,", "SB,", "F,", "SUW,", "CUWV,", "CUWC,"})
    if (StartsWith(command, prefix)) return true;
  for (const char* whole : {"PZ", "J,1", "F", "X", "Z"})
    if (command == whole) return true;
  return false;
}

}  // namespace

// The lines carry no ends; BuiltInAnswer adds them, and the closing "END", when "LC" asks.
ModuleSimulator::ModuleSimulator()
    : mListing({"180A", "  2A25,000B,02", "  2A27,000D,02", "00000000000000004000000000564D54",
                "  00000000000000004000000005564D54,0020,0A,14"}) {
  char name[256] = {};
  if (openpty(&mMaster, &mSlave, name, nullptr, nullptr) != 0)
    throw std::runtime_error("openpty failed");
  // Bytes pass unchanged in both directions until the adapter sets its own
  // terminal mode.
  termios raw{};
  tcgetattr(mSlave, &raw);
  // With a terminal's usual settings the slave would echo the module's lines back to the master,
  // where they would be read as commands.
  cfmakeraw(&raw);
  tcsetattr(mSlave, TCSANOW, &raw);
  // The slave stays open here, so the terminal never hangs up between the
  // adapter's closing and opening it again.
  mTerminalPath = name;
  if (pipe2(mWake, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  // The thread starts last because Run uses the terminal and the wake pipe at once.
  mReader = std::thread([this] { Run(); });
}

// The reader may be blocked in poll without a time limit, so a byte in the pipe wakes it. It is
// joined before any descriptor closes, as it would otherwise go on using closed ones.
ModuleSimulator::~ModuleSimulator() {
  const char stop = 's';
  (void)!write(mWake[1], &stop, 1);
  mReader.join();
  close(mSlave);
  close(mWake[0]);
  close(mWake[1]);
  close(mMaster);
}

void ModuleSimulator::AttachAsSerialAdapter() const {
  const std::filesystem::path state = vemto::DeviceStandInFile("serial");
  std::filesystem::create_directories(state.parent_path());
  std::ofstream(state)
      << nlohmann::json{{"adapters", {{{"name", "board-to-board_1"}, {"device", mTerminalPath}}}}}
             .dump();
}

// A scripted command skips BuiltInAnswer and its effects too: with "K" scripted, the simulated
// connection stays up.
void ModuleSimulator::Script(const std::string& command, const std::string& answer) {
  std::lock_guard<std::mutex> lock(mLock);
  mScripted[command] = answer;
}

void ModuleSimulator::SetCharacteristic(const std::string& uuid, const std::string& hexValue) {
  std::lock_guard<std::mutex> lock(mLock);
  mCharacteristics[uuid] = hexValue;
}

void ModuleSimulator::SetServiceListing(const std::vector<std::string>& lines) {
  std::lock_guard<std::mutex> lock(mLock);
  mListing = lines;
}

void ModuleSimulator::SetConnectsOnRequest(bool connects) {
  std::lock_guard<std::mutex> lock(mLock);
  mConnectsOnRequest = connects;
}

void ModuleSimulator::Send(const std::string& line) { WriteToTerminal(line + kEnd); }

void ModuleSimulator::SendScanResult(const std::string& mac, const std::string& field,
                                     const std::string& name, const std::string& identifier,
                                     const std::string& power) {
  Send(mac + "," + field + "," + name + "," + identifier + "," + power);
}

void ModuleSimulator::SendBroadcast(const std::string& mac, const std::string& field,
                                    const std::string& power, const std::string& data) {
  Send(mac + "," + field + "," + power + ",Brcst:" + data);
}

void ModuleSimulator::SendNotify(const std::string& handle, const std::string& hexValue) {
  Send("Notify," + handle + "," + hexValue);
}

void ModuleSimulator::SendRaw(const std::string& bytes) { WriteToTerminal(bytes); }

void ModuleSimulator::EnterDataMode(int peer) {
  {
    // The peer is set before "MLDP" goes out, so bytes the hub sends on seeing that line are
    // bridged and not parsed as commands.
    std::lock_guard<std::mutex> lock(mLock);
    mDataPeer = peer;
  }
  Send("MLDP");
  // The reader may be waiting on a descriptor set without the peer; this byte makes it go round
  // and include it.
  const char look = 'l';
  (void)!write(mWake[1], &look, 1);
}

bool ModuleSimulator::InDataMode() {
  std::lock_guard<std::mutex> lock(mLock);
  return mDataPeer >= 0;
}

std::vector<ModuleSimulator::Command> ModuleSimulator::Commands() {
  std::lock_guard<std::mutex> lock(mLock);
  return mCommands;
}

bool ModuleSimulator::WaitForCommands(size_t count, uint32_t maxMs) {
  std::unique_lock<std::mutex> lock(mLock);
  // The count runs from construction, not from this call, so a number already reached returns at
  // once. False means the time ran out.
  return mChanged.wait_for(lock, std::chrono::milliseconds(maxMs),
                           [&] { return mCommands.size() >= count; });
}

bool ModuleSimulator::WaitForCommandMode(uint32_t maxMs) {
  std::unique_lock<std::mutex> lock(mLock);
  return mChanged.wait_for(lock, std::chrono::milliseconds(maxMs), [&] { return mDataPeer < 0; });
}

// poll() on a terminal first hands over the bytes still on their way to
// it, so it sees what a count of unread bytes may not see yet.
bool ModuleSimulator::Idle() {
  // In this order: the hub's bytes not read here yet, then read and being
  // answered (the reader marks them before it reads), then the answers.
  pollfd commands = {mMaster, POLLIN, 0};
  if (poll(&commands, 1, 0) > 0 && (commands.revents & POLLIN)) return false;
  {
    std::lock_guard<std::mutex> lock(mLock);
    // Covers the gap in which the bytes have left the terminal but their answer is not written
    // yet.
    if (mHandling) return false;
  }
  AwaitDelivery();
  return true;
}

void ModuleSimulator::AwaitDelivery() {
  pollfd answers = {mSlave, POLLIN, 0};
  // The call itself is what matters; its result is ignored, as the hub may already have read
  // everything.
  poll(&answers, 1, 0);
}

// Asking is not free of effects: "R,1", "E,0,..." and "K" change the connection state that a later
// "Q" reports.
std::string ModuleSimulator::BuiltInAnswer(const std::string& command) {
  std::lock_guard<std::mutex> lock(mLock);
  if (IsAcknowledged(command)) return std::string("AOK") + kEnd;
  if (command == "R,1") {
    mConnected = false;
    return std::string("Reboot") + kEnd + "CMD" + kEnd;
  }
  if (StartsWith(command, "E,0,")) {
    // "E,0,001122AABBCC" leaves "001122AABBCC". The address is kept even when no connection
    // follows, but "Q" shows it only while connected.
    mPeerMac = command.substr(4);
    mConnected = mConnectsOnRequest;
    return std::string("AOK") + kEnd + (mConnectsOnRequest ? std::string("Connected") + kEnd : "");
  }
  if (command == "K") {
    // Remembered before the flag is cleared, so "Connection End" is reported only if there was a
    // connection to end.
    const bool was = mConnected;
    mConnected = false;
    return std::string("AOK") + kEnd + (was ? std::string("Connection End") + kEnd : "");
  }
  if (command == "Q") return (mConnected ? mPeerMac + ",0" : std::string("No Connection")) + kEnd;
  if (command == "LC") {
    std::string listing;
    for (const std::string& line : mListing) listing += line + kEnd;
    return listing + "END" + kEnd;
  }
  if (command == "LS") return std::string("END") + kEnd;
  if (StartsWith(command, "CURV,")) {
    auto value = mCharacteristics.find(command.substr(5));
    // A stored "312E302E33" is answered as "R,312E302E33."; a UUID without a value falls through
    // to "ERR".
    if (value != mCharacteristics.end()) return "R," + value->second + "." + kEnd;
  }
  return std::string("ERR") + kEnd;
}

void ModuleSimulator::HandleCommand(const std::string& command) {
  std::string answer;
  // An empty scripted answer means silence, so emptiness cannot tell whether a script was found.
  bool scripted = false;
  {
    std::lock_guard<std::mutex> lock(mLock);
    // Logged before the answer is written, so whoever has received an answer finds its command in
    // the log.
    mCommands.push_back({vemto::clock::NowMicroseconds(), command});
    auto found = mScripted.find(command);
    if (found != mScripted.end()) {
      answer = found->second;
      scripted = true;
    }
  }
  mChanged.notify_all();
  // Called with mLock released, because BuiltInAnswer takes that lock itself and would deadlock.
  if (!scripted) answer = BuiltInAnswer(command);
  // One write for the whole answer keeps a test's own line from landing between "AOK" and
  // "Connected".
  WriteToTerminal(answer);
}

void ModuleSimulator::WriteToTerminal(const std::string& bytes) {
  std::lock_guard<std::mutex> lock(mWriteLock);
  size_t done = 0;
  while (done < bytes.size()) {
    // A write may take only part of the bytes; the loop goes on from where it stopped.
    const ssize_t n = write(mMaster, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += n;
    } else if (n < 0 && errno == EAGAIN) {
      pollfd out = {mMaster, POLLOUT, 0};
      poll(&out, 1, 100);
    } else if (n < 0 && errno != EINTR) {
      return;  // nobody reads the terminal any more
    }
  }
}

// Like WriteToTerminal it continues after partial writes, but it retries a full descriptor at
// once. Another error drops the rest of the bytes.
void ModuleSimulator::Bridge(const char* bytes, size_t length, int to) {
  size_t done = 0;
  while (done < length) {
    const ssize_t n = write(to, bytes + done, length - done);
    if (n > 0)
      done += n;
    else if (n < 0 && errno != EINTR && errno != EAGAIN)
      return;
  }
}

void ModuleSimulator::Run() {
  // Outlives each pass, so a command that arrives in several reads is put together before it is
  // handled.
  std::string line;
  char buffer[4096];
  for (;;) {
    int peer;
    {
      std::lock_guard<std::mutex> lock(mLock);
      peer = mDataPeer;
    }
    pollfd fds[3] = {{mWake[0], POLLIN, 0}, {mMaster, POLLIN, 0}, {peer, POLLIN, 0}};
    // Without a peer only the first two entries are polled, and the third keeps its zero revents.
    if (poll(fds, peer >= 0 ? 3 : 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents) {
      char why = 0;
      if (read(mWake[0], &why, 1) == 1 && why == 's') return;
    }
    // Tests for any event, not just input, so that a hang-up also leads to the read that finds the
    // end.
    if (peer >= 0 && fds[2].revents) {
      const ssize_t n = read(peer, buffer, sizeof buffer);
      if (n > 0) {
        WriteToTerminal(std::string(buffer, n));
      } else {
        {
          // Data mode ends before "CMD" is sent, so a command written in reaction to the prompt is
          // not bridged to the old peer.
          std::lock_guard<std::mutex> lock(mLock);
          mDataPeer = -1;
        }
        Send("CMD");
        mChanged.notify_all();
      }
    }
    if (fds[1].revents & POLLIN) {
      {
        std::lock_guard<std::mutex> lock(mLock);
        // Set before the read: otherwise Idle could look between the read and the mark and find
        // nothing pending.
        mHandling = true;
      }
      const ssize_t n = read(mMaster, buffer, sizeof buffer);
      auto handled = [this] {
        std::lock_guard<std::mutex> lock(mLock);
        mHandling = false;
      };
      if (n <= 0) {
        handled();
        continue;
      }
      // Data mode may have begun while this pass waited.
      {
        std::lock_guard<std::mutex> lock(mLock);
        // This also catches a peer that ended earlier in this same pass; the bytes just read are
        // then commands.
        peer = mDataPeer;
      }
      if (peer >= 0) {
        Bridge(buffer, n, peer);
        handled();
        continue;
      }
      // "X\nF\nPZ\n" in one read gives three commands. Only "\n" ends one, so a "\r" before it
      // would stay in the text.
      for (ssize_t i = 0; i < n; ++i) {
        if (buffer[i] != '\n') {
          line += buffer[i];
          continue;
        }
        HandleCommand(line);
        line.clear();
      }
      // Cleared only after every complete command of this read was answered, which is what Idle
      // relies on.
      handled();
    } else if (fds[1].revents & (POLLHUP | POLLERR)) {
      // Not expected while the slave is held open; do not spin.
      poll(fds, 1, 10);
    }
  }
}

}  // namespace vemto::radiohub::test
