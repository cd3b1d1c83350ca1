// The reason phrase the server writes after each status it sends.
#ifndef HTTPENGINE_RESPONSE_REASONPHRASES_H
#define HTTPENGINE_RESPONSE_REASONPHRASES_H

#include <cstdint>
#include <string_view>

namespace vemto::httpengine {

// Empty for a status the server never sends (100 and 101 included: the
// interim line is written whole).
std::string_view ReasonPhrase(uint16_t status);

}  // namespace vemto::httpengine

#endif
