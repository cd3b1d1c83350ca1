/*
 * Answers PROPFIND and PROPPATCH with a multistatus document. DealMethod finds the entry through
 * Target, which may answer the request itself, and then hands a Request to DealPropfind or
 * DealProppatch. PROPFIND settles which properties are wanted and fills in their values entry by
 * entry, walking below a folder as far as the depth goes; PROPPATCH judges all instructions first
 * and then sets times. Results point into the Request's list of wanted properties, so that list
 * must be complete before the first result is made and stay unchanged until the document is
 * finished.
 */
#include "webdav/nsHttpdPropertiesProvider.h"

#include <optional>
#include <utility>

#include "ListedChild.h"
#include "Log4Sequence.h"
#include "dispatch/ExpectContinue.h"
#include "dispatch/StatusMapping.h"
#include "files/ConditionalHeaders.h"
#include "files/DirectoryListing.h"
#include "files/HttpDate.h"
#include "files/RedirectLocation.h"
#include "nsIPrefService.h"
#include "nsIProperty.h"
#include "nsISimpleEnumerator.h"
#include "nsReadableUtils.h"
#include "nsServiceManagerUtils.h"
#include "prprf.h"
#include "prtime.h"
#include "vemto/ServiceMembers.h"
#include "webdav/ChangeConditions.h"
#include "webdav/ChangeHold.h"
#include "webdav/Multistatus.h"
#include "webdav/PropertyXml.h"
#include "webdav/StorageChangeCheck.h"
#include "webdav/WebdavHeaderValues.h"

using vemto::httpengine::EntryAnswer;
using vemto::httpengine::HiddenState;
using vemto::httpengine::PropertyDefinition;
using vemto::httpengine::PropertyResult;
using vemto::httpengine::PropertyRole;
using vemto::httpengine::PropfindAsk;
using vemto::httpengine::WantedProperty;

NS_IMPL_ISUPPORTS(nsHttpdPropertiesProvider, nsIHttpdMethodProvider)

