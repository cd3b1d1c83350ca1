#include "standins/StandInStore.h"

#include <unistd.h>

#include <sys/stat.h>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "vemto/DurableFile.h"
#include "vemto/HostEnvironment.h"

namespace vemto::standin {
namespace {

std::mutex& Lock() {
  static std::mutex* lock = new std::mutex();  // outlives static destructors
  return *lock;
}

// State files are written by the platform and the tests; anything larger is
// not one of them.
constexpr std::streamoff kMaxFileSize = 1 << 20;

}  // namespace

std::string StateFile(const std::string& kind) { return DevicePath("/platform/" + kind + ".json"); }

std::optional<Json> Load(const std::string& kind) {
  std::ifstream in(StateFile(kind), std::ios::binary);
  if (!in) return std::nullopt;
  in.seekg(0, std::ios::end);
  if (in.tellg() > kMaxFileSize) {
    fprintf(stderr, "stand-in %s: state file too large, ignored\n", kind.c_str());
    return std::nullopt;
  }
  in.seekg(0);
  Json document = Json::parse(in, nullptr, false);
  if (!document.is_object()) {
    fprintf(stderr, "stand-in %s: state file is not a JSON object, ignored\n", kind.c_str());
    return std::nullopt;
  }
  return document;
}

nsresult Save(const std::string& kind, const Json& document) {
  std::string path = StateFile(kind);
  std::string dir = path.substr(0, path.rfind('/'));
  mkdir(dir.c_str(), 0755);  // an existing folder is fine; a real failure shows below
  // A change the caller was told of is on disk, whatever comes next.
  return vemto::ReplaceFileDurably(path, document.dump(2) + '\n', 0644);
}

Call::Call(const AdapterRef& ref, const char* operation)
    : mHold(Lock()), mRef(ref), mOperation(operation) {
  std::optional<Json> document = Load(ref.kind);
  if (!document) {
    mStatus = NS_ERROR_NOT_AVAILABLE;
    return;
  }
  mDocument = std::move(*document);
  auto adapters = mDocument.find("adapters");
  if (adapters == mDocument.end() || !adapters->is_array() || ref.index >= adapters->size() ||
      !(*adapters)[ref.index].is_object()) {
    mStatus = NS_ERROR_NOT_AVAILABLE;
    return;
  }
  const Json& failures = ValueOr<Json>(Entry(), "fail", Json::object());
  auto forced = failures.is_object() ? failures.find(mOperation) : failures.end();
  if (forced != failures.end() && forced->is_number_integer())
    mStatus = static_cast<nsresult>(forced->get<int64_t>() & 0xffffffff);
}

bool Call::GivesNull() const {
  const Json& entry = mDocument["adapters"][mRef.index];
  const Json nulls = ValueOr<Json>(entry, "null", Json::array());
  return nulls.is_array() && std::find(nulls.begin(), nulls.end(), mOperation) != nulls.end();
}

bool Call::Refuses(const nsACString& address) const {
  const Json& entry = mDocument["adapters"][mRef.index];
  const Json refused = ValueOr<Json>(entry, "refuse", Json::array());
  std::string text(address.BeginReading(), address.Length());
  return refused.is_array() && std::find(refused.begin(), refused.end(), text) != refused.end();
}

void Call::Record(std::initializer_list<int32_t> args) {
  Json& calls = Entry()["calls"];
  if (!calls.is_array()) calls = Json::array();
  calls.push_back({{"op", mOperation}, {"args", Json(args)}});
}

nsCString TextOr(const Json& entry, const char* key) {
  std::string text = ValueOr<std::string>(entry, key, std::string());
  return nsCString(text.c_str(), text.size());
}

}  // namespace vemto::standin
