#include "prefs/PrefStore.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "nsError.h"
#include "nsReadableUtils.h"
#include "nsString.h"
#include "nsThreadUtils.h"
#include "nsWeakReference.h"
#include "prefs/PrefParser.h"
#include "prefs/PrefService.h"
#include "prefs/PrefWriter.h"
#include "vemto/DurableFile.h"
#include "vemto/KeptAside.h"
#include "vemto/StartFailure.h"

namespace vemto::prefs {

namespace {

constexpr const char* kChangedTopic = "nsPref:changed";
// Preference files are small; anything larger is not one. The writer keeps
// to the same bound, so that what it writes is what the next start reads.
constexpr std::streamoff kMaxFileSize = PrefStore::kMaxFileSize;
// Errors reported one by one for each file; the rest are only counted.
constexpr size_t kMaxReportedErrors = 10;

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

bool InBranch(const std::string& name, const std::string& branch) {
  if (branch.empty() || branch.back() == '.') return StartsWith(name, branch);
  return name == branch || (StartsWith(name, branch) && name[branch.size()] == '.');
}

const char* TypeName(const PrefValue& value) {
  switch (TypeOf(value)) {
    case PrefType::Bool:
      return "a boolean";
    case PrefType::Int:
      return "an integer";
    default:
      return "a string";
  }
}

// The writes a ChangeScope of this thread keeps back, or null.
thread_local std::vector<PrefWrite>* tKeptBack = nullptr;

// The values in force the ReadScopes of this thread pinned (of `store`),
// taken at their first read; none until then.
struct ReadPin {
  int depth = 0;
  const void* store = nullptr;
  std::shared_ptr<const void> values;
};
thread_local ReadPin tPin;

// Held by a write: once it returns, the thread reads what it wrote, not
// the values its ReadScope pinned before.
struct ReadsItsWrite {
  ReadsItsWrite() = default;
  ReadsItsWrite(const ReadsItsWrite&) = delete;
  ReadsItsWrite& operator=(const ReadsItsWrite&) = delete;
  ~ReadsItsWrite() { tPin.values.reset(); }
};

enum class ReadResult { Ok, Missing, Failed };

// Reads `path` whole; `why` says what kept it from being read (Missing,
// Failed).
ReadResult ReadWholeFile(const std::string& path, std::string* text, std::string* why) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    const int error = errno;
    struct stat link {};
    if (error == ENOENT && lstat(path.c_str(), &link) == 0) {
      *why = "a link to a missing file";
      return ReadResult::Missing;
    }
    if (error == ENOENT) return ReadResult::Missing;  // nothing there: `why` stays empty
    *why = error == ELOOP ? "a loop of links" : std::strerror(error);
    return ReadResult::Failed;
  }
  // Looked at before it is opened: a FIFO would hold the start in open().
  if (!S_ISREG(st.st_mode)) {
    *why = S_ISDIR(st.st_mode) ? "a directory" : "no regular file";
    return ReadResult::Failed;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    const int error = errno;
    if (error == ENOENT) return ReadResult::Missing;  // gone since
    *why = std::strerror(error);
    return ReadResult::Failed;
  }
  in.seekg(0, std::ios::end);
  std::streamoff size = in.tellg();
  if (size < 0 || size > kMaxFileSize) {
    *why = size < 0 ? "not a file whose size can be known"
                    : "larger than " + std::to_string(kMaxFileSize) + " bytes";
    return ReadResult::Failed;
  }
  in.seekg(0);
  // Through read(), which reports a failed read of the device as badbit:
  // the stream buffer's iterators throw it, and a start would end there.
  text->resize(size_t(size));
  in.read(text->data(), size);
  if (in.bad() || in.gcount() != size) {
    *why = "its bytes cannot be read";
    return ReadResult::Failed;
  }
  return ReadResult::Ok;
}

// The one line a start that takes no user value from `path` writes.
void WarnFactorySettings(const std::string& path, const std::string& why) {
  fprintf(stderr, "WARN %s: %s; this run starts from the factory settings\n", path.c_str(),
          why.c_str());
}

// The defaults files of the last read of the defaults folder that were not
// taken whole.
std::mutex gNotReadWholeLock;
std::vector<std::string> gNotReadWhole;

// The one line for a defaults file the start could not take whole: the run
// goes on with the values the other files (and the code) give.
void WarnDefaultsFile(const std::string& path, const std::string& why) {
  {
    std::lock_guard<std::mutex> guard(gNotReadWholeLock);
    gNotReadWhole.push_back(path);
  }
  fprintf(stderr, "WARN %s: %s; this run goes on without the factory values it holds\n",
          path.c_str(), why.c_str());
}

}  // namespace