namespace {

constexpr uint32_t kDefaultMaxEntries = 10000;

using Depth = vemto::httpengine::PropfindDepth;

// A failed header read counts as a bad value.
bool ReadDepth(nsIHttpdHeader* aHeader, Depth& aDepth) {
  nsAutoCString text;
  if (NS_FAILED(aHeader->GetHeader("depth"_ns, text))) return false;
  return vemto::httpengine::ParsePropfindDepth(std::string_view(text.get(), text.Length()), aDepth);
}

bool ParseDate(const nsAString& aText, int64_t& aMicroseconds) {
  PRTime parsed = 0;
  // PR_TRUE reads a text without a time zone as GMT instead of the machine's local time.
  if (PR_ParseTimeString(NS_ConvertUTF16toUTF8(aText).get(), PR_TRUE, &parsed) != PR_SUCCESS) {
    return false;
  }
  aMicroseconds = parsed;
  return true;
}

// Storage times are in milliseconds and HttpDate takes microseconds, hence the factor.
nsString DateText(int64_t aMilliseconds) {
  return NS_ConvertASCIItoUTF16(vemto::httpengine::HttpDate(aMilliseconds * 1000));
}

// The loaders: each finds one value of the entry, or leaves it not loaded.
nsresult Load(const EntryAnswer& aEntry, PropertyResult& aResult) {
  nsIWebserverIOEntry* entry = aEntry.entry;
  int64_t time = 0;
  nsAutoCString text;
  // A value the storage cannot give ends the function with NS_OK and loaded still false, so one
  // missing property does not fail the whole entry. The cases that break go on to set loaded.
  switch (aResult.property->definition->role) {
    case PropertyRole::ContentLength: {
      uint64_t size = 0;
      // A folder has no content length, so its result stays not loaded.
      if (aEntry.isDirectory || NS_FAILED(entry->GetSize(&size))) return NS_OK;
      // Room for the 20 digits of the largest 64-bit size and the closing null.
      char digits[24];
      PR_snprintf(digits, sizeof digits, "%llu", static_cast<unsigned long long>(size));
      aResult.value.AssignASCII(digits);
      break;
    }
    case PropertyRole::LastModified:
      if (NS_FAILED(entry->GetLastModifiedTime(&time))) return NS_OK;
      aResult.value = DateText(time);
      break;
    case PropertyRole::CreationDate:
      if (NS_FAILED(entry->GetCreationTime(&time))) return NS_OK;
      aResult.value = DateText(time);
      break;
    case PropertyRole::ETag:
      if (NS_FAILED(entry->GetETag(text))) return NS_OK;
      CopyASCIItoUTF16(text, aResult.value);
      break;
    case PropertyRole::Id:
      if (NS_FAILED(entry->GetId(text))) return NS_OK;
      CopyASCIItoUTF16(text, aResult.value);
      break;
    case PropertyRole::Owner:
      if (NS_FAILED(entry->GetOwner(text))) return NS_OK;
      CopyASCIItoUTF16(text, aResult.value);
      break;
    default:
      return NS_OK;
  }
  aResult.loaded = true;
  return NS_OK;
}

// The time of the entry, cut to whole seconds, in microseconds.
bool LastModifiedSeconds(nsIWebserverIOEntry* aEntry, int64_t& aMicroseconds) {
  int64_t milliseconds = 0;
  if (NS_FAILED(aEntry->GetLastModifiedTime(&milliseconds))) return false;
  // 1500 milliseconds become 1000000 microseconds. HTTP dates carry no fractions, so a finer time
  // could miss the one a client sends back.
  aMicroseconds = (milliseconds / 1000) * PR_USEC_PER_SEC;
  return true;
}

// Whether the entry now holds `asked` (milliseconds), to the second: file
// systems clamp times outside their range without a word.
bool StoredExactly(nsIWebserverIOEntry* aEntry, int64_t aAsked) {
  int64_t stored = 0;
  if (NS_FAILED(aEntry->GetLastModifiedTime(&stored))) return false;
  auto seconds = [](int64_t aMilliseconds) {
    // Division rounds toward zero, so a time before 1970 with a remainder goes one down: -1500
    // gives -1 - 1 = -2, and -500 gives -1 instead of sharing second 0 with 500.
    return aMilliseconds / 1000 - (aMilliseconds % 1000 < 0 ? 1 : 0);
  };
  return seconds(stored) == seconds(aAsked);
}

}  // namespace

// The working state of one request, living on DealMethod's stack. DealMethod puts the target into
// entries; PROPFIND moves it out again, while PROPPATCH collects its results in it.
struct nsHttpdPropertiesProvider::Request {
  nsIHttpdMethodProviderData* data = nullptr;
  Depth depth;
  bool allprop = false;
  bool namesOnly = false;
  std::vector<WantedProperty> wanted;
  std::vector<EntryAnswer> entries;
  bool patch = false;
  uint32_t maxEntries = kDefaultMaxEntries;
};

nsresult nsHttpdPropertiesProvider::Init() {
  static const nsCID kIOManagerCID = NS_WEBSERVERIOMANAGER_CID;
  static const nsCID kMIMEServiceCID = NS_VEMTOMIMESERVICE_CID;
  static const nsCID kLockProviderCID = NS_HTTPDLOCKPROVIDER_CID;
  static const nsCID kSecurityCID = NS_WEBSERVERSECURITY_CID;
  using vemto::ServiceInto;
  nsCOMPtr<nsIPrefService> prefService;
  nsresult rv = vemto::GetServices(
      ServiceInto(kIOManagerCID, mIOManager), ServiceInto(kMIMEServiceCID, mMIMEService),
      ServiceInto(kLockProviderCID, mLocks), ServiceInto(NS_PREFSERVICE_CONTRACTID, prefService));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = prefService->GetBranch(nullptr, getter_AddRefs(mPrefs));
  NS_ENSURE_SUCCESS(rv, rv);
  // Fetched apart from the others and not checked: Init succeeds without this service, and
  // mSecurity is then null.
  mSecurity = do_GetService(kSecurityCID);
  return NS_OK;
}

