// Values inside request header fields and queries, found by exact name: a
// cookie "session" is never the tail of "mysession", nor a query parameter
// "unique_token" the tail of "xunique_token".
#ifndef HTTPENGINE_LOOP_REQUESTFIELDS_H
#define HTTPENGINE_LOOP_REQUESTFIELDS_H

#include <optional>
#include <string_view>

namespace vemto::httpengine {

// The value of the first cookie pair named `name` in a "cookie" header
// ("a=1; session=abc"): pairs are split at ';' and lose the spaces before
// their name.
std::optional<std::string_view> CookieValue(std::string_view cookies, std::string_view name);

// The value of the first parameter named `name` in a raw query ("a=1&b=2"),
// still percent-encoded.
std::optional<std::string_view> QueryParameter(std::string_view query, std::string_view name);

}  // namespace vemto::httpengine

#endif
