// Outside bytes as the value of one request header (or an uploaded
// archive's member name), the first byte picking which reader takes it:
// every reader ends on every input, and what each hands back stays within
// what it was given.
#include <cstdint>
#include <string_view>
#include <vector>

#include "FuzzEnvironment.h"
#include "auth/DigestParams.h"
#include "files/AcceptEncoding.h"
#include "files/ByteRange.h"
#include "files/ConditionalHeaders.h"
#include "files/LanguageTags.h"
#include "loop/RefererCheck.h"
#include "loop/RequestFields.h"
#include "nsString.h"
#include "parser/RequestPath.h"
#include "post/MediaType.h"
#include "streams/nsHttpdBodyStreams.h"
#include "vemto/HeaderParameters.h"
#include "webdav/ArchiveMemberName.h"
#include "webdav/LockTimeout.h"

namespace ht = vemto::httpengine;

namespace {

// Compares addresses, not text, so an equal copy held elsewhere fails. An empty part passes first,
// since its pointer may be null or lie outside the whole.
bool Inside(std::string_view part, std::string_view whole) {
  return part.empty() ||
         (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size());
}

// The text up to the first LF, and what follows it.
std::pair<std::string_view, std::string_view> SplitLine(std::string_view text) {
  // Splits at the first LF alone: "a\nb\nc" gives "a" and "b\nc". Without an LF the second part is
  // empty.
  const size_t lf = text.find('\n');
  if (lf == std::string_view::npos) return {text, {}};
  return {text.substr(0, lf), text.substr(lf + 1)};
}

void FuzzRange(std::string_view text) {
  // A size from the first bytes, so that ranges meet files of every size.
  uint64_t size = 0;
  // Up to three bytes, high byte first, so the size stays below 16777216. A text starting with
  // "byt" gives 0x627974, a file of 6453620 bytes; an empty text gives an empty file.
  for (size_t i = 0; i < 3 && i < text.size(); ++i) size = (size << 8) | uint8_t(text[i]);
  const nsDependentCSubstring value(text.data(), uint32_t(text.size()));
  const ht::RangeOutcome outcome = ht::ResolveRange(value, size);
  if (outcome.status == 206) {
    // With a size of 10, first 4 and length 6 just fit, while length 7 fails.
    FuzzCheck(outcome.length > 0 && outcome.first + outcome.length <= size,
              "a served range lies inside the file");
  } else {
    FuzzCheck(outcome.status == 0 || outcome.status == 400 || outcome.status == 416 ||
                  outcome.status == 501,
              "a range ends in a known answer");
  }
  std::vector<ht::RangeSpec> ranges;
  // The parser is also run by itself, without a file size; -1 marks a bound that was left out.
  if (ht::ParseRange(value, ranges))
    for (const ht::RangeSpec& range : ranges)
      FuzzCheck(range.first >= -1 && range.last >= -1, "bounds are numbers or left out");
}

void FuzzValidators(std::string_view text) {
  // The first line serves as the resource's entity tag, the rest as the header value compared with
  // it.
  auto [tag, header] = SplitLine(text);
  const nsDependentCSubstring tagText(tag.data(), uint32_t(tag.size()));
  const nsDependentCSubstring value(header.data(), uint32_t(header.size()));
  // The implication goes one way: a weak match without a strong one is accepted.
  const bool strong = ht::EntityTagListMatches(value, tagText, true);
  FuzzCheck(!strong || ht::EntityTagListMatches(value, tagText, false),
            "a strong match is a weak one too");
  // The tag's length doubles as a change time, so the input varies it too: a tag of 3 bytes gives
  // 3000000, and the If-Range call below gets 5000000 as its last argument.
  const int64_t changed = int64_t(tag.size()) * 1000000;
  (void)ht::IfRangeMatches(value, tagText, ht::EntryTime{true, changed}, changed + 2000000);
  (void)ht::IfRangeMatches(value, tagText, ht::EntryTime{}, 0);
  FuzzCheck(ht::ShownLastModified(changed, 0) <= 0, "Last-Modified is never after Date");
}

void FuzzLanguages(std::string_view text) {
  const std::vector<nsCString> tags =
      ht::UsableLanguageTags(nsDependentCSubstring(text.data(), uint32_t(text.size())));
  // Joining and reading again must give the same tags in the same order, so whatever the first
  // pass lets through has to survive the second unchanged.
  const std::vector<nsCString> again = ht::UsableLanguageTags(ht::JoinLanguageTags(tags));
  FuzzCheck(again == tags, "joined tags read back the same");
  (void)ht::LanguageCandidates(tags);
}

void FuzzFields(std::string_view text) {
  auto [name, value] = SplitLine(text);
  // The first line is the name looked up, the rest the text searched. A result has to point into
  // that text, so a reader that returned a view of other storage would fail here.
  if (auto cookie = ht::CookieValue(value, name)) FuzzCheck(Inside(*cookie, value), "cookie");
  if (auto param = ht::QueryParameter(value, name)) FuzzCheck(Inside(*param, value), "parameter");
}

void FuzzTarget(std::string_view text) {
  nsAutoCString normalised;
  nsAutoString path;
  // Nothing is asked of the outputs when the path is refused; both checks hold for accepted paths
  // alone.
  if (NS_SUCCEEDED(ht::CanonicalRequestPath(text, normalised, path))) {
    FuzzCheck(path.FindChar(u'\\') == kNotFound && path.FindChar(u'\0') == kNotFound,
              "a path holds no backslash or NUL");
    FuzzCheck(!normalised.IsEmpty() && normalised.First() == '/', "a path starts at the root");
  }
  std::string_view authority, rest;
  if (ht::SplitAbsoluteTarget(text, authority, rest))
    FuzzCheck(!rest.empty() && rest.front() == '/' && Inside(authority, text),
              "an absolute target splits into its parts");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  EnsureComponentModel();
  // The selector byte is read below, so an input without one has to leave here.
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  const nsDependentCSubstring value(text.data(), uint32_t(text.size()));
  // The remainder is 0 to 12, and 12 falls to the default case. A new reader needs a larger
  // divisor as well as its own case, or it is not reached.
  switch (data[0] % 13) {
    case 0:
      // The readers return void; the comma runs the call and then returns 0.
      return FuzzRange(text), 0;
    case 1:
      return FuzzValidators(text), 0;
    case 2: {
      const bool gzip = ht::AcceptsCoding(text, "gzip");
      (void)gzip;
      (void)ht::AcceptsCoding(text, "br");
      return 0;
    }
    case 3:
      return FuzzLanguages(text), 0;
    case 4:
      return FuzzFields(text), 0;
    case 5: {
      auto [source, host] = SplitLine(text);
      (void)ht::SourceMatchesHost(source, host);
      // Checks one direction: a source containing a comma must be refused, and one without may go
      // either way.
      FuzzCheck(!ht::OriginIsOwn(source, host) || source.find(',') == std::string_view::npos,
                "several origins are never the server's own");
      return 0;
    }
    case 6:
      (void)ht::NormalizedMediaType(value);
      return 0;
    case 7: {
      const int32_t seconds = ht::LockSeconds(text, 3600);
      FuzzCheck(seconds >= 1 && seconds <= 3600, "a lock lasts a while, never past the longest");
      return 0;
    }
    case 8:
      // The parameters are parsed only once the value has been recognised as Digest.
      if (ht::IsDigestValue(value)) {
        const ht::DigestParams params = ht::ParseDigestParams(value);
        FuzzCheck(params.response.Length() <= text.size(), "a parameter is no longer than all");
      }
      return 0;
    case 9:
      if (auto parsed = vemto::net::ParseHeaderParameters(text))
        for (const vemto::net::HeaderParameter& parameter : parsed->parameters)
          FuzzCheck(parameter.value.size() <= text.size(), "a parameter is no longer than all");
      return 0;
    case 10: {
      const nsresult rv = ht::CheckTransferCoding(text);
      (void)rv;
      return 0;
    }
    case 11:
      return FuzzTarget(text), 0;
    default: {
      nsAutoString relative;
      if (ht::NormaliseMemberName(value, relative) != ht::MemberName::Accept) return 0;
      FuzzCheck(!relative.IsEmpty() && relative.First() != u'/', "a member name is relative");
      const std::u16string_view name(relative.get(), relative.Length());
      // The bound includes the end of the name, so the last segment is tested as well: "a/.."
      // yields "a" and then "..", which fails. After the last segment, start is one past the size
      // and the loop ends.
      for (size_t start = 0; start <= name.size();) {
        size_t slash = name.find(u'/', start);
        if (slash == std::u16string_view::npos) slash = name.size();
        FuzzCheck(name.substr(start, slash - start) != u"..", "a member stays below its folder");
        start = slash + 1;
      }
      return 0;
    }
  }
}
