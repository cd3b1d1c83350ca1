// The characters of an HTTP token (method names, header names, parameter
// names): letters, digits and !#$%&'*+-.^_`|~.
#ifndef HTTPENGINE_PARSER_TOKENCHARS_H
#define HTTPENGINE_PARSER_TOKENCHARS_H

#include <cstdint>

namespace vemto::httpengine {

inline bool IsTokenChar(uint8_t b) {
  if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9')) return true;
  switch (b) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
      return true;
    default:
      return false;
  }
}

}  // namespace vemto::httpengine

#endif
