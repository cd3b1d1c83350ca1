// The state of the device stand-ins: one JSON file per kind of adapter or
// service, `<device-root>/platform/<kind>.json`, read at every call and
// written through a temporary file and a rename on every change, both
// flushed to disk before the change answers, so that both host processes and
// the tests see one state, and a kill or a power cut keeps a change told.
//
//   { "adapters": [ { "name": "HDMI-1", ...values... ,
//                     "fail": { "SetRotation": 2147500037 },   forced failures
//                     "null": [ "GetCurrentMode" ],            null records
//                     "refuse": [ "10.0.0.9" ],                refused addresses
//                     "successor": 1,                          index of a successor
//                     "calls": [ { "op": "Operation1", "args": [1, 2, 3] } ] } ],
//     "noList": true }                                         no list at all
//
// Keys of "fail" and "null" are the operations' C++ names.
#ifndef VEMTO_STANDINSTORE_H
#define VEMTO_STANDINSTORE_H

#include <cstddef>
#include <initializer_list>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "nsError.h"
#include "nsString.h"

namespace vemto::standin {

using Json = nlohmann::json;

std::string StateFile(const std::string& kind);

// The kind's document into `document`; nothing when there is no file or it
// is not an object (logged once per call as a warning). A file there that
// cannot be read is no state to decide from: the call fails,
// NS_ERROR_RESOURCES_SPENT when descriptors are spent, else
// NS_ERROR_STATE_UNREADABLE (the device's own failure, never the caller's).
nsresult Load(const std::string& kind, std::optional<Json>* document);
nsresult Save(const std::string& kind, const Json& document);

// This thread's writes of state files held back until Commit, so that a
// change of several writes reaches each file once, whole (nsISystemChange):
// Load shows what is held, Save holds. The stand-ins' lock is held
// throughout, so other threads' calls wait. What is not committed is
// dropped.
class StagedWrites {
 public:
  StagedWrites();
  ~StagedWrites();
  StagedWrites(const StagedWrites&) = delete;
  StagedWrites& operator=(const StagedWrites&) = delete;

  // Writes each held document once; a document past the files' bound
  // refuses the whole change before anything is written.
  nsresult Commit();
  // Whether this thread holds its writes back.
  static bool Active();

 private:
  friend nsresult Load(const std::string& kind, std::optional<Json>* document);
  friend nsresult Save(const std::string& kind, const Json& document);
  Json* Held(const std::string& kind);

  std::unique_lock<std::mutex> mHold;
  std::vector<std::pair<std::string, Json>> mDocuments;  // kind, document, in first-write order
};

// Which adapter of which kind an object stands for.
struct AdapterRef {
  std::string kind;
  size_t index = 0;
};

// One operation on one adapter: holds the stand-ins' lock (calls of one
// process are applied one at a time), loads the file, and tells the forced
// failure configured for the operation.
class Call {
 public:
  Call(const AdapterRef& ref, const char* operation);

  // NS_OK, the forced failure, NS_ERROR_DEVICE_ABSENT when the file or the
  // adapter's entry is gone, or Load's failure when the file is unreadable.
  nsresult Status() const { return mStatus; }
  Json& Entry() { return mDocument["adapters"][mRef.index]; }
  // The operation is configured to hand out a null record.
  bool GivesNull() const;
  // The adapter refuses this address text.
  bool Refuses(const nsACString& address) const;
  // Appends {"op", "args"} to the entry's "calls".
  void Record(std::initializer_list<int32_t> args);
  // Writes the document back.
  nsresult Commit() { return Save(mRef.kind, mDocument); }

 private:
  std::unique_lock<std::mutex> mHold;
  AdapterRef mRef;
  std::string mOperation;
  Json mDocument;
  nsresult mStatus = NS_OK;
};

// A value of the entry, or `fallback` when absent or of another type.
template <class T>
T ValueOr(const Json& entry, const char* key, T fallback) {
  auto found = entry.find(key);
  if (found == entry.end()) return fallback;
  try {
    return found->get<T>();
  } catch (const Json::exception&) {
    return fallback;
  }
}

nsCString TextOr(const Json& entry, const char* key);

}  // namespace vemto::standin

#endif
