// Any bytes as what the other host process sends on the channel: the reader
// never crashes, never keeps more than one frame, stays closed once a frame
// is malformed, and every message it hands out frames back to the same
// bytes.
#include <cstdlib>
#include <string>

#include "ipc/ChannelMessage.h"

using vemto::ipc::MessageReader;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte chooses how the bytes arrive: a few at a time or all at once.
  size_t chunk = data[0] % 16 + 1;
  if (data[0] >= 240) chunk = size;
  ++data;
  --size;
  MessageReader reader;
  size_t offset = 0;
  bool malformed = false;
  while (offset < size) {
    size_t piece = std::min(chunk, size - offset);
    size_t used = 0;
    vemto::ipc::Message message;
    MessageReader::Status status = reader.Feed(data + offset, piece, &used, &message);
    if (reader.Buffered() > 4 + vemto::ipc::kMaxBody) abort();
    if (malformed && status != MessageReader::Status::Malformed) abort();
    if (status == MessageReader::Status::Malformed) {
      malformed = true;
      offset += piece;  // nothing more is read from a closed channel
      continue;
    }
    offset += used;
    if (status != MessageReader::Status::Complete) continue;
    auto frame = vemto::ipc::Frame(message.type, message.fields);
    if (!frame) abort();
    MessageReader again;
    vemto::ipc::Message copy;
    size_t againUsed = 0;
    if (again.Feed(reinterpret_cast<const uint8_t*>(frame->data()), frame->size(), &againUsed,
                   &copy) != MessageReader::Status::Complete ||
        againUsed != frame->size() || copy.type != message.type || copy.fields != message.fields)
      abort();
    // Fields as texts until they run out: reads stay inside the body.
    vemto::ipc::FieldReader fields(message.fields);
    std::optional<std::string> text;
    while (fields.OptionalText(&text)) {
    }
  }
  return 0;
}
