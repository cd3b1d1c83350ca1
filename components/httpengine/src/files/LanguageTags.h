// The language tags of an Accept-Language value that may name a variant of
// a file ("index.html.de"): the suffixes tried, in the client's order.
#ifndef HTTPENGINE_FILES_LANGUAGETAGS_H
#define HTTPENGINE_FILES_LANGUAGETAGS_H

#include <vector>

#include "nsString.h"

namespace vemto::httpengine {

// The usable tags of `value`, in order, each cut at its ";" and trimmed. A
// tag is used only when it is 1 to 35 letters, digits and "-": anything else
// ("fr/../../x", "*") would make a path of its own, and is skipped. At most
// kMaxLanguageTags are kept, so a long header costs a bounded number of
// lookups.
constexpr size_t kMaxLanguageTags = 16;
std::vector<nsCString> UsableLanguageTags(const nsACString& value);

// The candidate suffixes of the tags, lower-cased, in the order tried: the
// whole tag, the part before its first "-", the part after it when that
// differs from the part before.
std::vector<nsCString> LanguageCandidates(const std::vector<nsCString>& tags);

// The tags joined with ",": what a session keeps for its later requests.
nsCString JoinLanguageTags(const std::vector<nsCString>& tags);

}  // namespace vemto::httpengine

#endif