// ---- reads

bool PrefStore::MakesChange() const {
  return mChangeThread && *mChangeThread == std::this_thread::get_id();
}

std::shared_ptr<const PrefStore::Values> PrefStore::InForce() const {
  if (mInForce) return mInForce;
  auto values = std::make_shared<Values>(mPrefs);
  for (const auto& [name, entry] : mHidden) {
    if (entry)
      (*values)[name] = *entry;
    else
      values->erase(name);
  }
  mInForce = std::move(values);
  return mInForce;
}

const PrefStore::Entry* PrefStore::Visible(const std::string& name) const {
  const Values* values = &mPrefs;
  if (MakesChange()) {
    // Its own writes.
  } else if (tPin.depth > 0) {
    if (tPin.store != this || !tPin.values) {
      tPin.store = this;
      tPin.values = InForce();
    }
    values = static_cast<const Values*>(tPin.values.get());
  } else if (auto hidden = mHidden.find(name); hidden != mHidden.end()) {
    return hidden->second ? &*hidden->second : nullptr;
  }
  auto it = values->find(name);
  return it == values->end() ? nullptr : &it->second;
}

void PrefStore::Hide(const std::string& name) {
  if (!MakesChange() || mHidden.count(name)) return;
  auto it = mPrefs.find(name);
  mHidden.emplace(name, it == mPrefs.end() ? std::nullopt : std::optional<Entry>(it->second));
  mHiddenOrder.push_back(name);
}

template <typename Write>
nsresult PrefStore::OnValueInForce(const std::string& name, Write&& write) {
  auto hidden = MakesChange() ? mHidden.end() : mHidden.find(name);
  if (hidden == mHidden.end()) return write();
  // The change's own entry steps aside while the committed one is written
  // in its place, as a name no change holds is written.
  auto committed = mHidden.extract(hidden);
  std::optional<Entry> own;
  if (auto it = mPrefs.find(name); it != mPrefs.end()) {
    own = std::move(it->second);
    mPrefs.erase(it);
  }
  if (committed.mapped()) mPrefs.emplace(name, std::move(*committed.mapped()));
  const nsresult rv = write();
  committed.mapped().reset();
  if (auto it = mPrefs.find(name); it != mPrefs.end()) {
    committed.mapped() = std::move(it->second);
    mPrefs.erase(it);
  }
  mHidden.insert(std::move(committed));
  if (own) mPrefs.emplace(name, std::move(*own));
  return rv;
}

template <typename Take>
std::vector<std::string> PrefStore::NamesToWrite(const std::string& branch, Take&& take) const {
  std::shared_ptr<const Values> inForce;
  if (!MakesChange() && !mHidden.empty()) inForce = InForce();
  const Values& values = inForce ? *inForce : mPrefs;
  std::vector<std::string> names;
  for (auto it = values.lower_bound(branch); it != values.end() && StartsWith(it->first, branch);
       ++it)
    if (InBranch(it->first, branch) && take(it->second)) names.push_back(it->first);
  return names;
}

void PrefStore::EraseUnderLock(const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    (void)OnValueInForce(name, [&]() -> nsresult {
      Hide(name);
      auto it = mPrefs.find(name);
      if (it == mPrefs.end()) return NS_OK;
      Snapshot before = Before(name);
      if (it->second.userValue) ++mUserGeneration;
      mPrefs.erase(it);
      After(name, before);
      Share(name);
      return NS_OK;
    });
  }
}

nsresult PrefStore::Get(const std::string& name, PrefType type, Layer layer, PrefValue* out) const {
  std::lock_guard<std::mutex> guard(mLock);
  const Entry* found = Visible(name);
  if (!found) return NS_ERROR_UNEXPECTED;
  const Entry& e = *found;
  const PrefValue* value =
      layer == Layer::Default ? (e.defaultValue ? &*e.defaultValue : nullptr) : e.InEffect();
  if (!value || TypeOf(*value) != type) return NS_ERROR_UNEXPECTED;
  *out = *value;
  return NS_OK;
}

PrefType PrefStore::GetType(const std::string& name, Layer layer) const {
  std::lock_guard<std::mutex> guard(mLock);
  const Entry* found = Visible(name);
  if (!found) return PrefType::Invalid;
  const Entry& e = *found;
  const PrefValue* value =
      layer == Layer::Default ? (e.defaultValue ? &*e.defaultValue : nullptr) : e.InEffect();
  return value ? TypeOf(*value) : PrefType::Invalid;
}

