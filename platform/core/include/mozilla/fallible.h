// The tag that selects the form of an operation which reports a failed
// allocation instead of ending the process:
//
//   if (!text.SetLength(count, mozilla::fallible)) return NS_ERROR_OUT_OF_MEMORY;
//
// Sizes that come from outside input take this form.
#ifndef VEMTO_FALLIBLE_H
#define VEMTO_FALLIBLE_H

namespace mozilla {

struct fallible_t {};
inline constexpr fallible_t fallible{};

}  // namespace mozilla

#endif
