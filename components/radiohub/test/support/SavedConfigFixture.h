// A hub in the web-server process and one paired e-paper device (PSN
// 07B45BA0, id 3) whose ".config" directory exists, with the root
// preference branch the hub reads.
#ifndef RADIOHUB_TEST_SUPPORT_SAVEDCONFIGFIXTURE_H
#define RADIOHUB_TEST_SUPPORT_SAVEDCONFIGFIXTURE_H

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "nsIPrefBranch.h"
#include "nsIPrefService.h"
#include "nsServiceManagerUtils.h"
#include "support/HubFixture.h"

namespace vemto::radiohub::test {

class SavedConfigFixture : public HubFixture {
 protected:
  void SetUp() override {
    HubFixture::SetUp();
    MakeHub(2);
    mConfig = DeviceRoot() + "/usr/tarsilo/profile/ux2100/tavrin/07B45BA0/.config";
    std::filesystem::create_directories(std::filesystem::path(mConfig).parent_path());
    nsCOMPtr<nsIPrefService> prefs = do_GetService(NS_PREFSERVICE_CONTRACTID);
    ASSERT_TRUE(prefs);
    prefs->GetBranch(nullptr, getter_AddRefs(mPrefs));
    mDevice = new Tavrin();
    mDevice->mPsn = "07B45BA0";
    mDevice->mId = "3";
  }
  std::string Content() const {
    std::ifstream in(mConfig);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::string mConfig;
  nsCOMPtr<nsIPrefBranch> mPrefs;
  RefPtr<Tavrin> mDevice;
};

}  // namespace vemto::radiohub::test

#endif
