/*
 * Turns messages into length-prefixed frames and back, and fields into the bytes they carry and
 * back. MessageReader gathers a frame over as many Feed calls as it takes. The bytes hold no field
 * types or names, so a FieldReader must read in the order the FieldWriter wrote.
 */
#include "ipc/ChannelMessage.h"

#include <cstring>

namespace vemto::ipc {
namespace {

constexpr size_t kHeader = 4;
// No real text has this length, since a body is at most kMaxBody bytes.
constexpr uint32_t kAbsent = 0xffffffff;

bool KnownType(uint8_t type) {
  // A range check: a type added after PrefCommit is refused until the upper bound here is moved.
  return type >= uint8_t(MessageType::Ready) && type <= uint8_t(MessageType::PrefCommit);
}

uint32_t ReadLength(const std::string& header) {
  const auto* b = reinterpret_cast<const uint8_t*>(header.data());
  return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
}

void AppendBigEndian(std::string* out, uint64_t value, int bytes) {
  // Highest byte first: 258 in four bytes gives 00 00 01 02.
  for (int i = bytes - 1; i >= 0; --i) out->push_back(char((value >> (8 * i)) & 0xff));
}

}  // namespace

std::optional<std::string> Frame(MessageType type, const std::string& fields) {
  if (fields.size() + 1 > kMaxBody) return std::nullopt;
  std::string frame;
  frame.reserve(kHeader + 1 + fields.size());
  // The length counts the type byte but not itself: 3 bytes of fields give length 4 and a frame of
  // 8 bytes.
  AppendBigEndian(&frame, fields.size() + 1, 4);
  frame.push_back(char(type));
  frame += fields;
  return frame;
}

MessageReader::Status MessageReader::Feed(const uint8_t* data, size_t size, size_t* used,
                                          Message* message) {
  *used = 0;
  if (mMalformed) return Status::Malformed;
  while (*used < size) {
    size_t wanted;
    if (mBuffer.size() < kHeader) {
      wanted = kHeader - mBuffer.size();
    } else {
      // Never asks for more than the current frame, so bytes of the next one stay with the caller.
      // With length 5 and 6 bytes held, 4 + 5 - 6 leaves 3 wanted.
      wanted = kHeader + ReadLength(mBuffer) - mBuffer.size();
    }
    size_t take = std::min(wanted, size - *used);
    mBuffer.append(reinterpret_cast<const char*>(data + *used), take);
    *used += take;
    if (mBuffer.size() == kHeader) {
      // The length is checked before any of the body is kept.
      uint32_t length = ReadLength(mBuffer);
      if (length == 0 || length > kMaxBody) {
        mMalformed = true;
        mBuffer.clear();
        return Status::Malformed;
      }
      mBuffer.reserve(kHeader + length);
      continue;
    }
    // The first test also keeps ReadLength from running on a header that is not whole yet.
    if (mBuffer.size() > kHeader && mBuffer.size() == kHeader + ReadLength(mBuffer)) {
      uint8_t type = uint8_t(mBuffer[kHeader]);
      if (!KnownType(type)) {
        mMalformed = true;
        mBuffer.clear();
        return Status::Malformed;
      }
      message->type = MessageType(type);
      message->fields.assign(mBuffer, kHeader + 1);
      mBuffer.clear();
      // Gives back the memory of a large frame instead of holding it until the next one.
      mBuffer.shrink_to_fit();
      return Status::Complete;
    }
  }
  return Status::Incomplete;
}

FieldWriter& FieldWriter::U8(uint8_t value) {
  mFields.push_back(char(value));
  return *this;
}

FieldWriter& FieldWriter::U32(uint32_t value) {
  AppendBigEndian(&mFields, value, 4);
  return *this;
}

FieldWriter& FieldWriter::I64(int64_t value) {
  AppendBigEndian(&mFields, uint64_t(value), 8);
  return *this;
}

FieldWriter& FieldWriter::Text(const std::string& text) {
  U32(uint32_t(text.size()));
  mFields += text;
  return *this;
}

FieldWriter& FieldWriter::OptionalText(const std::optional<std::string>& text) {
  if (!text) return U32(kAbsent);
  return Text(*text);
}

bool FieldReader::Take(size_t count, const char** bytes) {
  // Compared with what is left, not added to mOffset, so a huge length cannot wrap around. With 10
  // bytes and offset 6, a count of 5 exceeds the 4 left and fails.
  if (mFailed || count > mFields.size() - mOffset) {
    mFailed = true;
    return false;
  }
  *bytes = mFields.data() + mOffset;
  mOffset += count;
  return true;
}

bool FieldReader::U8(uint8_t* value) {
  const char* b;
  if (!Take(1, &b)) return false;
  *value = uint8_t(b[0]);
  return true;
}

bool FieldReader::U32(uint32_t* value) {
  const char* b;
  if (!Take(4, &b)) return false;
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = v << 8 | uint8_t(b[i]);
  *value = v;
  return true;
}

bool FieldReader::I64(int64_t* value) {
  const char* b;
  if (!Take(8, &b)) return false;
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = v << 8 | uint8_t(b[i]);
  *value = int64_t(v);
  return true;
}

bool FieldReader::Text(std::string* text) {
  std::optional<std::string> value;
  if (!OptionalText(&value)) return false;
  // An absent text is well formed, but here a text is required, so it fails the reader for good.
  if (!value) {
    mFailed = true;
    return false;
  }
  *text = std::move(*value);
  return true;
}

bool FieldReader::OptionalText(std::optional<std::string>* text) {
  uint32_t length;
  if (!U32(&length)) return false;
  if (length == kAbsent) {
    text->reset();
    return true;
  }
  const char* b;
  if (!Take(length, &b)) return false;
  text->emplace(b, length);
  return true;
}

}  // namespace vemto::ipc
