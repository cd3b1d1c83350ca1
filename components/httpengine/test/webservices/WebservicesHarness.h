// The dispatcher's surroundings for tests and the fuzz target: the server
// core's session and context managers, and a test service registered as
// the web service "nsITestSvc".
#ifndef HTTPENGINE_TEST_WEBSERVICES_WEBSERVICESHARNESS_H
#define HTTPENGINE_TEST_WEBSERVICES_WEBSERVICESHARNESS_H

#include "TestSvc.h"
#include "mozilla/RefPtr.h"
#include "webservices/nsHttpdWebservices.h"

namespace vemto::test {

// Registers the managers and aService (the object that "nsITestSvc"
// resolves to until the component model stops, or StopWebservicesHarness),
// then makes an initialised dispatcher.
nsresult StartWebservicesHarness(TestSvc* aService, RefPtr<nsHttpdWebservices>& aDispatcher);
void StopWebservicesHarness();

}  // namespace vemto::test

#endif
