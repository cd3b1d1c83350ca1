// The Kermit packet engine the e-paper devices talk to: one session record,
// one step function called for every received packet or silence, framing,
// block checks, data-field coding and the server side of S, R and G. The hub
// is always the server. Plain functions over a caller-owned record; files and
// the line are reached only through the record's operation table.
//
// The variant the devices speak differs from the published protocol in a
// few fixed points: packets start with DC3 (0x13), binary data prefixes only
// NUL, CR and DC3, the repeat prefix is 0xCC with counts coded n + 19, the
// directory command carries its name without a length field, a
// retransmission is preceded by 520 'R' fill bytes, and the window is one
// packet.
#ifndef RADIOHUB_KERMIT_KERMITENGINE_H
#define RADIOHUB_KERMIT_KERMITENGINE_H

#include <cstdint>

namespace vemto::radiohub {

// Buffers hold one packet without its mark, terminated: a long packet's
// six header characters and up to 1006 of data and check.
inline constexpr int kKermitPacketSize = 1024;
inline constexpr int kKermitMaxDataAndCheck = 1006;
inline constexpr int kKermitMaxStored = 6 + kKermitMaxDataAndCheck;
// What we send stays shorter than this, mark and end of line included.
inline constexpr int kKermitMaxSent = 1008;
inline constexpr int kKermitMaxLength = 1000;  // the longest packet we take and send
inline constexpr int kKermitNameSize = 256;    // names of files and commands, terminated
inline constexpr int kKermitFileBufferSize = 512;
inline constexpr unsigned char kKermitMark = 0x13;
inline constexpr unsigned char kKermitRepeatPrefix = 0xCC;
inline constexpr int kKermitRetryLimit = 3;
inline constexpr int kKermitFillBytes = 520;

// Protocol states (the session's `state` and the report's `status`).
enum KermitState : int16_t {
  kKermitIdle = 1,          // receiver: waiting for S, R or G
  kKermitWaitFile = 2,      // receiver: waiting for F or B
  kKermitWaitAttrData = 3,  // receiver: waiting for A, D or Z
  kKermitWaitData = 4,      // receiver: waiting for D or Z
  kKermitSentInit = 11,     // sender: S sent
  kKermitSentFile = 12,     // sender: F sent
  kKermitSentAttr = 13,     // sender: A sent
  kKermitSendData = 14,     // sender: sending data
  kKermitSentEof = 15,      // sender: Z sent
  kKermitSentBreak = 16,    // sender: B sent
  kKermitSentHeader = 18,   // sender: X (directory header) sent
};

enum KermitRole : int16_t { kRoleSend = 1, kRoleReceive = 2, kRoleList = 4 };

// The transaction a run recognised (the report's `kind`).
enum KermitKind : uint8_t { kKindNone = 1, kKindSend = 2, kKindGet = 3, kKindDir = 4 };

// Step actions and results.
enum KermitAction : int {
  kActionInit = 0,
  kActionRun = 1,
  kActionReset = 10,
  kActionError = 5,
  kActionErrorPacketOnly = 8,
};
inline constexpr int kStepContinue = 0;
inline constexpr int kStepComplete = 3;
inline constexpr int kStepFailed = -1;

// Open modes of the file operations.
inline constexpr int kOpenRead = 1;
inline constexpr int kOpenWrite = 2;

struct KermitSession;

// What the engine needs of the line and the files. Results are -1 on
// failure unless said otherwise.
struct KermitOperations {
  // Reads one packet into `receivePacket` (without mark and end of line):
  // its length, 0 when nothing came in time, -1 on a line failure, -3 when
  // the module left its data mode.
  int (*readPacket)(KermitSession*);
  int (*writePacket)(KermitSession*, const unsigned char* bytes, int length);
  int (*openFile)(KermitSession*, const char* name, int mode, long size);
  // The file's size, its date into `date`, its transfer type into `*binary`.
  long (*fileInfo)(KermitSession*, const char* name, char* date, int dateSize, int16_t* binary);
  int (*readByte)(KermitSession*);  // the next byte, -1 at the end
  int (*writeData)(KermitSession*, const unsigned char* bytes, int length);
  // Closes the file of `mode`; `code` 'D' discards a received file.
  int (*closeFile)(KermitSession*, int code, int mode);
  // Writes the JSON listing of the directory into `out` (terminated): only
  // whole entries whose coded form fits `codedBudget` characters.
  int (*listDirectory)(KermitSession*, const char* directory, char* out, int outSize,
                       int codedBudget);
  int (*checkFile)(KermitSession*, const char* name);  // 0 when it can be sent
};

struct KermitSendSlot {
  unsigned char packet[kKermitPacketSize];
  int length;
  int16_t sequence;
  bool inUse;
  int16_t retries;
};

struct KermitSession {
  int16_t binary;  // 1 binary, 0 text (from the type attribute of the file)
  int16_t state;
  int16_t role;
  int16_t sendSequence;     // sequence of the next packet we send
  int16_t receiveSequence;  // sequence we expect from the peer
  unsigned char receiveMark;
  unsigned char sendEndOfLine;
  unsigned char receiveEndOfLine;
  int32_t receiveTimeout;  // seconds; the peer's TIME within 1..10
  int32_t sendTimeout;     // seconds; our TIME and the write budget
  int32_t sendMaxLength;   // the peer's MAXL or extended length
  int16_t parity;          // bit 7 is not data: compare marks on 7 bits
  unsigned char peerControlPrefix;
  unsigned char eighthBitPrefix;
  bool eighthBitOn;
  bool repeatOn;
  int16_t blockCheck;  // negotiated type, kept across transactions
  bool forceType3;
  int16_t capabilities;
  // The coded group that did not fit into the last data field.
  unsigned char leftover[8];
  int leftoverLength;
  int lookAhead;   // next file byte for run detection; -2 none read yet, -1 end
  bool fileEnded;  // the read file is at its end and closed
  unsigned char receivePacket[kKermitPacketSize];
  KermitSendSlot sendSlot;
  // The last acknowledgement, sent again when the peer repeats a packet.
  unsigned char lastAck[kKermitPacketSize];
  int lastAckLength;
  int16_t lastAckSequence;
  char name[kKermitNameSize];  // the name of the current command or file
  bool nameTooLong;
  const char* pendingFile;  // the one file a GET still has to send
  bool writeOpen;           // a received file is open
  bool readOpen;            // a file being sent is open
  unsigned char output[kKermitFileBufferSize];
  int outputCount;
  int32_t resends;
  bool damaged;       // the last packet read was cut short or failed its checks
  char directory[2];  // first character of the requested directory name
  char root[kKermitNameSize];
  int* line;  // the caller's serial-line descriptor, read at every use
  KermitOperations ops;
};

struct KermitReport {
  int16_t status;
  char fileName[14];
  char fileDate[21];
  int32_t fileSize;
  int32_t bytesAcknowledged;
  int32_t bytesRead;
  const char* resultName;
  uint8_t kind;
  // The whole listing sent for a DIR, as the caller reads the etags from it.
  char directoryText[kKermitPacketSize];
};

// One step of the engine; see KermitAction. Run: `length` bytes of
// `session->receivePacket` (below 4: nothing arrived in time). Error: sends
// `message` as an error packet and closes the open file.
int kermit_step(int action, KermitSession* session, int length, const char* message,
                KermitReport* report);

// How many characters `bytes` take once coded into a data field.
int kermit_coded_length(const KermitSession* session, const unsigned char* bytes, int length);

// The 16-bit CRC of the protocol (reflected CCITT, initial value 0).
uint16_t kermit_crc16(const unsigned char* bytes, int length);

}  // namespace vemto::radiohub

#endif
