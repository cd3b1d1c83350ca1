#include "vemto/DisplaySetup.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "nsCOMPtr.h"
#include "nsIPrefBranch.h"
#include "nsIPrefService.h"
#include "nsServiceManagerUtils.h"
#include "vemto/DeviceStandInsTesting.h"

namespace vemto::testing {

using Json = nlohmann::json;

void Display(uint32_t width, uint32_t height, int refreshRate, uint32_t rotationCode) {
  std::string path = vemto::DeviceStandInFile("display");
  // A failed assertion returns from this helper only, so the file stays unwritten while the
  // calling test goes on.
  ASSERT_EQ(0, system(("mkdir -p '" + path.substr(0, path.rfind('/')) + "'").c_str()));
  Json mode = {{"label", "m"}, {"width", width}, {"height", height}, {"refreshRate", refreshRate}};
  // The output picks its current mode by label, so "m" here must match the label above.
  Json output = {{"name", "HDMI-1"}, {"modes", {mode}}, {"mode", "m"}, {"rotation", rotationCode}};
  // The temporary stream truncates, writes and closes within this statement.
  std::ofstream(path) << Json{{"adapters", {output}}}.dump();
}

void SetArea(int left, int top, int width, int height) {
  nsCOMPtr<nsIPrefBranch> prefs = do_GetService(NS_PREFSERVICE_CONTRACTID);
  ASSERT_TRUE(prefs);
  ASSERT_EQ(NS_OK, prefs->SetIntPref("vemto.player.display.left", left));
  ASSERT_EQ(NS_OK, prefs->SetIntPref("vemto.player.display.top", top));
  ASSERT_EQ(NS_OK, prefs->SetIntPref("vemto.player.display.width", width));
  ASSERT_EQ(NS_OK, prefs->SetIntPref("vemto.player.display.height", height));
}

}  // namespace vemto::testing
