// Failures that callers answer in a way of their own, each with a code of
// its own: NS_ERROR_NOT_AVAILABLE keeps the one meaning the web services'
// dispatcher gives it (the object a session holds is gone and leaves the
// session), so a failure of another kind never reads as that.
#ifndef VEMTO_FAILURECODES_H
#define VEMTO_FAILURECODES_H

#include "nsError.h"

// What the process shares out is spent for now: no thread could start (the
// process's or the user's limit), no descriptor is free. Other work gives
// it back, so a later try may work: a request answers it 503 with
// Retry-After.
#define NS_ERROR_RESOURCES_SPENT NS_ERROR_GENERATE_FAILURE(NS_ERROR_MODULE_GENERAL, 0x102)

// The device an object stands for is not there (no adapter of its kind):
// a lasting fault of the call, answered 500.
#define NS_ERROR_DEVICE_ABSENT NS_ERROR_GENERATE_FAILURE(NS_ERROR_MODULE_GENERAL, 0x103)

// A state file the device keeps is there but could not be read (descriptors
// spent are NS_ERROR_RESOURCES_SPENT): the call fails rather than decide
// from a state it did not see, answered 500.
#define NS_ERROR_STATE_UNREADABLE NS_ERROR_GENERATE_FAILURE(NS_ERROR_MODULE_GENERAL, 0x106)

// A lookup found no entry under the name asked (a category entry, a type
// for an extension, a substitution, a registered package).
#define NS_ERROR_NO_ENTRY NS_ERROR_GENERATE_FAILURE(NS_ERROR_MODULE_GENERAL, 0x104)

// What is asked does not apply to this object: a field its kind lacks (the
// flow of an IPv4 address), a class ID of a class made without one.
#define NS_ERROR_NOT_APPLICABLE NS_ERROR_GENERATE_FAILURE(NS_ERROR_MODULE_GENERAL, 0x105)

#endif
