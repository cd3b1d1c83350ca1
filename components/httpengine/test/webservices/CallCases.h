// The remote calls that the dispatcher's tests and the JSON-RPC tests both
// run: a call text with the status and result the dispatcher gives it.
#ifndef HTTPENGINE_TEST_WEBSERVICES_CALLCASES_H
#define HTTPENGINE_TEST_WEBSERVICES_CALLCASES_H

#include <vector>

#include <cstdint>

#include "nsError.h"
#include "nscore.h"

struct CallCase {
  const char* call;
  uint16_t status;
  nsresult rv;       // what Call returns
  const char* json;  // the result; "" for none
};

inline const std::vector<CallCase>& CallTextCases() {
  static const std::vector<CallCase> cases = {
      {R"({"target":"nsITestSvc.add","args":[1,2]})", 200, NS_OK, "3"},
      // The first letter's case is retried once, either way.
      {R"({"target":"nsITestSvc.Add","args":[1,2]})", 200, NS_OK, "3"},
      {R"({"target":"nsITestSvc.aDd","args":[1,2]})", 404, NS_OK, ""},
      {R"({"target":"nsITestSvc.OptionalTail","args":[1]})", 200, NS_OK, "10"},
      {R"({"target":"nsITestSvc.nope","args":[]})", 404, NS_OK, ""},
      {R"({"target":"nsITestSvc","args":[]})", 501, NS_OK, ""},
      {R"({"target":".add","args":[]})", 501, NS_OK, ""},
      {R"({"target":"nobody.add","args":[1,2]})", 404, NS_OK, ""},
      {R"({"target":"nsITestSvc.add","args":[1e20,2]})", 400, NS_OK, ""},
      {R"({"target":"nsITestSvc.add","args":["x",2]})", 400, NS_OK, ""},
      {R"({"target":"nsITestSvc.add","args":1})", 400, NS_ERROR_INVALID_ARG, ""},
      // Surplus arguments are ignored; a missing required one is the
      // caller's mistake.
      {R"({"target":"nsITestSvc.add","args":[1,2,3]})", 200, NS_OK, "3"},
      {R"({"target":"nsITestSvc.add","args":[1]})", 400, NS_OK, ""},
      {R"({"target":"nsITestSvc.optionalTail","args":[3,4]})", 200, NS_OK, "34"},
      // A session object without a session.
      {R"({"target":"@00ff.m","args":[]})", 200, NS_ERROR_UNEXPECTED, ""},
      // Hidden from scripts, or outside the calling convention.
      {R"({"target":"nsITestSvc.hiddenOne","args":[]})", 404, NS_OK, ""},
      {R"({"target":"nsITestSvc.notCallable","args":[]})", 404, NS_OK, ""},
      // Reference counting is not for remote callers.
      {R"({"target":"nsITestSvc.AddRef","args":[]})", 404, NS_OK, ""},
      {R"({"target":"nsITestSvc.release","args":[]})", 404, NS_OK, ""},
      // The accessor switch.
      {R"({"target":"nsITestSvc.counter","args":[7]})", 200, NS_OK, ""},
      {R"({"target":"nsITestSvc.counter","args":[]})", 200, NS_OK, "7"},
      {R"({"target":"nsITestSvc.label","args":[]})", 200, NS_OK, "\"test\""},
      {R"({"target":"nsITestSvc.label","args":["x"]})", 404, NS_OK, ""},
      // " as " restricts the search to one interface; an unknown one is
      // ignored.
      {R"({"target":"nsITestSvc as nsITestSvc.add","args":[1,2]})", 200, NS_OK, "3"},
      {R"({"target":"nsITestSvc as   nsITestSvc.add","args":[2,2]})", 200, NS_OK, "4"},
      {R"({"target":"nsITestSvc as nsINothing.add","args":[1,1]})", 200, NS_OK, "2"},
      {R"({"target":"nsITestSvc as nsISupports.add","args":[1,2]})", 404, NS_OK, ""},
      // A method without results gives none; an out and a retval give both.
      {R"({"target":"nsITestSvc.takeIID","args":["nsISupports"]})", 200, NS_OK, ""},
      {R"({"target":"nsITestSvc.twice","args":[]})", 200, NS_OK, "1"},
      // Types that a remote caller cannot give: whatever it sends is a
      // wrong argument.
      {R"({"target":"nsITestSvc.takeChar","args":["a"]})", 400, NS_OK, ""},
      {R"({"target":"nsITestSvc.takeChar","args":["ab"]})", 400, NS_OK, ""},
      {R"({"target":"nsITestSvc.takeWChar","args":[]})", 400, NS_OK, ""},
      {R"({"target":"nsITestSvc.takeDOMString","args":["a"]})", 400, NS_OK, ""},
      {R"({"target":"nsITestSvc.takeSized","args":["a"]})", 400, NS_OK, ""},
      {R"({"target":"nsITestSvc.takeWSized","args":["a"]})", 400, NS_OK, ""},
      {R"({"target":"nsITestSvc.takeScript","args":[1]})", 400, NS_OK, ""},
      // Arguments of the wrong kind.
      {R"({"target":"nsITestSvc.takeIID","args":["zzz"]})", 400, NS_OK, ""},
      {R"({"target":"nsITestSvc.takeIID","args":[5]})", 400, NS_OK, ""},
      {R"({"target":"nsITestSvc.takeObject","args":[5]})", 400, NS_OK, ""},
      {R"({"target":"nsITestSvc.takeObject","args":["@0000000000000000"]})", 400, NS_OK, ""},
      {R"({"target":"nsITestSvc.takeTexts","args":[[1]]})", 400, NS_OK, ""},
      // The callee's arithmetic wraps, whatever the caller chooses.
      {R"({"target":"nsITestSvc.optionalTail","args":[2147483647,9]})", 200, NS_OK, "-1"},
      // Types that a remote caller cannot receive.
      {R"({"target":"nsITestSvc.giveChar","args":[]})", 200, NS_ERROR_FAILURE, ""},
      {R"({"target":"nsITestSvc.giveWChar","args":[]})", 200, NS_ERROR_FAILURE, ""},
  };
  return cases;
}

#endif
