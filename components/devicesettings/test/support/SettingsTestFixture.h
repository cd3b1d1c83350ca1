// What the settings areas' tests share: a fresh profile and device root per
// test with the component model started, every line logged kept, the
// preference store and its saved file, and a way to take the preference
// service away.
#ifndef DEVICESETTINGS_TEST_SETTINGSTESTFIXTURE_H
#define DEVICESETTINGS_TEST_SETTINGSTESTFIXTURE_H

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "nsCOMPtr.h"
#include "nsIPrefBranch.h"
#include "vemto/LogCapture.h"
#include "vemto/TemporaryProfile.h"

namespace vemto::devicesettings::test {

class SettingsTestFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A new store and device root: the areas' objects made before must be
  // dropped first.
  void Restart();

  static nsCOMPtr<nsIPrefBranch> Prefs();
  // The saved preference file; empty when nothing was saved yet.
  std::string PrefsFile() const;
  // "key=value" of each key in turn, joined by " "; an unset key shows as
  // "key=-", strings in quotes.
  static std::string Dump(std::initializer_list<const char*> keys);
  // "LEVEL text" of each line of one logger.
  std::vector<std::string> Lines(const char* logger) const;
  // Whether any line of any logger contains `text`.
  bool Logged(const std::string& text) const;
  // Sets an unsaved preference, so that a later save shows in the file.
  static void MarkUnsaved();

  // The state file of a kind of device stand-in ("lan", "wlan", ...).
  static void WriteStandIn(const std::string& kind, const nlohmann::json& document);
  static nlohmann::json StandIn(const std::string& kind);

  // Changes the password cipher's key (made by the first enciphering), so
  // that every text made before no longer deciphers.
  void ChangeCipherKey() const;

  // From now on the inter-process preference service cannot be had.
  static void RemovePreferenceService();

  vemto::test::TemporaryProfile mProfile;
  std::unique_ptr<vemto::testing::LogCapture> mCapture;

 private:
  void Start();
  void Stop();
};

}  // namespace vemto::devicesettings::test

#endif
