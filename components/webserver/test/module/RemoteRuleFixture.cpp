#include "RemoteRuleFixture.h"

namespace vemto::webserver::test {

NS_IMPL_ISUPPORTS(StandInCheck, nsIWebserverListenerCheck)

}  // namespace vemto::webserver::test
