// For tests: the name under which scripts know a class, as its class
// information's generic language helper gives it.
#ifndef VEMTO_GLUE_CLASSINFOTESTING_H
#define VEMTO_GLUE_CLASSINFOTESTING_H

#include <string>

#include "nsIClassInfo.h"

namespace vemto::test {

// "" when the class information has no such helper or it answers no name.
std::string ScriptClassNameOf(nsIClassInfo* aInfo);

}  // namespace vemto::test

#endif