bool PrefStore::HasUserValue(const std::string& name) const {
  std::lock_guard<std::mutex> guard(mLock);
  const Entry* found = Visible(name);
  return found && found->userValue.has_value();
}

bool PrefStore::IsLocked(const std::string& name) const {
  std::lock_guard<std::mutex> guard(mLock);
  const Entry* found = Visible(name);
  return found && found->locked;
}

std::vector<std::string> PrefStore::NamesStartingWith(const std::string& prefix) const {
  std::vector<std::string> names;
  std::lock_guard<std::mutex> guard(mLock);
  auto collect = [&](const auto& values) {
    for (auto it = values.lower_bound(prefix); it != values.end() && StartsWith(it->first, prefix);
         ++it)
      names.push_back(it->first);
  };
  const Values* pinned = nullptr;
  if (!MakesChange() && tPin.depth > 0) {
    (void)Visible(prefix);  // takes the pin
    pinned = static_cast<const Values*>(tPin.values.get());
  }
  if (pinned) {
    collect(*pinned);
  } else {
    collect(mPrefs);
    // The names the change under way took away, which the others see.
    if (!MakesChange()) collect(mHidden);
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
  }
  std::erase_if(names, [&](const std::string& name) {
    const Entry* found = Visible(name);
    return !found || !found->InEffect();
  });
  return names;
}

// ---- writes

PrefStore::Snapshot PrefStore::Before(const std::string& name) const {
  auto it = mPrefs.find(name);
  if (it == mPrefs.end() || !it->second.InEffect()) return std::nullopt;
  return *it->second.InEffect();
}

void PrefStore::After(const std::string& name, const Snapshot& before) {
  Snapshot after;
  auto it = mPrefs.find(name);
  if (it != mPrefs.end()) {
    if (const PrefValue* value = it->second.InEffect()) after = *value;
    if (it->second.Empty()) mPrefs.erase(it);
  }
  // A name the change under way wrote is told when the change ends.
  if (mHidden.count(name)) return;
  mInForce.reset();
  if (before != after) mPending.push_back(name);
}

nsresult PrefStore::SetUnderLock(const std::string& name, const PrefValue& value, Layer layer,
                                 bool fromFile) {
  auto it = mPrefs.find(name);
  if (it != mPrefs.end()) {
    // Default and user value always share one type, so either one decides.
    const PrefValue* current = it->second.InEffect();
    if (current && current->index() != value.index()) return NS_ERROR_UNEXPECTED;
    if (layer == Layer::User && it->second.locked && !fromFile) return NS_ERROR_FAILURE;
  }
  if (!fromFile) Hide(name);
  Snapshot before = Before(name);
  Entry& e = mPrefs[name];
  if (layer == Layer::Default) {
    e.defaultValue = value;
  } else if (e.userValue != value) {
    e.userValue = value;
    if (!fromFile) ++mUserGeneration;
  }
  After(name, before);
  return NS_OK;
}

nsresult PrefStore::Set(const std::string& name, const PrefValue& value, Layer layer) {
  const ReadsItsWrite reread;
  if (auto rv = Forwarded(PrefWrite{
          layer == Layer::User ? PrefWriteKind::SetUser : PrefWriteKind::SetDefault, name, value}))
    return *rv;
  nsresult rv;
  {
    std::lock_guard<std::mutex> guard(mLock);
    rv = OnValueInForce(name, [&]() -> nsresult {
      nsresult set = SetUnderLock(name, value, layer, false);
      if (NS_SUCCEEDED(set)) Share(name);
      return set;
    });
  }
  Notify();
  return rv;
}

nsresult PrefStore::ClearUserValue(const std::string& name) {
  const ReadsItsWrite reread;
  if (auto rv = Forwarded(PrefWrite{PrefWriteKind::ClearUser, name, std::nullopt})) return *rv;
  nsresult rv;
  {
    std::lock_guard<std::mutex> guard(mLock);
    rv = OnValueInForce(name, [&]() -> nsresult {
      auto it = mPrefs.find(name);
      if (it == mPrefs.end() || !it->second.userValue) return NS_OK;
      if (it->second.locked) return NS_ERROR_FAILURE;
      Hide(name);
      Snapshot before = Before(name);
      it->second.userValue.reset();
      ++mUserGeneration;
      After(name, before);
      Share(name);
      return NS_OK;
    });
  }
  Notify();
  return rv;
}

