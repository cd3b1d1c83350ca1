// The target's answer head as the transfer hands it in, one line at a time:
// what the proxy keeps of it (status, its text, type and location), and
// whether a head is the final answer or one the transfer goes past
// (interim, a followed redirect, a challenge).
#ifndef HTTPENGINE_PROXY_PROXYHEADLINES_H
#define HTTPENGINE_PROXY_PROXYHEADLINES_H

#include <string_view>

#include "proxy/ProxyChannel.h"

namespace vemto::httpengine {

enum class HeadLine { StatusLine, Field, End };

// Takes one line (with or without its line end) into `head`; a status line
// starts the head afresh.
HeadLine ReadProxyHeadLine(std::string_view line, ProxyHead& head);

// After a head's end: false for an answer the transfer goes past.
bool IsFinalAnswer(const ProxyHead& head);

}  // namespace vemto::httpengine

#endif
