#include "SettingsTestFixture.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "nsIPrefService.h"
#include "nsServiceManagerUtils.h"
#include "vemto/ComponentRegistry.h"
#include "vemto/DeviceStandInsTesting.h"

namespace vemto::devicesettings::test {

namespace {

// Constructor that yields no object: it clears the result before failing, so a caller is not left
// with a stale pointer.
nsresult NoPreferences(nsISupports*, const nsIID&, void** aResult) {
  *aResult = nullptr;
  return NS_ERROR_FACTORY_NOT_REGISTERED;
}

}  // namespace

void SettingsTestFixture::SetUp() {
  ASSERT_TRUE(mProfile.Create("settings"));
  Start();
}

void SettingsTestFixture::TearDown() {
  Stop();
  mProfile.Remove();
}

// The capture is made after startup and dropped before shutdown, so it exists only while the
// component model is up.
void SettingsTestFixture::Start() {
  ASSERT_EQ(NS_OK, vemto::core::Startup());
  mCapture = std::make_unique<vemto::testing::LogCapture>();
}

void SettingsTestFixture::Stop() {
  mCapture.reset();
  vemto::core::Shutdown();
}

void SettingsTestFixture::Restart() {
  Stop();
  mProfile.Remove();
  ASSERT_TRUE(mProfile.Create("settings"));
  Start();
}

// Flips the lowest bit of the key's first byte in place, for example 0x41 to 0x40. Opening for
// both reading and writing keeps the other bytes and does not create the file, so a key not yet
// made fails the first assertion.
void SettingsTestFixture::ChangeCipherKey() const {
  std::fstream key(mProfile.Profile() + "/cipher.key",
                   std::ios::in | std::ios::out | std::ios::binary);
  char first = 0;
  ASSERT_TRUE(key.get(first));
  // The read moved the position to the second byte; without going back, the put would change the
  // wrong one.
  key.seekp(0);
  ASSERT_TRUE(key.put(char(first ^ 1)));
}

nsCOMPtr<nsIPrefBranch> SettingsTestFixture::Prefs() {
  return do_GetService(NS_IPCPREFS_CONTRACTID);
}

std::string SettingsTestFixture::PrefsFile() const {
  std::ifstream in(mProfile.Profile() + "/prefs.js");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Asks for the type first, as each type has its own getter. A bool, an int, a string and an unset
// key give: a=true b=5 c="x" d=-
std::string SettingsTestFixture::Dump(std::initializer_list<const char*> keys) {
  nsCOMPtr<nsIPrefBranch> prefs = Prefs();
  std::string dump;
  for (const char* key : keys) {
    if (!dump.empty()) dump += " ";
    dump += std::string(key) + "=";
    int32_t type = nsIPrefBranch::PREF_INVALID;
    prefs->GetPrefType(key, &type);
    if (type == nsIPrefBranch::PREF_BOOL) {
      bool value = false;
      prefs->GetBoolPref(key, &value);
      dump += value ? "true" : "false";
    } else if (type == nsIPrefBranch::PREF_INT) {
      int32_t value = 0;
      prefs->GetIntPref(key, &value);
      dump += std::to_string(value);
    } else if (type == nsIPrefBranch::PREF_STRING) {
      // The getter hands over an allocated string, which is freed here once copied.
      char* value = nullptr;
      prefs->GetCharPref(key, &value);
      dump += "\"" + std::string(value ? value : "") + "\"";
      free(value);
    } else {
      dump += "-";
    }
  }
  return dump;
}

std::vector<std::string> SettingsTestFixture::Lines(const char* logger) const {
  std::vector<std::string> lines;
  for (const auto& message : mCapture->Messages())
    if (message.logger == logger) lines.push_back(message.level + " " + message.text);
  return lines;
}

bool SettingsTestFixture::Logged(const std::string& text) const {
  for (const auto& message : mCapture->Messages())
    if (message.text.find(text) != std::string::npos) return true;
  return false;
}

// The counter gives each call a value different from the one before, so the store really changes.
void SettingsTestFixture::MarkUnsaved() {
  static int generation = 0;
  ASSERT_EQ(NS_OK, Prefs()->SetIntPref("test.unsaved", ++generation));
}

void SettingsTestFixture::WriteStandIn(const std::string& kind, const nlohmann::json& document) {
  const std::string path = vemto::DeviceStandInFile(kind);
  // Opening a file for writing does not create its directories.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path) << document.dump();
}

// Parses without exceptions: a missing or malformed file gives a discarded value.
nlohmann::json SettingsTestFixture::StandIn(const std::string& kind) {
  std::ifstream in(vemto::DeviceStandInFile(kind));
  return nlohmann::json::parse(in, nullptr, false);
}

// Registers the failing constructor for the same contract under a class ID of its own, so later
// lookups by contract end there.
void SettingsTestFixture::RemovePreferenceService() {
  const nsCID kNoPrefsCID = {
      0x3c1d6a52, 0x7e0b, 0x4f19, {0x9a, 0x2c, 0x41, 0x5b, 0x6d, 0x70, 0x83, 0x94}};
  ASSERT_EQ(NS_OK,
            vemto::core::RegisterConstructor(kNoPrefsCID, NS_IPCPREFS_CONTRACTID, NoPreferences));
}

}  // namespace vemto::devicesettings::test
