/*
 * Walks an archive's member list on demand and hands out the names that match a pattern, one at a
 * time. HasMore and GetNext both begin with SkipToMatch, which moves the shared position onto the
 * next match and stays there if it is already on one, so asking HasMore twice, or not at all,
 * loses no name.
 */
#include "services/ZipMemberNames.h"

#include <utility>

#include "nsError.h"
#include "nsISupportsImpl.h"
#include "nsString.h"
#include "services/ZipPattern.h"

namespace vemto::zip {
namespace {

class MemberNames final : public nsIUTF8StringEnumerator {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIUTF8STRINGENUMERATOR

  MemberNames(RefPtr<ZipArchive> aArchive, std::string aPattern)
      : mArchive(std::move(aArchive)), mPattern(std::move(aPattern)) {}

 private:
  ~MemberNames() = default;
  // Moves to the next matching member, if it is not there yet.
  void SkipToMatch();

  const RefPtr<ZipArchive> mArchive;
  const std::string mPattern;
  // Index into Members(); whatever lies before it was handed out or did not match.
  size_t mNext = 0;
};

NS_IMPL_ISUPPORTS(MemberNames, nsIUTF8StringEnumerator)

void MemberNames::SkipToMatch() {
  const auto& members = mArchive->Members();
  // An empty pattern ends the loop at once, so no member is skipped.
  while (mNext < members.size() && !mPattern.empty() &&
         !MatchesPattern(mPattern, members[mNext].name))
    ++mNext;
}

NS_IMETHODIMP MemberNames::HasMore(bool* aMore) {
  if (!aMore) return NS_ERROR_NULL_POINTER;
  SkipToMatch();
  *aMore = mNext < mArchive->Members().size();
  return NS_OK;
}

NS_IMETHODIMP MemberNames::GetNext(nsACString& aName) {
  SkipToMatch();
  const auto& members = mArchive->Members();
  if (mNext >= members.size()) return NS_ERROR_FAILURE;
  // Steps past the name handed out; otherwise SkipToMatch would stop on it again and GetNext would
  // repeat it.
  const std::string& name = members[mNext++].name;
  aName.Assign(name.data(), nsACString::size_type(name.size()));
  return NS_OK;
}

}  // namespace

already_AddRefed<nsIUTF8StringEnumerator> NewMemberNames(RefPtr<ZipArchive> aArchive,
                                                         std::string aPattern) {
  RefPtr<nsIUTF8StringEnumerator> names = new MemberNames(std::move(aArchive), std::move(aPattern));
  return names.forget();
}

}  // namespace vemto::zip
