/*
 * Answers from the preference branch whether a listener is on, would open and on which port, and
 * which listeners ask for the same port. ListenersSharingAPort builds on ListenerOpens, and that
 * on ListenerEnabled; nothing is cached, so a call sees the preferences as they are at that
 * moment.
 */
#include "server/ListenerPrefs.h"

namespace vemto::webserver {

// As the server reads a listener's switch: a missing value is off.
bool ListenerEnabled(nsIPrefBranch* aPrefs, const nsCString& aName) {
  bool enabled = false;
  const nsCString pref = aName + ".enabled"_ns;
  // pref: <listener>.enabled
  return NS_SUCCEEDED(aPrefs->GetBoolPref(pref.get(), &enabled)) && enabled;
}

bool ListenerOpens(nsIPrefBranch* aPrefs, const nsCString& aName, int32_t* aPort) {
  int32_t port = 0;
  const nsCString pref = aName + ".port"_ns;
  const bool opens = ListenerEnabled(aPrefs, aName) &&
                     // pref: <listener>.port
                     NS_SUCCEEDED(aPrefs->GetIntPref(pref.get(), &port)) && port >= 1 &&
                     port <= 65535;
  // Written even when the answer is false: an enabled listener with port 70000 hands out 70000, a
  // disabled one 0, as its port is not read. Callers must look at the result first.
  if (aPort) *aPort = port;
  return opens;
}

// As the server reads it: a missing value is off.
bool ListenerIsLocalOnly(nsIPrefBranch* aPrefs, const nsCString& aName) {
  bool localOnly = false;
  const nsCString pref = aName + ".local-only"_ns;
  // pref: <listener>.local-only
  return NS_SUCCEEDED(aPrefs->GetBoolPref(pref.get(), &localOnly)) && localOnly;
}

std::set<std::pair<std::string, std::string>> ListenersSharingAPort(
    nsIPrefBranch* aPrefs, const std::vector<nsCString>& aListeners) {
  std::vector<int32_t> ports;
  for (const nsCString& name : aListeners) {
    int32_t port = 0;
    // Keeps ports in step with aListeners by index; 0 marks a listener that does not open.
    ports.push_back(ListenerOpens(aPrefs, name, &port) ? port : 0);
  }
  std::set<std::pair<std::string, std::string>> pairs;
  for (size_t i = 0; i < aListeners.size(); ++i) {
    for (size_t j = i + 1; j < aListeners.size(); ++j) {
      // Ports 80, 0, 80 give one pair, the first with the third.
      if (ports[i] == 0 || ports[i] != ports[j]) continue;
      pairs.emplace(aListeners[i].get(), aListeners[j].get());
    }
  }
  return pairs;
}

}  // namespace vemto::webserver