nsresult PrefStore::SetLocked(const std::string& name, bool locked) {
  const ReadsItsWrite reread;
  if (auto rv = Forwarded(
          PrefWrite{locked ? PrefWriteKind::Lock : PrefWriteKind::Unlock, name, std::nullopt}))
    return *rv;
  std::lock_guard<std::mutex> guard(mLock);
  return OnValueInForce(name, [&]() -> nsresult {
    Hide(name);
    if (!mHidden.count(name)) mInForce.reset();
    if (locked) {
      mPrefs[name].locked = true;  // may precede the value, as in config files
      Share(name);
      return NS_OK;
    }
    auto it = mPrefs.find(name);
    if (it == mPrefs.end()) return NS_OK;
    it->second.locked = false;
    if (it->second.Empty()) mPrefs.erase(it);
    Share(name);
    return NS_OK;
  });
}

nsresult PrefStore::DeleteBranch(const std::string& branch) {
  const ReadsItsWrite reread;
  if (auto rv = Forwarded(PrefWrite{PrefWriteKind::DeleteBranch, branch, std::nullopt})) return *rv;
  {
    std::lock_guard<std::mutex> guard(mLock);
    EraseUnderLock(NamesToWrite(branch, [](const Entry&) { return true; }));
  }
  Notify();
  return NS_OK;
}

nsresult PrefStore::ClearUserValuesInBranch(const std::string& branch) {
  const ReadsItsWrite reread;
  if (auto rv = Forwarded(PrefWrite{PrefWriteKind::ClearUserBranch, branch, std::nullopt}))
    return *rv;
  {
    std::lock_guard<std::mutex> guard(mLock);
    const std::vector<std::string> names =
        NamesToWrite(branch, [](const Entry& e) { return e.userValue && !e.locked; });
    for (const std::string& name : names) {
      (void)OnValueInForce(name, [&]() -> nsresult {
        Hide(name);
        Snapshot before = Before(name);
        mPrefs[name].userValue.reset();
        ++mUserGeneration;
        After(name, before);
        Share(name);
        return NS_OK;
      });
    }
  }
  Notify();
  return NS_OK;
}

nsresult PrefStore::DropAllValues() {
  const ReadsItsWrite reread;
  if (auto rv = Forwarded(PrefWrite{PrefWriteKind::ResetAll, std::string(), std::nullopt}))
    return *rv;
  {
    std::lock_guard<std::mutex> guard(mLock);
    EraseUnderLock(NamesToWrite(std::string(), [](const Entry&) { return true; }));
  }
  Notify();
  return NS_OK;
}

// ---- files

void PrefStore::LoadDefaultsFolder(const std::string& folder) {
  {
    std::lock_guard<std::mutex> guard(gNotReadWholeLock);
    gNotReadWhole.clear();
  }
  std::vector<std::string> files;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* ent = readdir(dir)) {
      std::string name = ent->d_name;
      if (name.size() <= 3 || name.compare(name.size() - 3, 3, ".js") != 0) continue;
      // Whatever it is: one that cannot be read is named in the log.
      files.push_back(folder + "/" + name);
    }
    closedir(dir);
  }
  std::sort(files.begin(), files.end());
  for (const std::string& path : files) LoadFile(path, false);
}

nsresult PrefStore::LoadUserFile(const std::string& path) {
  const ReadsItsWrite reread;
  if (auto rv = Forwarded(PrefWrite{PrefWriteKind::ReadUserFile, path, std::nullopt})) return *rv;
  return LoadFile(path, true);
}

nsresult PrefStore::LoadFile(const std::string& path, bool replaceUserValues) {
  nsresult rv = LoadFileUnnotified(path, replaceUserValues);
  // After the file lock is gone: an observer may well save or load in turn.
  Notify();
  return rv;
}

