// A storage security service for tests. It refuses what `refused` names:
// a path ("/a") for every question about it, or "<question> <path>"
// ("write /a") for that question only, where the questions are "access",
// "create", "rename", "delete" and "write"; questions about a path in
// `failing` fail. It keeps "<question> <path>" of every change question in
// the order asked (the storage's own access questions are answered, not
// kept). With `addsProperties`, it adds D:write to the privileges and a
// resource type of its own (t:signage in "urn:test"). `onAsked`, when set,
// runs after each kept question is noted, with "<question> <path>".
//
//   RefPtr<StubSecurity> security = new StubSecurity();
//   security->refused = {"/secret/", "write /a.txt"};
//   StubSecurity::Register(security);
#ifndef VEMTO_STUBSECURITY_H
#define VEMTO_STUBSECURITY_H

#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "nsIWebserverSecurity.h"

namespace vemto::test {

class StubSecurity final : public nsIWebserverSecurity {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_DECL_NSIWEBSERVERSECURITY

  // Set before requests run.
  std::set<std::string> refused;
  std::set<std::string> failing;
  bool addsProperties = false;
  std::function<void(const std::string& asked)> onAsked;

  // Makes `security` the storage security service of the component model
  // (until it restarts or the next call): every request gets this one.
  static nsresult Register(StubSecurity* security);

  // Refuses the four change questions about `path`, but lets it be seen.
  void RefuseChanges(const std::string& path);
  std::vector<std::string> Asked();
  void ClearAsked();

 private:
  ~StubSecurity() = default;
  nsresult Answer(const char* question, const nsAString& path, bool* allowed);

  std::mutex mLock;  // requests of several threads ask at once
  std::vector<std::string> mAsked;
};

}  // namespace vemto::test

#endif
