// The messages of the channel between the two host processes (the player
// and the web-server process): a 4-byte big-endian length, then the body,
// whose first byte is the message type and the rest its fields.
//
// The peer is another process of ours, but its bytes are still outside
// input: a body longer than kMaxBody, an empty one, an unknown type or
// fields that do not parse are malformed, and a malformed message closes the
// channel. The reader never holds more than one frame.
#ifndef VEMTO_IPC_CHANNELMESSAGE_H
#define VEMTO_IPC_CHANNELMESSAGE_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vemto::ipc {

constexpr size_t kMaxBody = 1 << 20;

enum class MessageType : uint8_t {
  Ready = 1,         // the web-server process has started
  PrefSnapshot = 2,  // one user preference of the owner's store
  PrefWrite = 3,     // a change asked of the owner
  PrefChanged = 4,   // a change the owner's store made
  PrefAnswer = 5,    // the owner's result for a PrefWrite
  Topic = 6,         // a topic notified in the other process
  Invoke = 7,        // a method call for the other process's instance
  InvokeAnswer = 8,  // its result
  // A piece of a preference state longer than one frame; the PrefSnapshot
  // or PrefChanged that follows carries its last piece.
  PrefStatePart = 9,
  // The web-server process gave up waiting for the answer to a PrefWrite
  // (its id): a change it ran is put back.
  PrefWithdraw = 10,
  // The player asks whether the web-server process still takes messages
  // (an id); the answer carries the id back, from the channel's thread.
  LivenessCheck = 11,
  LivenessAnswer = 12,
  // The web-server process takes the change the player saved and holds
  // (its id, and the number the answer goes to): the player puts it in force.
  PrefCommit = 13,
};

struct Message {
  MessageType type = MessageType::Ready;
  std::string fields;  // the body after the type byte
};

// The frame of one message, ready to be sent; nothing when the fields are
// too long for one frame.
std::optional<std::string> Frame(MessageType type, const std::string& fields);

// Reassembles frames from bytes as they arrive.
class MessageReader {
 public:
  enum class Status { Incomplete, Complete, Malformed };

  // Takes bytes up to the end of the current frame; `*used` tells how many.
  // Complete: `*message` holds the frame's message (feed the rest again).
  // Malformed: the channel must close; the reader stays malformed.
  Status Feed(const uint8_t* data, size_t size, size_t* used, Message* message);

  size_t Buffered() const { return mBuffer.size(); }

 private:
  std::string mBuffer;  // header, then body, of the current frame
  bool mMalformed = false;
};

// Fields of a body: integers big-endian, texts and byte strings as a 4-byte
// length and the bytes, an absent text (null) as the length 0xffffffff.
class FieldWriter {
 public:
  FieldWriter& U8(uint8_t value);
  FieldWriter& U32(uint32_t value);
  FieldWriter& I64(int64_t value);
  FieldWriter& Text(const std::string& text);
  FieldWriter& OptionalText(const std::optional<std::string>& text);
  const std::string& Fields() const { return mFields; }

 private:
  std::string mFields;
};

// Reads fields in order; each read fails (false) past the end or on a
// length beyond the body, and the reader then stays failed.
class FieldReader {
 public:
  explicit FieldReader(const std::string& fields) : mFields(fields) {}
  bool U8(uint8_t* value);
  bool U32(uint32_t* value);
  bool I64(int64_t* value);
  bool Text(std::string* text);
  bool OptionalText(std::optional<std::string>* text);
  // Every field was read and nothing is left over.
  bool AtEnd() const { return !mFailed && mOffset == mFields.size(); }

 private:
  bool Take(size_t count, const char** bytes);
  const std::string& mFields;
  size_t mOffset = 0;
  bool mFailed = false;
};

}  // namespace vemto::ipc

#endif