nsresult PrefStore::LoadFileUnnotified(const std::string& path, bool replaceUserValues) {
  std::lock_guard<std::mutex> fileGuard(mFileLock);
  std::string text;
  std::string why;
  ReadResult read = ReadWholeFile(path, &text, &why);
  if (read == ReadResult::Failed) {
    // The start keeps such a file aside itself (a folder is moved away) and
    // then says so; until then a save keeps it aside first, or is refused.
    if (replaceUserValues) mReadInPart = path;
    (replaceUserValues ? WarnFactorySettings : WarnDefaultsFile)(path, "cannot be read: " + why);
    return NS_ERROR_FILE_ACCESS_DENIED;
  }
  // A missing user file is a fresh profile: no user values. A link to
  // nothing is not (the partition it leads to may be missing).
  if (read == ReadResult::Missing && !replaceUserValues) {
    if (!why.empty()) WarnDefaultsFile(path, why);
    return NS_ERROR_FILE_TARGET_DOES_NOT_EXIST;
  }

  std::vector<ParsedPref> prefs;
  std::vector<std::pair<int, std::string>> errors;
  ParsePrefs(
      text, [&](const ParsedPref& p) { prefs.push_back(p); },
      [&](int line, const std::string& reason) { errors.emplace_back(line, reason); });

  {
    std::lock_guard<std::mutex> guard(mLock);
    const size_t pendingBefore = mPending.size();
    std::map<std::string, Snapshot> before;
    if (replaceUserValues) {
      for (auto& [name, entry] : mPrefs) {
        if (!entry.userValue) continue;
        before.emplace(name, Before(name));
        entry.userValue.reset();
      }
    }
    for (const ParsedPref& p : prefs) {
      before.emplace(p.name, Before(p.name));  // keeps the first snapshot
      // The user file holds user values whatever their statement: what it
      // holds as defaults no save would write again.
      const Layer layer = p.isDefault && !replaceUserValues ? Layer::Default : Layer::User;
      nsresult rv = SetUnderLock(p.name, p.value, layer, true);
      if (NS_FAILED(rv)) {
        auto held = mPrefs.find(p.name);
        const char* heldType = held != mPrefs.end() && held->second.InEffect()
                                   ? TypeName(*held->second.InEffect())
                                   : "another type";
        errors.emplace_back(p.line,
                            "'" + p.name + "' holds " + heldType + ", not " + TypeName(p.value));
      }
    }
    // SetUnderLock queued one name per statement; the whole file counts as
    // one change per name whose value in effect differs afterwards.
    mPending.erase(mPending.begin() + std::ptrdiff_t(pendingBefore), mPending.end());
    for (const auto& [name, snapshot] : before) {
      After(name, snapshot);
      Share(name);
    }
    if (replaceUserValues) mSavedGeneration = mUserGeneration;
  }

  std::stable_sort(errors.begin(), errors.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  // The first few say what is wrong; a file of garbage must not flood the
  // log with a line for each of its lines.
  const size_t shown = std::min(errors.size(), kMaxReportedErrors);
  for (size_t i = 0; i < shown; ++i)
    fprintf(stderr, "%s:%d: %s\n", path.c_str(), errors[i].first, errors[i].second.c_str());
  if (errors.size() > shown)
    fprintf(stderr, "%s: %zu more errors not shown\n", path.c_str(), errors.size() - shown);
  if (!replaceUserValues) {
    if (read == ReadResult::Ok && (prefs.empty() || !errors.empty()))
      WarnDefaultsFile(path, text.empty()                      ? "empty"
                             : prefs.empty() && errors.empty() ? "holds no statement"
                             : prefs.empty() ? "holds no statement that can be read"
                                             : "read in part (" + std::to_string(errors.size()) +
                                                   " statement(s) not taken)");
    return NS_OK;
  }
  // A link to nothing is kept as the link: the partition it leads to may
  // only be missing for now.
  const bool linkToNothing = read == ReadResult::Missing && !why.empty();
  if (linkToNothing)
    WarnFactorySettings(path, why);
  else if (read == ReadResult::Ok && prefs.empty())
    WarnFactorySettings(path, text.empty()     ? "empty"
                              : errors.empty() ? "holds no statement"
                                               : "holds no statement that can be read");
  mReadInPart = errors.empty() && !linkToNothing ? std::string() : path;
  if (!errors.empty())
    fprintf(stderr,
            "%s: read in part (%zu statement(s) not taken); the first save keeps the file aside "
            "whole before it writes a new one\n",
            path.c_str(), errors.size());
  return NS_OK;
}

nsresult PrefStore::SaveUserFile(const std::string& path) {
  if (auto rv = Forwarded(PrefWrite{PrefWriteKind::Save, path, std::nullopt})) return *rv;
  std::lock_guard<std::mutex> fileGuard(mFileLock);
  std::vector<std::pair<std::string, PrefValue>> userValues;
  uint64_t generation;
  // A save of another thread than the change under way's keeps the values
  // in force: the change's own are on disk once it saves them.
  bool ofValuesInForce = false;
  uint64_t besideBefore = 0;
  {
    std::lock_guard<std::mutex> guard(mLock);
    ofValuesInForce = mChangeThread && !MakesChange();
    besideBefore = mSavesBeside;
    std::shared_ptr<const Values> inForce;
    if (ofValuesInForce) inForce = InForce();
    for (const auto& [name, entry] : ofValuesInForce ? *inForce : mPrefs)
      if (entry.userValue) userValues.emplace_back(name, *entry.userValue);
    generation = mUserGeneration;
  }
  const std::string text = FormatUserPrefs(userValues);
  // A file the next start would not load loses every setting: refused as
  // a full disk is, before anything is written.
  if (text.size() > size_t(kMaxFileSize)) return NS_ERROR_FILE_NO_DEVICE_SPACE;
  // The statements the load could not take are in no value: the file as it
  // was keeps them, or nothing is written over it.
  if (!mReadInPart.empty() && mReadInPart == path) {
    const std::string aside = vemto::KeepUnreadFileAside(path);
    if (aside.empty()) {
      const int error = errno;
      fprintf(stderr, "%s: read in part and it cannot be kept aside (%s): not saved over\n",
              path.c_str(), std::strerror(error));
      // The device's storage failed, not the caller's rights: a full disk
      // says so, as for any other failed replacement of the file.
      return error == ENOSPC || error == EDQUOT ? NS_ERROR_FILE_NO_DEVICE_SPACE : NS_ERROR_FAILURE;
    }
    fprintf(stderr, "%s: read in part, kept as %s before this save\n", path.c_str(), aside.c_str());
    mReadInPart.clear();
  }
  // 0600: the file can hold credentials.
  nsresult rv = vemto::ReplaceFileDurably(path, text, 0600);
  // A file left in place unflushed is written all the same: one without
  // the change under way is counted, so that the change saves again.
  if (NS_FAILED(rv) && rv != NS_ERROR_FILE_REPLACED_UNFLUSHED) return rv;
  std::lock_guard<std::mutex> guard(mLock);
  if (ofValuesInForce)
    ++mSavesBeside;
  else if (NS_SUCCEEDED(rv))
    mSavedGeneration = generation;
  if (MakesChange()) mChangeSavedAt = besideBefore;
  return rv;
}

void PrefStore::UnreadFileKeptAside(const std::string& path) {
  std::lock_guard<std::mutex> fileGuard(mFileLock);
  if (mReadInPart == path) mReadInPart.clear();
}

bool PrefStore::HasUnsavedChanges() const {
  std::lock_guard<std::mutex> guard(mLock);
  return mUserGeneration != mSavedGeneration;
}

// ---- the other host process

void PrefStore::Share(const std::string& name) const {
  // The other process takes a name the change under way wrote when the
  // change ends.
  if (!mChangeListener || mHidden.count(name)) return;
  PrefState state;
  state.name = name;
  auto it = mPrefs.find(name);
  if (it != mPrefs.end()) {
    state.defaultValue = it->second.defaultValue;
    state.userValue = it->second.userValue;
    state.locked = it->second.locked;
  }
  mChangeListener(state);
}

std::optional<nsresult> PrefStore::Forwarded(const PrefWrite& write) const {
  std::function<nsresult(const PrefWrite&)> forwarder;
  {
    std::lock_guard<std::mutex> guard(mForwarderLock);
    forwarder = mWriteForwarder;
  }
  if (!forwarder) return std::nullopt;
  if (tKeptBack && PartOfAChange(write.kind)) {
    // Made in the mirror now, sent with the save that ends the change.
    tKeptBack->push_back(write);
    return std::nullopt;
  }
  if (tKeptBack && write.kind == PrefWriteKind::Save) {
    // The owner saves its own file: the change names none.
    PrefWrite change{PrefWriteKind::Change, std::string(), std::nullopt};
    change.writes.swap(*tKeptBack);
    return forwarder(change);
  }
  return forwarder(write);
}

ChangeScope::ChangeScope() : mOpened(tKeptBack == nullptr) {
  if (!mOpened) return;
  tKeptBack = &mWrites;
  if (RefPtr<PrefService> service = GetPrefService())
    if (service->Store()->BeginChange()) mStore = service->Store();
}

bool ChangeScope::Hides() const { return !mOpened || mStore; }

bool ChangeScope::PutBack() {
  if (!mOpened || !mStore) return false;
  mWrites.clear();  // nothing of it goes to the owner
  mStore->PutBackChange();
  return true;
}

ChangeScope::~ChangeScope() {
  if (!mOpened) return;
  tKeptBack = nullptr;
  if (!mStore || !mStore->EndChange()) return;
  // Kept, and a save of another thread wrote the file without it after its
  // own: saved again, so that the next start reads what was answered kept.
  RefPtr<PrefService> service = GetPrefService();
  const nsresult rv = service ? service->SavePrefFile(nullptr) : NS_ERROR_NOT_INITIALIZED;
  if (NS_FAILED(rv) && rv != NS_ERROR_FILE_REPLACED_UNFLUSHED)
    fprintf(stderr,
            "prefs.js: a change kept was written over by another save and cannot be "
            "saved again (0x%08x): the next start reads it without the change\n",
            unsigned(rv));
}

ReadScope::ReadScope() { ++tPin.depth; }

ReadScope::~ReadScope() {
  if (--tPin.depth > 0) return;
  tPin.store = nullptr;
  tPin.values.reset();
}

void ReadAnew() { tPin.values.reset(); }

bool PrefStore::BeginChange() {
  std::unique_lock<std::mutex> guard(mLock);
  // Another thread's change under way (the player's own beside the other
  // process's, which hold different locks): this one waits for its end,
  // or its writes would be seen unkept and its put-back could undo them.
  if (mChangeThread && !MakesChange()) {
    ++mChangesWaiting;
    // Bounded as a change of the other process is waited for: a change
    // that waits on this thread's process is answered, not stuck.
    mChangeEnded.wait_for(guard, ChangeBound(), [&] { return !mChangeThread || mClosed; });
    --mChangesWaiting;
  }
  if (mChangeThread || mClosed) return false;
  mChangeThread = std::this_thread::get_id();
  mChangeSavedAt.reset();
  return true;
}

uint64_t PrefStore::SavesBesideAChange() const {
  std::lock_guard<std::mutex> guard(mLock);
  return mSavesBeside;
}

int PrefStore::ChangesWaiting() const {
  std::lock_guard<std::mutex> guard(mLock);
  return mChangesWaiting;
}

bool PrefStore::EndChange() {
  bool saveAgain = false;
  {
    std::lock_guard<std::mutex> guard(mLock);
    if (!MakesChange()) return false;
    mChangeThread.reset();
    // Nothing left hidden: put back, or nothing written.
    saveAgain = !mHiddenOrder.empty() && mChangeSavedAt && *mChangeSavedAt != mSavesBeside;
    mChangeSavedAt.reset();
    mChangeEnded.notify_all();
    std::map<std::string, std::optional<Entry>> hidden;
    hidden.swap(mHidden);
    std::vector<std::string> order;
    order.swap(mHiddenOrder);
    mInForce.reset();
    for (const std::string& name : order) {
      const std::optional<Entry>& was = hidden[name];
      Snapshot before;
      if (was && was->InEffect()) before = *was->InEffect();
      After(name, before);
      Share(name);
    }
  }
  // The thread's own reads go on from what it put in force.
  ReadAnew();
  Notify();
  return saveAgain;
}

void PrefStore::PutBackChange() {
  {
    std::lock_guard<std::mutex> guard(mLock);
    if (!MakesChange()) return;
    std::map<std::string, std::optional<Entry>> hidden;
    hidden.swap(mHidden);
    std::vector<std::string> order;
    order.swap(mHiddenOrder);
    // The values in force do not change: nobody is told but the other
    // process, which may hold the change.
    for (const std::string& name : order) {
      mPrefs.erase(name);
      if (std::optional<Entry>& committed = hidden[name])
        mPrefs.emplace(name, std::move(*committed));
      Share(name);
    }
  }
  ReadAnew();
}

void PrefStore::SetChangeListener(std::function<void(const PrefState&)> listener) {
  std::lock_guard<std::mutex> guard(mLock);
  mChangeListener = std::move(listener);
  if (!mChangeListener) return;
  for (const auto& [name, entry] : mPrefs)
    if (entry.userValue || entry.locked) Share(name);
}

void PrefStore::SetWriteForwarder(std::function<nsresult(const PrefWrite&)> forwarder) {
  std::lock_guard<std::mutex> guard(mForwarderLock);
  mWriteForwarder = std::move(forwarder);
}

void PrefStore::ApplyState(const PrefState& state) {
  {
    std::lock_guard<std::mutex> guard(mLock);
    // The owner's word is in force: a change of this process under way
    // that wrote the name keeps its own value, and finds the owner's once
    // put back.
    (void)OnValueInForce(state.name, [&]() -> nsresult {
      Snapshot before = Before(state.name);
      Entry& e = mPrefs[state.name];
      e.defaultValue = state.defaultValue;
      e.userValue = state.userValue;
      e.locked = state.locked;
      After(state.name, before);  // erases the entry when nothing is left
      return NS_OK;
    });
  }
  Notify();
}

// ---- observers

nsresult PrefStore::AddObserver(const std::string& domain, nsIObserver* observer, bool holdWeak,
                                nsISupports* subject) {
  if (!observer) return NS_ERROR_INVALID_ARG;
  Registration reg;  // declared before the guard: a duplicate is released unlocked
  reg.domain = domain;
  nsCOMPtr<nsISupports> identity = do_QueryInterface(observer);
  reg.identity = identity.get();
  reg.subject = subject;
  if (holdWeak) {
    // Holding it strongly instead would keep alive what the caller meant
    // to let go.
    reg.weak = do_GetWeakReference(observer);
    if (!reg.weak) return NS_ERROR_INVALID_ARG;
  } else {
    reg.strong = observer;
  }
  std::lock_guard<std::mutex> guard(mLock);
  for (const Registration& r : mObservers)
    if (r.identity == reg.identity && r.subject == reg.subject && r.domain == domain)
      return NS_OK;  // one registration, one notification per change
  mObservers.push_back(std::move(reg));
  return NS_OK;
}

nsresult PrefStore::RemoveObserver(const std::string& domain, nsIObserver* observer,
                                   nsISupports* subject) {
  if (!observer) return NS_ERROR_INVALID_ARG;
  nsCOMPtr<nsISupports> identity = do_QueryInterface(observer);
  std::optional<Registration> removed;  // released after the lock is dropped
  std::lock_guard<std::mutex> guard(mLock);
  for (auto it = mObservers.begin(); it != mObservers.end(); ++it) {
    if (it->identity == identity.get() && it->subject == subject && it->domain == domain) {
      removed = std::move(*it);
      mObservers.erase(it);
      return NS_OK;
    }
  }
  return NS_ERROR_FAILURE;
}

void PrefStore::Notify() {
  if (NS_IsMainThread()) {
    DeliverPending();
    return;
  }
  {
    std::lock_guard<std::mutex> guard(mLock);
    if (mPending.empty() || mDeliveryPosted) return;
    mDeliveryPosted = true;
  }
  nsresult rv = NS_DispatchToMainThread(NS_NewRunnableFunction(
      "PrefStore::DeliverPending", [self = shared_from_this()] { self->DeliverPending(); }));
  if (NS_FAILED(rv)) {
    // The names stay queued and go out with the next delivery on the main thread.
    std::lock_guard<std::mutex> guard(mLock);
    mDeliveryPosted = false;
  }
}

void PrefStore::DeliverPending() {
  {
    std::lock_guard<std::mutex> guard(mLock);
    mDeliveryPosted = false;
  }
  for (;;) {
    std::string name;
    std::vector<std::pair<nsCOMPtr<nsIObserver>, nsCOMPtr<nsISupports>>> targets;
    std::vector<Registration> gone;  // released after the lock is dropped
    {
      std::lock_guard<std::mutex> guard(mLock);
      if (mPending.empty()) return;
      name = std::move(mPending.front());
      mPending.pop_front();
      for (auto r = mObservers.begin(); r != mObservers.end();) {
        if (!StartsWith(name, r->domain)) {
          ++r;
          continue;
        }
        nsCOMPtr<nsIObserver> observer = r->strong;
        if (!observer) observer = do_QueryReferent(r->weak);
        if (!observer) {  // its object is gone
          gone.push_back(std::move(*r));
          r = mObservers.erase(r);
          continue;
        }
        targets.emplace_back(std::move(observer), r->subject);
        ++r;
      }
    }
    NS_ConvertUTF8toUTF16 data(name.c_str());
    for (auto& [observer, subject] : targets) {
      // What it is told changed it reads as now in force, not as a scope
      // of the delivering thread (a write's, a call's) pinned it before.
      ReadAnew();
      observer->Observe(subject, kChangedTopic, data.get());
    }
  }
}

void PrefStore::Close() {
  std::map<std::string, Entry> prefs;
  std::vector<Registration> observers;
  std::deque<std::string> pending;
  std::function<void(const PrefState&)> listener;
  std::lock_guard<std::mutex> guard(mLock);
  listener.swap(mChangeListener);
  prefs.swap(mPrefs);
  mChangeThread.reset();
  mClosed = true;
  mChangeEnded.notify_all();
  mHidden.clear();
  mHiddenOrder.clear();
  mInForce.reset();
  observers.swap(mObservers);
  pending.swap(mPending);
}

}  // namespace vemto::prefs

namespace vemto {

std::vector<std::string> DefaultsFilesNotReadWhole() {
  std::lock_guard<std::mutex> guard(prefs::gNotReadWholeLock);
  return prefs::gNotReadWhole;
}

}  // namespace vemto
