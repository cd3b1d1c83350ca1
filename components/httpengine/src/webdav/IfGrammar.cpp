/*
 * Parses the text of an If header into lists of conditions. ParseIfText walks the top-level items,
 * ParseList takes one parenthesised list and ParseCondition one entry in it, all moving the single
 * position of a shared IfScanner. A failed match may leave that position moved, so callers give up
 * at the first mismatch instead of trying another form. Lists gathered before a failure stay in
 * the output, so it counts only when the result is true.
 */
#include "webdav/IfGrammar.h"

namespace vemto::httpengine {

namespace {

class IfScanner {
 public:
  explicit IfScanner(std::string_view text) : mText(text) {}

  bool AtEnd() const { return mPos >= mText.size(); }
  char Peek() const { return mText[mPos]; }

  void SkipSpace() {
    while (!AtEnd() && (Peek() == ' ' || Peek() == '\t')) ++mPos;
  }

  // White space and commas between top-level items.
  void SkipSeparators() {
    while (!AtEnd() && (Peek() == ' ' || Peek() == '\t' || Peek() == ',')) ++mPos;
  }

  // "<" 1*(visible character but "<" and ">") ">"; the text between.
  bool AngleText(std::string& out) {
    if (AtEnd() || Peek() != '<') return false;
    size_t start = ++mPos;
    while (!AtEnd() && IsUriChar(Peek())) ++mPos;
    if (AtEnd() || Peek() != '>' || mPos == start) return false;
    out.assign(mText.substr(start, mPos - start));
    ++mPos;
    return true;
  }

  // "[" [ "W/" ] DQUOTE *etagc DQUOTE "]"; the entity tag between.
  bool BracketedEntityTag(std::string& out) {
    if (AtEnd() || Peek() != '[') return false;
    size_t start = ++mPos;
    if (mText.substr(mPos, 2) == "W/") mPos += 2;
    if (AtEnd() || Peek() != '"') return false;
    ++mPos;
    while (!AtEnd() && IsEntityTagChar(Peek())) ++mPos;
    if (AtEnd() || Peek() != '"') return false;
    ++mPos;
    if (AtEnd() || Peek() != ']') return false;
    // The "W/" and the quotes are kept: [W/"1"] gives W/"1".
    out.assign(mText.substr(start, mPos - start));
    ++mPos;
    return true;
  }

  // The keyword "Not", in any case.
  bool Not() {
    std::string_view rest = mText.substr(mPos);
    if (rest.size() < 3) return false;
    // Setting bit 0x20 folds letter case: "N" is 0x4E and becomes 0x6E, "n". No space has to
    // follow the keyword, so "Not<urn:x>" passes.
    auto lower = [](char c) { return static_cast<char>(c | 0x20); };
    if (lower(rest[0]) != 'n' || lower(rest[1]) != 'o' || lower(rest[2]) != 't') return false;
    mPos += 3;
    return true;
  }

  bool Consume(char c) {
    if (AtEnd() || Peek() != c) return false;
    ++mPos;
    return true;
  }

 private:
  static bool IsUriChar(char c) { return c > 0x20 && c < 0x7F && c != '<' && c != '>'; }
  // etagc: visible characters but the double quote, and bytes above 0x7F.
  static bool IsEntityTagChar(char c) {
    // Where char is signed, a byte such as 0xE9 is negative and would fail the range test without
    // the cast.
    auto byte = static_cast<unsigned char>(c);
    return byte == 0x21 || (byte >= 0x23 && byte != 0x7F);
  }

  std::string_view mText;
  size_t mPos = 0;
};

bool ParseCondition(IfScanner& scanner, IfCondition& condition) {
  condition.negated = scanner.Not();
  if (condition.negated) scanner.SkipSpace();
  if (scanner.AtEnd()) return false;
  if (scanner.Peek() == '[') {
    condition.isEntityTag = true;
    return scanner.BracketedEntityTag(condition.text);
  }
  return scanner.AngleText(condition.text);
}

bool ParseList(IfScanner& scanner, IfList& list) {
  if (!scanner.Consume('(')) return false;
  scanner.SkipSpace();
  // Ends even without a ")": each round consumes text or fails, and ParseCondition fails at the
  // end of the text.
  while (!scanner.Consume(')')) {
    IfCondition condition;
    if (!ParseCondition(scanner, condition)) return false;
    list.conditions.push_back(std::move(condition));
    scanner.SkipSpace();
  }
  return !list.conditions.empty();
}

}  // namespace

bool ParseIfText(std::string_view text, std::vector<IfList>& lists) {
  lists.clear();
  IfScanner scanner(text);
  scanner.SkipSeparators();
  if (scanner.AtEnd()) return false;
  // The first item decides the form: either every list has a tag before it
  // (one tag may serve several lists), or none has.
  const bool tagged = scanner.Peek() == '<';
  std::string tag;
  bool tagWaitsForList = false;
  while (!scanner.AtEnd()) {
    if (scanner.Peek() == '<') {
      // Refuses a tag in the untagged form, as in "(<b>) <a>", and two tags in a row.
      if (!tagged || tagWaitsForList || !scanner.AngleText(tag)) return false;
      tagWaitsForList = true;
    } else {
      IfList list;
      list.tagged = tagged;
      // The tag stays set until the next one: in "<a> (<b>) (<c>)" both lists get "a".
      list.resourceTag = tag;
      if (!ParseList(scanner, list)) return false;
      lists.push_back(std::move(list));
      tagWaitsForList = false;
    }
    scanner.SkipSeparators();
  }
  // A last tag with no list after it makes the whole text invalid.
  return !tagWaitsForList;
}

}  // namespace vemto::httpengine