// 0 is a valid setting and makes DealPropfind refuse the depths that the limit applies to. A
// negative or unreadable value falls back to 10000.
uint32_t nsHttpdPropertiesProvider::MaxEntries() {
  int32_t value = 0;
  if (!mPrefs || NS_FAILED(mPrefs->GetIntPref(kPropfindMaxEntriesPref, &value)) || value < 0) {
    return kDefaultMaxEntries;
  }
  return uint32_t(value);
}

NS_IMETHODIMP nsHttpdPropertiesProvider::DealMethod(nsIHttpdMethodProviderData* aData) {
  NS_ENSURE_ARG_POINTER(aData);
  NS_ENSURE_TRUE(aData->mHeader && aData->mResponse, NS_ERROR_NOT_INITIALIZED);
  Request request;
  request.data = aData;
  nsAutoCString method;
  nsresult rv = aData->mHeader->GetMethod(method);
  NS_ENSURE_SUCCESS(rv, rv);

  nsAutoString path;
  rv = aData->mHeader->GetPath(path);
  NS_ENSURE_SUCCESS(rv, rv);
  // A PROPPATCH changes what it finds only as it found it.
  std::optional<vemto::httpengine::ChangeHold> hold;
  const bool patch = method.EqualsLiteral("PROPPATCH");
  if (patch) {
    // Taken before Target looks at the entry and kept in the optional until DealMethod returns, so
    // it spans the checks, the change and the building of the answer.
    hold.emplace(std::initializer_list<vemto::httpengine::HeldPath>{
        vemto::httpengine::HeldPathOf(mIOManager, aData, path)});
  }
  nsAutoCString href;
  nsCOMPtr<nsIWebserverIOEntry> entry;
  bool isDirectory = false;
  // Target judges conditional headers for PROPFIND alone; PROPPATCH has its conditions judged in
  // DealProppatch, after the lock check.
  rv = Target(aData, !patch, path, href, getter_AddRefs(entry), isDirectory);
  NS_ENSURE_SUCCESS(rv, rv);
  // A null entry with a success code means that Target has already set the answer.
  if (!entry) return NS_OK;
  if (!ReadDepth(aData->mHeader, request.depth)) return aData->mResponse->SetStatus(400);

  if (aData->mBodyLength != 0 && aData->mBody) {
    // A client that sent "Expect: 100-continue" may hold its body back until it is told to go on.
    // Telling it after the target and the depth are settled spares it the body of a request that
    // these refuse.
    rv = vemto::httpengine::SendContinueIfExpected(aData);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  request.entries.reserve(1);
  EntryAnswer target;
  target.entry = entry;
  target.path = path;
  target.href = href;
  target.isDirectory = isDirectory;
  request.entries.push_back(std::move(target));
  rv = patch ? DealProppatch(request) : DealPropfind(request);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// Hands out the entry as the very last step. A missing entry, a file named with a slash, a folder
// named without one and a request settled by its conditions all leave aEntry null, with the answer
// set on the response.
nsresult nsHttpdPropertiesProvider::Target(nsIHttpdMethodProviderData* aData, bool aConditions,
                                           nsAString& aPath, nsACString& aHref,
                                           nsIWebserverIOEntry** aEntry, bool& aIsDirectory) {
  *aEntry = nullptr;
  nsIHttpdResponse* response = aData->mResponse;
  nsresult rv = aData->mHeader->GetPath(aPath);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIWebserverIOEntry> entry;
  rv = mIOManager->GetEntry(aPath, aData->mUserContext, aData->mTransaction, 0,
                            getter_AddRefs(entry));
  NS_ENSURE_SUCCESS(rv, rv);
  bool exists = false;
  rv = entry->GetExists(&exists);
  NS_ENSURE_SUCCESS(rv, rv);
  if (!exists) return response->SetStatus(404);
  rv = entry->GetIsDirectory(&aIsDirectory);
  NS_ENSURE_SUCCESS(rv, rv);
  bool fixed = false;
  // When the header rewrites its path, the path is read again here and the href after it, so that
  // the slash test and the links in the answer work on the rewritten form.
  if (aIsDirectory && NS_SUCCEEDED(aData->mHeader->FixMiniRedirPath(&fixed)) && fixed) {
    rv = aData->mHeader->GetPath(aPath);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  rv = aData->mHeader->GetCPath(aHref);
  NS_ENSURE_SUCCESS(rv, rv);
  if (StringEndsWith(aPath, u"/"_ns)) {
    if (!aIsDirectory) return response->SetStatus(400);
  } else if (aIsDirectory) {
    // Links to members are the folder's href with the name put behind it, so a folder must be
    // asked for with its slash: /docs is sent on to /docs/.
    return vemto::httpengine::SetRedirect(aData, 301, aHref + "/"_ns);
  } else if (aConditions) {
    nsAutoCString tag;
    // An entry without a tag is judged with an empty one, and one without a time with timeKnown
    // false; neither fails the request.
    if (NS_FAILED(entry->GetETag(tag))) tag.Truncate();
    int64_t modified = 0;
    const bool timeKnown = LastModifiedSeconds(entry, modified);
    bool goOn = true;
    rv = vemto::httpengine::DealConditionalHeaders(aData, tag, timeKnown, modified, goOn);
    NS_ENSURE_SUCCESS(rv, rv);
    if (!goOn) return NS_OK;
  }
  entry.forget(aEntry);
  return NS_OK;
}

nsresult nsHttpdPropertiesProvider::DealPropfind(Request& aRequest) {
  nsIHttpdMethodProviderData* data = aRequest.data;
  if (aRequest.depth.Bounded()) {
    // A limit of 0 refuses the request before its body is parsed.
    aRequest.maxEntries = MaxEntries();
    if (aRequest.maxEntries == 0) return RefuseInfiniteDepth(data);
  }
  // A request without a body counts as one for all properties.
  PropfindAsk ask = PropfindAsk::All;
  if (data->mBodyLength != 0 && data->mBody) {
    if (NS_FAILED(vemto::httpengine::ParsePropfind(data->mBody, aRequest.wanted, ask))) {
      return data->mResponse->SetStatus(400);
    }
  }
  // Names and All both take their list from the property table, so allprop is true for either;
  // namesOnly tells them apart.
  aRequest.allprop = ask != PropfindAsk::Named;
  aRequest.namesOnly = ask == PropfindAsk::Names;
  if (aRequest.allprop) {
    aRequest.wanted.clear();
    for (const PropertyDefinition& row : vemto::httpengine::PropertyTable()) {
      // propname lists every property an entry has, also those that
      // allprop leaves to be asked for by name.
      if (row.notInAllprop && !aRequest.namesOnly) continue;
      WantedProperty property;
      property.definition = &row;
      property.ns.Assign(row.ns);
      property.qualifiedName.Assign(row.prefix);
      property.qualifiedName.Append(row.name);
      aRequest.wanted.push_back(std::move(property));
    }
  }
  // The target lends its entry, path and href; MakeEntry builds the answer with the results from
  // them.
  EntryAnswer target = std::move(aRequest.entries.front());
  aRequest.entries.clear();
  EntryAnswer answer;
  nsresult rv = MakeEntry(aRequest, target.entry, target.path, target.href, answer);
  NS_ENSURE_SUCCESS(rv, rv);
  const vemto::httpengine::MultistatusWriter writer = Writer(aRequest);
  vemto::httpengine::MultistatusDocument document(writer);
  // A folder asked for with depth 0 is written like a file: its listing is not opened, so whether
  // it hides a child is not found out.
  if (target.isDirectory && (aRequest.depth.infinite || aRequest.depth.levels > 0)) {
    bool tooMany = false;
    rv = Walk(aRequest, answer, document, tooMany);
    // A folder that cannot be read fails the whole answer: a multistatus
    // without its members would say it has none.
    if (NS_FAILED(rv)) return vemto::httpengine::AnswerUnreadable(data, rv);
    // Nothing has been set on the response by the walk, so the half-built document is dropped and
    // a 403 takes its place.
    if (tooMany) return RefuseInfiniteDepth(data);
  } else {
    rv = document.Add(answer);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return Send(data, document);
}

// Makes one result for each wanted property, in the same order. Those whose definition is marked
// as loaded get their value here; the others go to the writer as they are. Each result keeps a
// pointer into aRequest.wanted, which would dangle if that vector grew afterwards.
nsresult nsHttpdPropertiesProvider::MakeEntry(const Request& aRequest, nsIWebserverIOEntry* aEntry,
                                              const nsAString& aPath, const nsACString& aHref,
                                              EntryAnswer& aAnswer) {
  aAnswer.entry = aEntry;
  aAnswer.path = aPath;
  aAnswer.href = aHref;
  nsresult rv = aEntry->GetIsDirectory(&aAnswer.isDirectory);
  NS_ENSURE_SUCCESS(rv, rv);
  aAnswer.results.reserve(aRequest.wanted.size());
  for (const WantedProperty& property : aRequest.wanted) {
    PropertyResult result;
    result.property = &property;
    if (property.definition && property.definition->loaded) {
      rv = Load(aAnswer, result);
      NS_ENSURE_SUCCESS(rv, rv);
    }
    aAnswer.results.push_back(std::move(result));
  }
  return NS_OK;
}

// Writes the target and what lies below it, each folder ahead of its members. An opened subfolder
// goes on top of the stack, so its members are read before its parent's listing goes on. When the
// limit is passed it returns NS_OK with aTooMany set and the document incomplete, so the caller
// must test both.
nsresult nsHttpdPropertiesProvider::Walk(Request& aRequest, EntryAnswer& aTarget,
                                         vemto::httpengine::MultistatusDocument& aDocument,
                                         bool& aTooMany) {
  nsIHttpdMethodProviderData* data = aRequest.data;
  // An explicit stack rather than recursion: a deep tree cannot exhaust the
  // worker's stack. Only the folders being walked are held; each entry is
  // written as it is read and then let go.
  struct Frame {
    nsCOMPtr<nsISimpleEnumerator> children;
    nsString path;
    nsCString href;
    uint32_t level;
  };
  std::vector<Frame> stack;
  // Opens a folder's listing before its entry is written: whether the
  // listing hid a child is one of its properties.
  auto open = [&](EntryAnswer& aFolder, uint32_t aLevel) {
    bool visible = true;
    Frame frame{nullptr, aFolder.path, aFolder.href, aLevel};
    nsresult rv = mIOManager->GetChildEntries(aFolder.path, data->mUserContext, data->mTransaction,
                                              &visible, getter_AddRefs(frame.children));
    NS_ENSURE_SUCCESS(rv, rv);
    aFolder.hidden = visible ? HiddenState::None : HiddenState::Some;
    stack.push_back(std::move(frame));
    return NS_OK;
  };
  nsresult rv = open(aTarget, 1);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aDocument.Add(aTarget);
  NS_ENSURE_SUCCESS(rv, rv);
  // The target counts too: with a limit of 3, it and two members fit, and the next listed child
  // sets aTooMany.
  size_t written = 1;
  while (!stack.empty()) {
    // A listing that fails part-way fails the answer, as one at its start.
    bool more = false;
    rv = stack.back().children->HasMoreElements(&more);
    NS_ENSURE_SUCCESS(rv, rv);
    if (!more) {
      stack.pop_back();
      continue;
    }
    nsCOMPtr<nsISupports> element;
    rv = stack.back().children->GetNext(getter_AddRefs(element));
    NS_ENSURE_SUCCESS(rv, rv);
    // Copied before open can push a frame, which may move the frames in memory and puts another
    // one on top.
    const uint32_t level = stack.back().level;
    nsCOMPtr<nsIProperty> listed;
    nsAutoString name;
    rv = vemto::webserver::ListedChildName(element, listed, name);
    NS_ENSURE_SUCCESS(rv, rv);
    const NS_ConvertUTF16toUTF8 utf8Name(name);
    // Names left out here are skipped before the count, so they use up none of the limit.
    if (!vemto::httpengine::IsListedName(utf8Name)) continue;
    nsCOMPtr<nsIWebserverIOEntry> child;
    rv = vemto::webserver::ListedChildEntry(listed, child);
    NS_ENSURE_SUCCESS(rv, rv);

    // Tested when a further child has turned up, so a tree of exactly the limit still gets its
    // answer.
    if (aRequest.depth.Bounded() && written >= aRequest.maxEntries) {
      aTooMany = true;
      return NS_OK;
    }
    EntryAnswer answer;
    // Path and href are joined to the name without a slash between them, so a folder's own must
    // end in one. Target sees to that for the first folder; for those below, the listed name has
    // to bring it. This also has to come before open, while the parent is still on top of the
    // stack.
    rv = MakeEntry(aRequest, child, stack.back().path + name,
                   stack.back().href + vemto::httpengine::ListingHref(utf8Name), answer);
    NS_ENSURE_SUCCESS(rv, rv);
    // The level is that of the child just read, 1 for a member of the target. With a depth of 1
    // the test is 1 + 1 <= 1, so a subfolder is written but not opened; with a depth of 2 its
    // members follow.
    if (answer.isDirectory && (aRequest.depth.infinite || level + 1 <= aRequest.depth.levels)) {
      rv = open(answer, level + 1);
      NS_ENSURE_SUCCESS(rv, rv);
    }
    rv = aDocument.Add(answer);
    NS_ENSURE_SUCCESS(rv, rv);
    ++written;
  }
  return NS_OK;
}

// Works in three steps: the checks of the whole request, a verdict on each instruction, then the
// changes. The first step answers with a plain status; once the body is parsed, each instruction's
// outcome goes into the multistatus. target refers into aRequest.entries, which must not grow
// meanwhile.
nsresult nsHttpdPropertiesProvider::DealProppatch(Request& aRequest) {
  nsIHttpdMethodProviderData* data = aRequest.data;
  nsIHttpdResponse* response = data->mResponse;
  EntryAnswer& target = aRequest.entries.front();
  if (!vemto::httpengine::CheckStorageChange(vemto::httpengine::StorageChange::Write, target.path,
                                             data->mUserContext, mSecurity, mPrefs)) {
    return response->SetStatus(403);
  }
  bool allowed = false;
  nsresult rv = mLocks->CheckWriteLocks(data, target.path, false, &allowed);
  NS_ENSURE_SUCCESS(rv, rv);
  if (!allowed) return response->SetStatus(423);
  bool goOn = true;
  rv = vemto::httpengine::JudgeChangeConditions(data, mIOManager, mLocks, goOn);
  if (NS_FAILED(rv) || !goOn) return rv;
  // The body is parsed after the checks, so a locked resource answers 423 even when the body is
  // malformed.
  if (data->mBodyLength == 0 || !data->mBody ||
      NS_FAILED(vemto::httpengine::ParsePropertyUpdate(data->mBody, aRequest.wanted))) {
    return response->SetStatus(400);
  }

  bool writable = false;
  rv = target.entry->GetCanWrite(&writable);
  NS_ENSURE_SUCCESS(rv, rv);
  // Every instruction is judged before any is carried out: one that cannot
  // be done leaves the others undone (424).
  std::vector<int64_t> times(aRequest.wanted.size(), 0);
  bool allGood = true;
  for (size_t i = 0; i < aRequest.wanted.size(); ++i) {
    const WantedProperty& property = aRequest.wanted[i];
    PropertyResult result;
    result.property = &property;
    result.status = 200;
    // The modification time is the one property that can be set, and on files alone; setting any
    // other gets 403.
    const bool settable =
        property.definition && property.definition->role == PropertyRole::LastModified;
    if (property.remove) {
      // Only live properties exist here, and none of them can be removed;
      // removing one that does not exist is no error.
      if (property.definition) result.status = 403;
    } else if (!settable || !writable || target.isDirectory) {
      result.status = 403;
    } else if (!ParseDate(property.value, times[i]) || times[i] / 1000 == 0) {
      // The storage takes a time of 0 as "now": the epoch cannot be set
      // exactly, so it is refused like a text that is no date.
      result.status = 409;
    }
    allGood = allGood && result.status == 200;
    target.results.push_back(std::move(result));
  }

  // Read before the first change, because afterwards the entry no longer has the time to go back
  // to.
  int64_t original = 0;
  const bool originalKnown = NS_SUCCEEDED(target.entry->GetLastModifiedTime(&original));
  for (size_t i = 0; i < target.results.size() && allGood; ++i) {
    PropertyResult& result = target.results[i];
    if (result.property->remove) continue;
    // ParseDate gave microseconds, while the storage takes milliseconds.
    const int64_t asked = times[i] / 1000;
    // An index above 0 means that an earlier instruction may have set a time. At 0 there is no
    // earlier change to undo.
    if (NS_FAILED(target.entry->SetLastModifiedTime(asked))) {
      // The storage refused: what was already set goes back.
      if (originalKnown && i > 0) (void)target.entry->SetLastModifiedTime(original);
      result.status = 403;
      allGood = false;
    } else if (!StoredExactly(target.entry, asked)) {
      // The file system clamped a time it cannot hold: nothing is changed.
      if (originalKnown) (void)target.entry->SetLastModifiedTime(original);
      result.status = 409;
      allGood = false;
    }
  }
  if (!allGood) {
    // For a good date next to an attempt to set another property the verdicts are 200 and 403. No
    // time is set then, and the answer reports 424 and 403.
    for (PropertyResult& result : target.results) {
      if (result.status == 200) result.status = 424;
    }
  }
  aRequest.patch = true;
  const vemto::httpengine::MultistatusWriter writer = Writer(aRequest);
  vemto::httpengine::MultistatusDocument document(writer);
  rv = document.Add(target);
  NS_ENSURE_SUCCESS(rv, rv);
  return Send(data, document);
}

// Copies the flags out of the request, so allprop, namesOnly and patch must have their final
// values before this is called.
vemto::httpengine::MultistatusWriter nsHttpdPropertiesProvider::Writer(const Request& aRequest) {
  nsIHttpdMethodProviderData* data = aRequest.data;
  vemto::httpengine::MultistatusWriter writer;
  writer.locks = mLocks;
  writer.mime = mMIMEService;
  writer.security = mSecurity;
  writer.context = data->mUserContext;
  writer.allprop = aRequest.allprop;
  writer.namesOnly = aRequest.namesOnly;
  writer.patch = aRequest.patch;
  return writer;
}

// Finish comes first, so a document that cannot be completed returns its failure before the status
// becomes 207.
nsresult nsHttpdPropertiesProvider::Send(nsIHttpdMethodProviderData* aData,
                                         vemto::httpengine::MultistatusDocument& aDocument) {
  nsCOMPtr<nsIInputStream> body;
  uint64_t length = 0;
  nsresult rv = aDocument.Finish(getter_AddRefs(body), &length);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aData->mResponse->SetStatus(207);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aData->mResponse->SetBodyStreamLength(body, length);
  NS_ENSURE_SUCCESS(rv, rv);
  return aData->mResponse->SetHeader("Content-Type"_ns, "text/xml; charset=UTF-8"_ns);
}

// Serves both a limit of 0, before any walk, and a walk that ran past the limit. The body names
// the condition propfind-finite-depth, which tells the client that a smaller depth may succeed.
nsresult nsHttpdPropertiesProvider::RefuseInfiniteDepth(nsIHttpdMethodProviderData* aData) {
  nsCOMPtr<nsIInputStream> body;
  uint32_t length = 0;
  nsresult rv =
      vemto::httpengine::WriteDavError(u"propfind-finite-depth"_ns, getter_AddRefs(body), &length);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aData->mResponse->SetStatus(403);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aData->mResponse->SetBodyStreamLength(body, length);
  NS_ENSURE_SUCCESS(rv, rv);
  return aData->mResponse->SetHeader("Content-Type"_ns, "text/xml; charset=UTF-8"_ns);
}
