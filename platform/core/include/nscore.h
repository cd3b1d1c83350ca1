// Basic types and declaration macros of the component model.
#ifndef VEMTO_NSCORE_H
#define VEMTO_NSCORE_H

#include <cstddef>
#include <cstdint>

// Unsigned, so a failure code such as 0x80460001, whose top bit is set, stays a positive number.
typedef uint32_t nsresult;
typedef uint32_t nsrefcnt;
typedef nsrefcnt MozExternalRefCountType;
typedef int64_t PRTime64;

#define NS_IMETHOD virtual nsresult
#define NS_IMETHOD_(type) virtual type
// Leaves out virtual, which C++ does not allow on a method definition outside its class.
#define NS_IMETHODIMP nsresult
#define NS_IMETHODIMP_(type) type
#define NS_METHOD nsresult
#define NS_NO_VTABLE

#define NS_EXPORT __attribute__((visibility("default")))
#define NS_HIDDEN __attribute__((visibility("hidden")))

#define NS_WARN_UNUSED_RESULT [[nodiscard]]

#include "nsError.h"
#include "nsMemory.h"
#include "nsStringFwd.h"

#endif
