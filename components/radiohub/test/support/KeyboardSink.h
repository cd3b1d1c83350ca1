// What the keyboards' sink file in the profile folder holds, read back.
#ifndef RADIOHUB_TEST_SUPPORT_KEYBOARDSINK_H
#define RADIOHUB_TEST_SUPPORT_KEYBOARDSINK_H

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "keyboards/KeyboardBackend.h"
#include "nsDirectoryServiceUtils.h"
#include "nsIFile.h"

namespace vemto::radiohub::test {

// What the sink holds: the names created, in order, and each event as
// "<name> <type> <code> <value>".
struct Sink {
  std::vector<std::string> created;
  std::vector<uint16_t> buses;  // of each creation
  std::vector<std::string> events;
  std::vector<std::string> destroyed;
};

inline Sink ReadSink() {
  nsCOMPtr<nsIFile> profile;
  nsAutoCString folder;
  NS_GetSpecialDirectory(NS_APP_USER_PROFILE_50_DIR, getter_AddRefs(profile));
  profile->GetNativePath(folder);
  std::ifstream in(std::string(folder.get()) + "/" + vemto::radiohub::kSinkFileName,
                   std::ios::binary);
  Sink sink;
  std::map<uint32_t, std::string> names;
  uint32_t header[2];
  while (in.read(reinterpret_cast<char*>(header), sizeof header)) {
    if (header[1] == uint32_t(SinkRecord::Create)) {
      uinput_user_dev description{};
      in.read(reinterpret_cast<char*>(&description), sizeof description);
      names[header[0]] = description.name;
      sink.created.push_back(description.name);
      sink.buses.push_back(description.id.bustype);
    } else if (header[1] == uint32_t(SinkRecord::Event)) {
      input_event event{};
      in.read(reinterpret_cast<char*>(&event), sizeof event);
      sink.events.push_back(names[header[0]] + " " + std::to_string(event.type) + " " +
                            std::to_string(event.code) + " " + std::to_string(event.value));
    } else {
      sink.destroyed.push_back(names[header[0]]);
    }
  }
  return sink;
}

}  // namespace vemto::radiohub::test

#endif
