// The engine's step function: parameter exchange, retransmission, the
// receiver's and the sender's states and the three server commands.
#include "kermit/KermitEngine.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "kermit/KermitFrames.h"

namespace vemto::radiohub {

using namespace kermit;

namespace {

constexpr int kSendInitLength = 13;
// The longest run one repeat group can count: coded as n + 19, 236 gives 255, the largest value of
// a byte.
constexpr int kMaxRun = 236;
// The fewest characters a data field may hold, so one coded group always
// fits whatever the peer's maximum length says.
constexpr int kMinField = 8;
constexpr char kNotAccessible[] = "The file specified in GET parameters is not accessible";

int InitCheckType(const KermitSession* s) { return s->forceType3 ? 3 : 1; }
int DataCheckType(const KermitSession* s) { return s->forceType3 ? 3 : s->blockCheck; }
// Sequence numbers run from 0 to 63, so 63 is followed by 0.
int NextSequence(int aSequence) { return (aSequence + 1) % 64; }

// Room for coded data once the check and 9 more characters are taken off. With a peer limit of 60
// and a check of one character that is 50; with a limit of 10 it would be 0, and kMinField
// applies.
int FieldCapacity(const KermitSession* s) {
  return std::max(s->sendMaxLength - CheckLength(DataCheckType(s)) - 9, kMinField);
}

int WriteBytes(KermitSession* s, const unsigned char* aBytes, int aLength) {
  return s->ops.writePacket(s, aBytes, aLength) < 0 ? -1 : 0;
}

// Sends a packet that waits in the send slot for its acknowledgement.
int SendKept(KermitSession* s, unsigned char aType, const unsigned char* aData, int aLength,
             int aCheckType) {
  // The packet is framed in the slot itself, so that Resend can repeat the same bytes. There is
  // one slot: a caller must have the acknowledgement of the packet before, or that packet can no
  // longer be repeated.
  KermitSendSlot& slot = s->sendSlot;
  const int length = FramePacket(s, aType, s->sendSequence, aData, aLength, aCheckType, slot.packet,
                                 kKermitMaxSent - 1);
  if (length < 0) return -1;
  slot.length = length;
  slot.sequence = s->sendSequence;
  slot.inUse = true;
  // The retry limit counts for each packet, not for the whole transfer.
  slot.retries = 0;
  s->sendSequence = static_cast<int16_t>(NextSequence(s->sendSequence));
  return WriteBytes(s, slot.packet, length);
}

// Keeps the acknowledgement for a peer that missed it, and moves the expected sequence on: after
// acknowledging 63 the next packet must be 0. Answering a packet is thus what makes Receive accept
// the one after it.
int SendAck(KermitSession* s, int aSequence, const unsigned char* aData, int aLength,
            int aCheckType) {
  const int length =
      FramePacket(s, 'Y', aSequence, aData, aLength, aCheckType, s->lastAck, kKermitMaxSent - 1);
  if (length < 0) return -1;
  s->lastAckLength = length;
  s->lastAckSequence = static_cast<int16_t>(aSequence);
  s->receiveSequence = static_cast<int16_t>(NextSequence(aSequence));
  return WriteBytes(s, s->lastAck, length);
}

// Not kept and without effect on the expected sequence, as the packet asked for is still to come.
int SendNak(KermitSession* s, int aSequence) {
  unsigned char packet[16];
  const int length =
      FramePacket(s, 'N', aSequence, nullptr, 0, DataCheckType(s), packet, sizeof packet);
  return WriteBytes(s, packet, length);
}

// Goes out as sequence 0 in the check type of the first exchange, which does not depend on what
// was negotiated. The message is cut at 90 bytes, and one that cannot be coded leaves an empty
// packet. A failed write is ignored, since the callers have no other way to tell the peer.
void SendErrorPacket(KermitSession* s, const char* aMessage) {
  unsigned char data[200];
  const int coded =
      EncodeText(s, reinterpret_cast<const unsigned char*>(aMessage),
                 static_cast<int>(std::min<size_t>(std::strlen(aMessage), 90)), data, sizeof data);
  unsigned char packet[kKermitPacketSize];
  const int length =
      FramePacket(s, 'E', 0, data, std::max(coded, 0), InitCheckType(s), packet, sizeof packet);
  if (length > 0) WriteBytes(s, packet, length);
}

// Closes whatever file is open; a file being received is discarded.
void CloseOpenFiles(KermitSession* s) {
  if (s->readOpen) {
    s->ops.closeFile(s, 0, kOpenRead);
    s->readOpen = false;
  }
  // The code 'D' makes CloseFile remove the partial copy, so an older file of that name stays as
  // it was.
  if (s->writeOpen) {
    s->ops.closeFile(s, 'D', kOpenWrite);
    s->writeOpen = false;
  }
}

// Returns kStepFailed so that a state can end with "return Fail(...)".
int Fail(KermitSession* s, const char* aMessage) {
  SendErrorPacket(s, aMessage);
  CloseOpenFiles(s);
  return kStepFailed;
}

// A retransmission of the packet in the send slot, after the fill the
// devices expect.
int Resend(KermitSession* s) {
  // With no packet waiting this succeeds without writing. At the retry limit it returns -1, which
  // its callers turn into a failed run.
  KermitSendSlot& slot = s->sendSlot;
  if (!slot.inUse) return 0;
  if (slot.retries >= kKermitRetryLimit) return -1;
  ++slot.retries;
  ++s->resends;
  unsigned char fill[kKermitFillBytes];
  std::memset(fill, 'R', sizeof fill);
  if (WriteBytes(s, fill, sizeof fill) < 0) return -1;
  return WriteBytes(s, slot.packet, slot.length);
}

// Our side of the parameter exchange, built from the session's present values. An answer has to be
// built after ReadParameters, so that it carries what was agreed and not what we had before.
int BuildParameters(const KermitSession* s, unsigned char* aOut) {
  aOut[0] = ToChar(94);
  aOut[1] = ToChar(s->sendTimeout);
  aOut[2] = ToChar(0);
  aOut[3] = '@';
  aOut[4] = ToChar(13);
  aOut[5] = '#';
  // 'Y' offers eighth-bit prefixing without asking for it; a prefix character in its place asks
  // for it.
  aOut[6] = s->eighthBitOn ? s->eighthBitPrefix : 'Y';
  aOut[7] = static_cast<unsigned char>('0' + (s->forceType3 ? 3 : s->blockCheck));
  aOut[8] = kKermitRepeatPrefix;
  aOut[9] = ToChar(s->capabilities);
  aOut[10] = ToChar(1);
  // The long length in two digits of base 95: a limit of 1000 would go as 10 and 50.
  // ReadParameters puts the peer's pair together the same way, 95 * 10 + 50.
  aOut[11] = ToChar(kKermitMaxLength / 95);
  aOut[12] = ToChar(kKermitMaxLength % 95);
  return kSendInitLength;
}

// The letters 'Y' and 'N' lie between the two ranges, so an answer to the prefix offer is not
// mistaken for a prefix.
bool IsPrefixChar(unsigned char c) { return (c >= 33 && c <= 62) || (c >= 96 && c <= 126); }

// A length of 9 or less leaves no room for data and counts as 60; a larger one is limited to our
// own maximum.
int FloorMaxLength(int aLength) { return aLength <= 9 ? 60 : std::min(aLength, kKermitMaxLength); }

// A field is read only when the data reach it, so a short packet leaves the later values as they
// were.
void ReadParameters(KermitSession* s, const unsigned char* d, int aLength) {
  if (aLength > 0) s->sendMaxLength = FloorMaxLength(UnChar(d[0]));
  // The peer's TIME says how long to wait for it; a wait beyond 10 s would
  // hold the engine thread for minutes over five silences.
  if (aLength > 1) s->receiveTimeout = std::clamp(UnChar(d[1]), 1, 10);
  if (aLength > 4) s->sendEndOfLine = static_cast<unsigned char>(UnChar(d[4]));
  if (aLength > 5 && IsPrefixChar(d[5])) s->peerControlPrefix = d[5];
  // A prefix from the peer turns prefixing on at once. A 'Y' only agrees to it, so it counts when
  // parity already calls for it, and '&' is then used. With any other value the setting stays.
  // Reset does not touch it, so it holds for later requests of the session.
  if (aLength > 6) {
    const unsigned char q = d[6];
    if (IsPrefixChar(q)) {
      s->eighthBitOn = true;
      s->parity = 1;
      s->eighthBitPrefix = q;
    } else if (q == 'Y' && s->parity) {
      s->eighthBitOn = true;
      s->eighthBitPrefix = '&';
    }
  }
  // Anything but '1' to '3' falls back to type 1. The new type counts from the packet after the
  // exchange, as both packets of the exchange itself use InitCheckType.
  if (aLength > 7) s->blockCheck = (d[7] >= '1' && d[7] <= '3') ? d[7] - '0' : 1;
  // Our counts are coded n + 19, which only a peer offering our own prefix
  // reads: any other peer gets no repeat counts either way.
  if (aLength > 8) s->repeatOn = d[8] == kKermitRepeatPrefix;
  if (aLength > 9) {
    const int peer = UnChar(d[9]);
    // Our capabilities shrink to those both sides have: with our 10 (8 and 2), a peer offering
    // just 2 leaves 2, and no attributes are sent.
    s->capabilities &= ~(0x10 | 0x20);
    for (int bit : {2, 4, 8})
      if (!(peer & bit)) s->capabilities &= ~bit;
    // The lowest bit of a capability byte says that another one follows. k stops at the last of
    // them, with the window at k + 1 and the long length at k + 2 and k + 3: 11 and 12 when there
    // is one byte, as in BuildParameters.
    int k = 9;
    while (k + 1 < aLength && (UnChar(d[k]) & 1)) ++k;
    // WINDO could only lower a window of one packet.
    if (k + 3 < aLength && (s->capabilities & 2) && (peer & 2))
      s->sendMaxLength = FloorMaxLength(95 * UnChar(d[k + 2]) + UnChar(d[k + 3]));
  }
}

// The report keeps a short copy of a name; the session the whole of it.
void CopyCut(char* aOut, size_t aSize, const char* aText) {
  // aSize must be at least 1, as the closing NUL is always written.
  const size_t n = std::min(std::strlen(aText), aSize - 1);
  std::memcpy(aOut, aText, n);
  aOut[n] = '\0';
}

// What PutName needs between the calls DecodeField makes for one field.
struct NameSink {
  char* out;
  int size;
  int length;
  bool bad;
};

// Called with a byte and how often it repeats. Returning false stops the decoding. One place is
// kept for the NUL, so a buffer of 10 takes 9 characters.
bool PutName(void* aContext, unsigned char aByte, int aCount) {
  auto* sink = static_cast<NameSink*>(aContext);
  for (int i = 0; i < aCount; ++i) {
    if (aByte == 0 || sink->length + 1 >= sink->size) {
      sink->bad = true;
      return false;
    }
    sink->out[sink->length++] = static_cast<char>(aByte);
  }
  sink->out[sink->length] = '\0';
  return true;
}

// Decodes a name or command into the session's name buffer and a cut copy
// into the report. A name too long for the buffer, or holding a NUL, is
// left empty so that no file operation takes it.
bool DecodeName(KermitSession* s, const Packet& p, KermitReport* r) {
  // The session's name buffer is reused by each command and file header, and pointers into it
  // (resultName, pendingFile) follow its content. The callers here go by the empty name and not by
  // the result.
  NameSink sink{s->name, kKermitNameSize, 0, false};
  s->name[0] = '\0';
  DecodeField(s, p.data, p.dataLength, PutName, &sink);
  if (sink.bad) s->name[0] = '\0';
  CopyCut(r->fileName, sizeof r->fileName, s->name);
  return !sink.bad;
}

struct DataSink {
  KermitSession* s;
  KermitReport* r;
  bool failed;
};

// Collects decoded bytes across packets and writes them out when the buffer is full. The count is
// below the buffer size on entry, so the store before the test stays inside. What is left at the
// end of the file is written by Flush.
bool PutData(void* aContext, unsigned char aByte, int aCount) {
  auto* sink = static_cast<DataSink*>(aContext);
  KermitSession* s = sink->s;
  for (int i = 0; i < aCount; ++i) {
    s->output[s->outputCount++] = aByte;
    if (s->outputCount == kKermitFileBufferSize) {
      if (s->ops.writeData(s, s->output, s->outputCount) < 0) {
        sink->failed = true;
        return false;
      }
      s->outputCount = 0;
    }
  }
  // Counted after the whole run is stored; a run whose write failed is left out.
  sink->r->bytesAcknowledged += aCount;
  return true;
}

bool StoreData(KermitSession* s, const Packet& p, KermitReport* r) {
  DataSink sink{s, r, false};
  DecodeField(s, p.data, p.dataLength, PutData, &sink);
  return !sink.failed;
}

// The count goes to 0 even when the write fails, so the same bytes are not offered twice.
int Flush(KermitSession* s) {
  if (s->outputCount == 0) return 0;
  const int result = s->ops.writeData(s, s->output, s->outputCount);
  s->outputCount = 0;
  return result < 0 ? -1 : 0;
}

// Entries are a tag, a coded length and that many bytes. An entry that runs past the packet ends
// the reading, and those before it keep their effect. Unknown tags are skipped by their length.
void ReadAttributes(KermitSession* s, const Packet& p, KermitReport* r) {
  const unsigned char* d = p.data;
  bool exactSize = false;
  int i = 0;
  while (i + 2 <= p.dataLength) {
    const unsigned char tag = d[i];
    const int length = UnChar(d[i + 1]);
    i += 2;
    if (length < 0 || i + length > p.dataLength) break;
    const unsigned char* value = d + i;
    i += length;
    if (tag == '"' && length > 0) {
      if (value[0] == 'A') s->binary = 0;
      if (value[0] == 'B') s->binary = 1;
    } else if (tag == '1' || tag == '!') {
      // '1' gives the size in bytes, '!' in units of 1024: a '!' entry of "3" means 3072. The
      // exact size wins in whichever order the two come.
      long long size = 0;
      // Digits stop being taken once the number reaches 2^40, so neither the next digit nor the
      // factor 1024 can overflow 64 bits. The result is then limited to what fileSize holds.
      for (int k = 0; k < length && value[k] >= '0' && value[k] <= '9' && size < (1LL << 40); ++k)
        size = size * 10 + (value[k] - '0');
      if (tag == '!') size *= 1024;
      if (tag == '1' || !exactSize)
        r->fileSize = static_cast<int32_t>(std::min(size, 0x7FFFFFFFLL));
      exactSize = exactSize || tag == '1';
    } else if (tag == '#') {
      // The value is not terminated in the packet, hence the counted copy.
      const int n = std::min(length, 20);
      std::memcpy(r->fileDate, value, n);
      r->fileDate[n] = '\0';
    }
  }
}

// Opens our sending side in answer to GET or DIR. The role tells OnAck whether a file or the
// listing follows.
int SendInit(KermitSession* s, int16_t aRole) {
  unsigned char params[kSendInitLength];
  BuildParameters(s, params);
  s->sendSequence = 0;
  if (SendKept(s, 'S', params, kSendInitLength, InitCheckType(s)) < 0) return -1;
  s->state = kKermitSentInit;
  s->role = aRole;
  return kStepContinue;
}

// Uses the first check type even when another has just been agreed, because the peer changes over
// after reading this answer.
int AckWithParameters(KermitSession* s, int aSequence) {
  unsigned char params[kSendInitLength];
  BuildParameters(s, params);
  return SendAck(s, aSequence, params, kSendInitLength, InitCheckType(s));
}

int AckEmpty(KermitSession* s, int aSequence) {
  return SendAck(s, aSequence, nullptr, 0, DataCheckType(s)) < 0 ? kStepFailed : kStepContinue;
}

// --- the server's idle state -------------------------------------------

int ServerCommand(KermitSession* s, const Packet& p, KermitReport* r) {
  // Handles one command in the idle state. SEND and the parameter exchange get an acknowledgement;
  // GET and DIR are answered by our own S packet, which starts the sending states.
  switch (p.type) {
    case 'S':
      r->kind = kKindSend;
      ReadParameters(s, p.data, p.dataLength);
      s->state = kKermitWaitFile;
      s->role = kRoleReceive;
      return AckWithParameters(s, p.sequence) < 0 ? kStepFailed : kStepContinue;
    case 'I':
      // A client's parameter exchange before its command: answered like S,
      // and the server stays idle for the command.
      ReadParameters(s, p.data, p.dataLength);
      return AckWithParameters(s, p.sequence) < 0 ? kStepFailed : kStepContinue;
    case 'R':
      r->kind = kKindGet;
      DecodeName(s, p, r);
      r->resultName = s->name;
      if (s->name[0] == '\0' || s->ops.checkFile(s, s->name) != 0) return Fail(s, kNotAccessible);
      // Points into the session's name buffer and copies nothing, so no name may be decoded there
      // until the file is sent.
      s->pendingFile = s->name;
      return SendInit(s, kRoleSend) < 0 ? kStepFailed : kStepContinue;
    case 'G': {
      DecodeName(s, p, r);
      // DIR is the one generic command served.
      if (s->name[0] != 'D') return Fail(s, "Unknown generic command");
      r->kind = kKindDir;
      // The name follows the command letter directly, up to a space.
      char* end = std::strchr(s->name + 1, ' ');
      if (end) *end = '\0';
      s->directory[0] = s->name[1];
      s->directory[1] = '\0';
      return SendInit(s, kRoleList) < 0 ? kStepFailed : kStepContinue;
    }
    default:
      // A NAK for sequence 0 asks the peer for its command again.
      return SendNak(s, 0) < 0 ? kStepFailed : kStepContinue;
  }
}

// --- receiving files -----------------------------------------------------

int AckFileName(KermitSession* s, int aSequence) {
  // With a check of one character, a coded name of up to 91 characters goes back; at 92 the sum
  // reaches 93 and the acknowledgement goes out empty.
  unsigned char coded[96];
  int length = EncodeText(s, reinterpret_cast<const unsigned char*>(s->name),
                          static_cast<int>(std::strlen(s->name)), coded, sizeof coded);
  // The name only goes back when it fits a short packet.
  if (length < 0 || length + CheckLength(DataCheckType(s)) >= 93) length = 0;
  return SendAck(s, aSequence, coded, length, DataCheckType(s)) < 0 ? kStepFailed : kStepContinue;
}

// The reason given with the end of a file: 'D' tells CloseFile to discard it, and 0 stands for
// none.
int CloseCode(const Packet& p) { return p.dataLength > 0 ? p.data[0] : 0; }

// The states follow the packets: F leads from kKermitWaitFile to kKermitWaitAttrData, the first D
// to kKermitWaitData, and Z back to the start for another file or the closing B. Receive has
// checked the sequence, so each packet is handled once.
int ReceiveFile(KermitSession* s, const Packet& p, KermitReport* r) {
  switch (s->state) {
    case kKermitWaitFile:
      switch (p.type) {
        case 'F':
          DecodeName(s, p, r);
          r->fileSize = 0;
          r->fileDate[0] = '\0';
          r->bytesAcknowledged = 0;
          r->bytesRead = 0;
          // Each file is binary unless its type attribute says text.
          s->binary = 1;
          // Nothing is opened yet: the attributes may still change the type and the size, and the
          // first D or Z opens the file.
          s->state = kKermitWaitAttrData;
          return AckFileName(s, p.sequence);
        case 'B':
          // With several files in one request, this is the name of the last one.
          r->resultName = s->name;
          return AckEmpty(s, p.sequence) < 0 ? kStepFailed : kStepComplete;
        case 'Z':
          return AckEmpty(s, p.sequence);
        case 'S':
          ReadParameters(s, p.data, p.dataLength);
          return AckWithParameters(s, p.sequence) < 0 ? kStepFailed : kStepContinue;
        default:
          return kStepFailed;
      }
    case kKermitWaitAttrData:
      switch (p.type) {
        case 'A':
          ReadAttributes(s, p, r);
          return SendAck(s, p.sequence, reinterpret_cast<const unsigned char*>("Y"), 1,
                         DataCheckType(s)) < 0
                     ? kStepFailed
                     : kStepContinue;
        case 'D':
          if (s->ops.openFile(s, s->name, kOpenWrite, r->fileSize) < 0)
            return Fail(s, "dido cannot open output file");
          // Set before the data are stored, so that a failed write makes Fail discard the partial
          // copy.
          s->writeOpen = true;
          s->outputCount = 0;
          s->state = kKermitWaitData;
          if (!StoreData(s, p, r)) return Fail(s, "dido Error writing data to file");
          return AckEmpty(s, p.sequence);
        // An end with no data before it makes an empty file: it is opened and closed in one step,
        // unless the code discards it.
        case 'Z':
          if (s->ops.openFile(s, s->name, kOpenWrite, 0) < 0)
            return Fail(s, "dido File refused or cannot be opened");
          s->writeOpen = false;
          if (s->ops.closeFile(s, CloseCode(p), kOpenWrite) < 0)
            return Fail(s, "dido Error closing empty file");
          s->state = kKermitWaitFile;
          return AckEmpty(s, p.sequence);
        case 'F':
          return AckEmpty(s, p.sequence);
        default:
          return Fail(s, "dido R_ATTR error 3 unexpected packet type");
      }
    default:  // kKermitWaitData
      switch (p.type) {
        case 'D':
          if (!StoreData(s, p, r)) return Fail(s, "dido hgr failed");
          return AckEmpty(s, p.sequence);
        case 'X':
          return AckEmpty(s, p.sequence);
        case 'Z':
          // A file whose last bytes could not be written is not kept.
          if (Flush(s) < 0) return Fail(s, "DIDO flush to file failed");
          // Cleared before the close: CloseFile gives up the descriptor even when it fails, and
          // Fail must not close it again.
          s->writeOpen = false;
          if (s->ops.closeFile(s, CloseCode(p), kOpenWrite) < 0)
            return Fail(s, "dido Can't close file");
          s->state = kKermitWaitFile;
          return AckEmpty(s, p.sequence);
        default:
          return Fail(s, "dido error 4 unexpected packet type");
      }
  }
}

int Receive(KermitSession* s, const Packet& p, KermitReport* r) {
  // A command starts a new exchange, so its sequence is taken as it comes and sets the one
  // expected next.
  if (s->state == kKermitIdle) return ServerCommand(s, p, r);
  // A repeated packet must not be handled again, or its data would be stored twice. One that is
  // neither expected nor the last acknowledged is dropped without an answer.
  if (p.sequence != s->receiveSequence) {
    // The peer missed our acknowledgement: it goes again.
    if (s->lastAckLength > 0 && p.sequence == s->lastAckSequence)
      return WriteBytes(s, s->lastAck, s->lastAckLength) < 0 ? kStepFailed : kStepContinue;
    return kStepContinue;
  }
  return ReceiveFile(s, p, r);
}

// --- sending files and the listing ----------------------------------------

int NextByte(KermitSession* s) {
  // -2 marks an empty look-ahead, since -1 already stands for the end of the file.
  if (s->lookAhead != -2) {
    const int c = s->lookAhead;
    s->lookAhead = -2;
    return c;
  }
  return s->ops.readByte(s);
}

int PeekByte(KermitSession* s) {
  // The end of the file is kept like a byte, so peeking again does not read again.
  if (s->lookAhead == -2) s->lookAhead = s->ops.readByte(s);
  return s->lookAhead;
}

// Fills a data field from the read file: its length, 0 at the end.
int FillData(KermitSession* s, unsigned char* aField, KermitReport* r) {
  // Fills the field with whole coded groups. One that does not fit waits in the leftover and opens
  // the next field. As kMinField is as large as the group buffer, an empty field takes any group,
  // so a result of 0 can only mean the end.
  const int capacity = FieldCapacity(s);
  int n = 0;
  if (s->leftoverLength > 0) {
    std::memcpy(aField, s->leftover, s->leftoverLength);
    n = s->leftoverLength;
    s->leftoverLength = 0;
  }
  while (!s->fileEnded) {
    const int c = NextByte(s);
    if (c < 0) {
      s->fileEnded = true;
      break;
    }
    int count = 1;
    // Counts equal bytes ahead. For "aaaab" the count is 4 and the 'b' stays in the look-ahead for
    // the next round. The end, -1, never equals a byte read.
    while (s->repeatOn && count < kMaxRun && PeekByte(s) == c) {
      NextByte(s);
      ++count;
    }
    r->bytesRead += count;
    unsigned char group[8];
    const int g = EncodeGroup(s, static_cast<unsigned char>(c), count, group);
    // With a capacity of 50 and 48 characters filled, a group of 4 is put aside and the field goes
    // out with 48.
    if (n + g > capacity) {
      std::memcpy(s->leftover, group, g);
      s->leftoverLength = g;
      break;
    }
    std::memcpy(aField + n, group, g);
    n += g;
  }
  return n;
}

// Reached at the end of the data and when the receiver breaks off. The file is closed first, as
// nothing more is read from it.
int SendEof(KermitSession* s) {
  if (s->readOpen) {
    s->ops.closeFile(s, 0, kOpenRead);
    s->readOpen = false;
  }
  if (SendKept(s, 'Z', nullptr, 0, DataCheckType(s)) < 0) return kStepFailed;
  s->state = kKermitSentEof;
  return kStepContinue;
}

int SendNextData(KermitSession* s, KermitReport* r) {
  unsigned char field[kKermitPacketSize];
  const int n = FillData(s, field, r);
  // No empty D is sent: an empty file goes straight to Z.
  if (n == 0) return SendEof(s);
  if (SendKept(s, 'D', field, n, DataCheckType(s)) < 0) return kStepFailed;
  s->state = kKermitSendData;
  return kStepContinue;
}

// With a message, a failure is also told to the peer in an error packet; without one it only ends
// the run.
int SendBreak(KermitSession* s, const char* aFailure) {
  if (SendKept(s, 'B', nullptr, 0, DataCheckType(s)) < 0)
    return aFailure ? Fail(s, aFailure) : kStepFailed;
  s->state = kKermitSentBreak;
  return kStepContinue;
}

// Called after our S and again after each Z. The pending name is taken away on the first call, so
// the second one sends the closing B.
int NextFile(KermitSession* s, KermitReport* r) {
  if (!s->pendingFile) return SendBreak(s, nullptr);
  const char* name = s->pendingFile;
  s->pendingFile = nullptr;
  CopyCut(r->fileName, sizeof r->fileName, name);
  // Sets the binary flag, by which ReadFileByte chooses its refill, so it comes before any read. A
  // failure here counts as size 0; the open that follows decides.
  const long size = s->ops.fileInfo(s, name, r->fileDate, sizeof r->fileDate, &s->binary);
  r->fileSize = size < 0 ? 0 : static_cast<int32_t>(std::min(size, 0x7FFFFFFFL));
  if (s->ops.openFile(s, name, kOpenRead, 0) < 0) return kStepFailed;
  s->readOpen = true;
  // What an earlier file left in the look-ahead and the leftover must not open this one.
  s->lookAhead = -2;
  s->leftoverLength = 0;
  s->fileEnded = false;
  unsigned char coded[kKermitPacketSize];
  const int length = EncodeText(s, reinterpret_cast<const unsigned char*>(name),
                                static_cast<int>(std::strlen(name)), coded, FieldCapacity(s));
  if (length < 0) return Fail(s, "DIDO spkt confused");
  if (SendKept(s, 'F', coded, length, DataCheckType(s)) < 0) return kStepFailed;
  s->state = kKermitSentFile;
  return kStepContinue;
}

// Builds the attribute packet from what FileInfo put in the report and the session: type, size,
// date and an empty closing entry.
int SendAttributes(KermitSession* s, KermitReport* r) {
  unsigned char a[96];
  int n = 0;
  a[n++] = '"';
  if (s->binary) {
    a[n++] = ToChar(2);
    a[n++] = 'B';
    a[n++] = '8';
  } else {
    // Text is announced with M and J, the control letters of CR and LF, which matches the line
    // ends RefillText sends.
    for (unsigned char c : {ToChar(3), (unsigned char)'A', (unsigned char)'M', (unsigned char)'J',
                            (unsigned char)'*', ToChar(1), (unsigned char)'A'})
      a[n++] = c;
  }
  char digits[16];
  const int d = std::snprintf(digits, sizeof digits, "%ld", static_cast<long>(r->fileSize));
  // A size of 1234 goes as '1', the coded length 4 and the digits. The limits here and for the
  // date keep the whole inside the 96 bytes.
  if (n + 2 + d <= 44) {
    a[n++] = '1';
    a[n++] = ToChar(d);
    std::memcpy(a + n, digits, d);
    n += d;
  }
  const int dateLength = static_cast<int>(std::strlen(r->fileDate));
  if (dateLength > 0 && n + 2 + dateLength <= 45) {
    a[n++] = '#';
    a[n++] = ToChar(dateLength);
    std::memcpy(a + n, r->fileDate, dateLength);
    n += dateLength;
  }
  a[n++] = '@';
  a[n++] = ToChar(0);
  if (SendKept(s, 'A', a, n, DataCheckType(s)) < 0) return kStepFailed;
  s->state = kKermitSentAttr;
  return kStepContinue;
}

// The listing goes out as a single D packet. The field capacity is handed on as the budget, so
// ListDirectory stops at what EncodeText can fit.
int SendListing(KermitSession* s, KermitReport* r) {
  const int capacity = FieldCapacity(s);
  if (s->ops.listDirectory(s, s->directory, r->directoryText, sizeof r->directoryText, capacity) <
      0)
    return Fail(s, "Cannot list directory.");
  unsigned char field[kKermitPacketSize];
  const int length = EncodeText(s, reinterpret_cast<const unsigned char*>(r->directoryText),
                                static_cast<int>(std::strlen(r->directoryText)), field, capacity);
  if (length < 0 || SendKept(s, 'D', field, length, DataCheckType(s)) < 0)
    return Fail(s, "Cannot send D packet");
  s->state = kKermitSendData;
  return kStepContinue;
}

// The state names the packet just acknowledged, and each case sends the one after it. The slot is
// freed first because SendKept takes it again.
int OnAck(KermitSession* s, const Packet& p, KermitReport* r) {
  s->sendSlot.inUse = false;
  switch (s->state) {
    case kKermitSentInit:
      if (s->role == kRoleSend) {
        ReadParameters(s, p.data, p.dataLength);
        return NextFile(s, r);
      } else {
        char header[kKermitNameSize + 16];
        // The header is 16 bytes larger than the name buffer, and the word before the name takes
        // 10, so it is not cut.
        const int length = std::snprintf(header, sizeof header, "DIRECTORY %s", s->name + 1);
        unsigned char coded[kKermitPacketSize];
        const int n = EncodeText(s, reinterpret_cast<const unsigned char*>(header), length, coded,
                                 FieldCapacity(s));
        if (n < 0 || SendKept(s, 'X', coded, n, DataCheckType(s)) < 0)
          return Fail(s, "Send 'X' packet : failed");
        s->state = kKermitSentHeader;
        return kStepContinue;
      }
    case kKermitSentHeader:
      return SendListing(s, r);
    case kKermitSentFile:
      if (s->capabilities & 8) return SendAttributes(s, r);
      return SendNextData(s, r);
    case kKermitSentAttr:
    case kKermitSendData:
      // The listing was a single packet, so its acknowledgement leads straight to the end of data.
      if (s->role == kRoleList) {
        if (SendKept(s, 'Z', nullptr, 0, DataCheckType(s)) < 0)
          return Fail(s, "Cannot send Z packet for end of data");
        s->state = kKermitSentEof;
        return kStepContinue;
      }
      // The receiver can break off in its acknowledgement: 'X' ends this file, 'Z' the files after
      // it as well. Both still go through Z and B, so the peer sees a regular end.
      if (p.dataLength > 0 && (p.data[0] == 'X' || p.data[0] == 'Z')) {
        if (p.data[0] == 'Z') s->pendingFile = nullptr;
        return SendEof(s);
      }
      return SendNextData(s, r);
    case kKermitSentEof:
      if (s->role == kRoleList) return SendBreak(s, "Send packet 'B' failed.");
      return NextFile(s, r);
    default:  // kKermitSentBreak
      if (s->role == kRoleSend) r->resultName = s->name;
      return kStepComplete;
  }
}

// Takes the peer's answers while we send. A NAK for the packet in the slot repeats it; an
// acknowledgement counts only for that packet.
int Send(KermitSession* s, const Packet& p, KermitReport* r) {
  const KermitSendSlot& slot = s->sendSlot;
  if (p.type == 'N') {
    if (slot.inUse && p.sequence == slot.sequence) return Resend(s) < 0 ? kStepFailed : 0;
    // A NAK for the next packet says the one outstanding arrived.
    if (slot.inUse && p.sequence == NextSequence(slot.sequence)) {
      // With 5 in the slot, a NAK for 6 stands for the missed acknowledgement of 5. It is passed
      // on without data, so nothing is read as parameters or as a request to break off.
      const Packet empty{p.sequence, 'Y', p.data, 0};
      return OnAck(s, empty, r);
    }
    if (s->state == kKermitSendData) return Fail(s, "DIDO W_SEND confused");
    return kStepContinue;
  }
  // A second acknowledgement of an earlier packet ends here; acting on it would send the next data
  // before the present ones have arrived.
  if (p.type != 'Y' || !slot.inUse || p.sequence != slot.sequence) return kStepContinue;
  return OnAck(s, p, r);
}

// --- the step function ----------------------------------------------------

void Reset(KermitSession* s, KermitReport* r) {
  // Prepares for one request. The values Initialise sets, apart from the binary flag, are left
  // alone, so the agreed check type and prefixes carry over.
  std::memset(r, 0, sizeof *r);
  r->status = kKermitIdle;
  s->state = kKermitIdle;
  s->role = kRoleReceive;
  s->binary = 1;
  s->sendSequence = 0;
  s->receiveSequence = 0;
  s->receiveMark = kKermitMark;
  s->sendEndOfLine = '\r';
  s->receiveEndOfLine = '\r';
  s->receiveTimeout = 1;
  s->sendTimeout = 1;
  s->sendMaxLength = kKermitMaxLength;
  // Repeat counts stay off until the peer offers our prefix in its parameters.
  s->repeatOn = false;
  s->leftoverLength = 0;
  s->lookAhead = -2;
  s->fileEnded = false;
  s->sendSlot.inUse = false;
  s->lastAckLength = 0;
  // Equals no sequence number, so no packet is taken for a repeat before the first
  // acknowledgement.
  s->lastAckSequence = -1;
  s->name[0] = '\0';
  s->pendingFile = nullptr;
  s->outputCount = 0;
  s->resends = 0;
  s->damaged = false;
  s->directory[0] = '\0';
}

void Initialise(KermitSession* s) {
  s->peerControlPrefix = '#';
  s->eighthBitPrefix = 'Y';
  s->eighthBitOn = false;
  s->parity = 0;
  s->blockCheck = 1;
  s->forceType3 = false;
  s->capabilities = 10;  // long packets and attributes
  s->binary = 1;
}

// When sending, the packet in the slot is repeated. When waiting for a file header, the last
// acknowledgement goes again in case it was lost. In the other states the peer has to repeat its
// packet, and nothing is written.
int OnSilence(KermitSession* s) {
  if (s->state >= kKermitSentInit) return Resend(s) < 0 ? kStepFailed : kStepContinue;
  if (s->state == kKermitWaitFile && s->lastAckLength > 0)
    return WriteBytes(s, s->lastAck, s->lastAckLength) < 0 ? kStepFailed : kStepContinue;
  return kStepContinue;
}

int Run(KermitSession* s, int aLength, KermitReport* r) {
  // One to three bytes cannot be a packet. They are treated like silence but marked as damaged,
  // which Serve counts apart from the timeouts.
  s->damaged = aLength > 0 && aLength < 4;
  if (aLength < 4) return OnSilence(s);
  const unsigned char* b = s->receivePacket;
  const int sequence = UnChar(b[1]);
  if (sequence < 0 || sequence > 63) {
    s->damaged = true;
    return kStepContinue;
  }
  const unsigned char type = b[2];
  // Rests on the order of the states: the sending ones must be numbered from kKermitSentInit up,
  // the idle and receiving ones below it.
  const bool sending = s->state >= kKermitSentInit;
  // An S and the answer to our own S still use the first check type, whatever the session agreed
  // on earlier.
  const int checkType = (type == 'S' || (s->state == kKermitSentInit && type == 'Y'))
                            ? InitCheckType(s)
                            : DataCheckType(s);
  Packet p{};
  // After our B, a bare NAK for sequence 0 in the first check type is the
  // device's way of ending the transaction.
  if (s->state == kKermitSentBreak && type == 'N' && sequence == 0 &&
      ParsePacket(b, aLength, 1, &p) == ParseResult::kGood && p.dataLength == 0)
    return kStepComplete;
  ParseResult parsed = ParsePacket(b, aLength, checkType, &p);
  // An error, and a command to the idle server, may come with the first
  // check type whatever was negotiated before.
  if (parsed != ParseResult::kGood && checkType != 1 && (type == 'E' || s->state == kKermitIdle))
    parsed = ParsePacket(b, aLength, 1, &p);
  // A sender repeats its packet at once, since the damaged one was probably its answer. A receiver
  // stays quiet and waits for the peer to send again.
  if (parsed != ParseResult::kGood) {
    s->damaged = true;
    return sending ? (Resend(s) < 0 ? kStepFailed : 0) : 0;
  }
  // No error packet goes back; the peer has already given up.
  if (type == 'E') {
    CloseOpenFiles(s);
    return kStepFailed;
  }
  if (!sending) {
    // Late answers to our earlier packets. The idle server would otherwise send a NAK for them,
    // and a waiting receiver would fail.
    if (type == 'Y' || type == 'N') return kStepContinue;
    return Receive(s, p, r);
  }
  return Send(s, p, r);
}

}  // namespace

// The single way into the engine. Running and reporting an error copy the state into the report at
// the end; the other actions return before that.
int kermit_step(int aAction, KermitSession* s, int aLength, const char* aMessage, KermitReport* r) {
  int result = -1;
  switch (aAction) {
    case kActionInit:
      Initialise(s);
      return 0;
    case kActionReset:
      Reset(s, r);
      return 0;
    case kActionRun:
      result = Run(s, aLength, r);
      break;
    case kActionError:
      SendErrorPacket(s, aMessage ? aMessage : "");
      CloseOpenFiles(s);
      // The action is complete once the packet was tried and the files are closed, whether or not
      // the peer got it.
      result = kStepComplete;
      break;
    case kActionErrorPacketOnly:
      // Unlike kActionError this leaves open files and the reported status alone.
      SendErrorPacket(s, aMessage ? aMessage : "");
      return 0;
    case 2:
      return 4;
    case 4:
      return 3;
    default:
      return -1;
  }
  r->status = s->state;
  return result;
}

}  // namespace vemto::radiohub
