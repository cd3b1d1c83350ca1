// The text of a WebDAV "If" header as lists of conditions:
//
//   If         = 1*No-tag-list | 1*Tagged-list
//   Tagged     = "<" Simple-ref ">" 1*List
//   List       = "(" 1*Condition ")"
//   Condition  = ["Not"] ( "<" absolute-URI ">" | "[" entity-tag "]" )
//
// with optional white space between the parts. Commas between lists and
// tags are accepted too, since some clients separate lists with them.
#ifndef HTTPENGINE_WEBDAV_IFGRAMMAR_H
#define HTTPENGINE_WEBDAV_IFGRAMMAR_H

#include <string>
#include <string_view>
#include <vector>

namespace vemto::httpengine {

struct IfCondition {
  bool negated = false;
  // An entity tag (with its quotes, and "W/" when weak), else a state token.
  bool isEntityTag = false;
  std::string text;
};

struct IfList {
  // Without a tag the list is about the request's own resource.
  bool tagged = false;
  std::string resourceTag;
  std::vector<IfCondition> conditions;
};

// False, with `lists` left in an unspecified state, when the text does not
// follow the grammar (an empty text included).
bool ParseIfText(std::string_view text, std::vector<IfList>& lists);

}  // namespace vemto::httpengine

#endif
