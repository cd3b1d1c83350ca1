#include "standins/StandInStore.h"

#include <unistd.h>

#include <sys/stat.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "vemto/DurableFile.h"
#include "vemto/FailureCodes.h"
#include "vemto/HostEnvironment.h"

namespace vemto::standin {
namespace {

std::mutex& Lock() {
  static std::mutex* lock = new std::mutex();  // outlives static destructors
  return *lock;
}

// State files are written by the platform and the tests; anything larger is
// not one of them. The writer keeps to the same bound, so that a change is
// never one the next call cannot read.
constexpr size_t kMaxFileSize = 1 << 20;
// The calls an adapter records, newest last (a record takes well under
// 100 bytes of the file).
constexpr size_t kMaxRecordedCalls = 256;

thread_local StagedWrites* tStaged = nullptr;

// The text of a state file, or nothing when it passes the bound the loader
// keeps to.
std::optional<std::string> FileText(const Json& document) {
  std::string text = document.dump(2) + '\n';
  if (text.size() > kMaxFileSize) return std::nullopt;
  return text;
}

nsresult Write(const std::string& kind, const std::string& text) {
  std::string path = StateFile(kind);
  std::string dir = path.substr(0, path.rfind('/'));
  mkdir(dir.c_str(), 0755);  // an existing folder is fine; a real failure shows below
  // A change the caller was told of is on disk, whatever comes next.
  return vemto::ReplaceFileDurably(path, text, 0644);
}

}  // namespace

std::string StateFile(const std::string& kind) { return DevicePath("/platform/" + kind + ".json"); }

nsresult Load(const std::string& kind, std::optional<Json>* document) {
  document->reset();
  if (tStaged) {
    if (Json* held = tStaged->Held(kind)) {
      *document = *held;
      return NS_OK;
    }
  }
  std::ifstream in(StateFile(kind), std::ios::binary);
  if (!in) {
    const int err = errno;
    if (err == ENOENT) return NS_OK;
    fprintf(stderr, "stand-in %s: state file cannot be read: %s\n", kind.c_str(), strerror(err));
    return err == EMFILE || err == ENFILE ? NS_ERROR_RESOURCES_SPENT : NS_ERROR_STATE_UNREADABLE;
  }
  in.seekg(0, std::ios::end);
  if (in.tellg() > std::streamoff(kMaxFileSize)) {
    fprintf(stderr, "stand-in %s: state file too large, ignored\n", kind.c_str());
    return NS_OK;
  }
  in.seekg(0);
  Json parsed = Json::parse(in, nullptr, false);
  if (in.bad()) {
    fprintf(stderr, "stand-in %s: state file cannot be read\n", kind.c_str());
    return NS_ERROR_STATE_UNREADABLE;
  }
  if (!parsed.is_object()) {
    fprintf(stderr, "stand-in %s: state file is not a JSON object, ignored\n", kind.c_str());
    return NS_OK;
  }
  *document = std::move(parsed);
  return NS_OK;
}

nsresult Save(const std::string& kind, const Json& document) {
  if (tStaged) {
    if (Json* held = tStaged->Held(kind)) {
      *held = document;
    } else {
      tStaged->mDocuments.emplace_back(kind, document);
    }
    return NS_OK;
  }
  std::optional<std::string> text = FileText(document);
  // Refused as a full disk is, before anything is written.
  if (!text) return NS_ERROR_FILE_NO_DEVICE_SPACE;
  return Write(kind, *text);
}

StagedWrites::StagedWrites() : mHold(Lock()) { tStaged = this; }

StagedWrites::~StagedWrites() {
  if (tStaged == this) tStaged = nullptr;
}

bool StagedWrites::Active() { return tStaged != nullptr; }

Json* StagedWrites::Held(const std::string& kind) {
  for (auto& [heldKind, document] : mDocuments)
    if (heldKind == kind) return &document;
  return nullptr;
}

nsresult StagedWrites::Commit() {
  if (tStaged == this) tStaged = nullptr;
  std::vector<std::pair<std::string, std::string>> texts;
  for (const auto& [kind, document] : mDocuments) {
    std::optional<std::string> text = FileText(document);
    if (!text) return NS_ERROR_FILE_NO_DEVICE_SPACE;
    texts.emplace_back(kind, std::move(*text));
  }
  mDocuments.clear();
  for (const auto& [kind, text] : texts) {
    nsresult rv = Write(kind, text);
    if (NS_FAILED(rv)) return rv;
  }
  return NS_OK;
}

Call::Call(const AdapterRef& ref, const char* operation)
    : mHold(Lock(), std::defer_lock), mRef(ref), mOperation(operation) {
  // A change under way on this thread holds the lock already.
  if (!StagedWrites::Active()) mHold.lock();
  std::optional<Json> document;
  mStatus = Load(ref.kind, &document);
  if (NS_FAILED(mStatus)) return;
  if (!document) {
    mStatus = NS_ERROR_DEVICE_ABSENT;
    return;
  }
  mDocument = std::move(*document);
  auto adapters = mDocument.find("adapters");
  if (adapters == mDocument.end() || !adapters->is_array() || ref.index >= adapters->size() ||
      !(*adapters)[ref.index].is_object()) {
    mStatus = NS_ERROR_DEVICE_ABSENT;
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
  // Only the newest are kept: every call adds one, and the file must stay
  // within what the next call reads.
  if (calls.size() > kMaxRecordedCalls)
    calls.erase(calls.begin(), calls.begin() + std::ptrdiff_t(calls.size() - kMaxRecordedCalls));
}

nsCString TextOr(const Json& entry, const char* key) {
  std::string text = ValueOr<std::string>(entry, key, std::string());
  return nsCString(text.c_str(), text.size());
}

}  // namespace vemto::standin
