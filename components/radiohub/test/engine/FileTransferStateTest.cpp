// The file-transfer state against a device played packet by packet on a
// pseudo-terminal, over the device's real directories in a temporary device
// root, on the virtual clock: what is served, what is booked on the record,
// what is told to the player process, and how failures end it.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "TransferDeviceFixture.h"
#include "VirtualClockDriver.h"
#include "kermit/LineWait.h"
#include "kermit/PeerLine.h"
#include "vemto/Clock.h"

namespace vemto::radiohub::test {

// Once for the test program.
NS_IMPL_ISUPPORTS(StatusRecorder, nsIObserver)

namespace {

namespace fs = std::filesystem;

constexpr int64_t kStart = 1'700'000'000'000'000;
constexpr char kStartText[] = "2023-11-14T22:13:20Z";

// The etag a listing gives a file, "" when it does not list it.
std::string ListedEtag(const std::string& aListing, const std::string& aName) {
  const std::string key = "{\"filename\":\"" + aName + "\",\"etag\":\"";
  const size_t at = aListing.find(key);
  return at == std::string::npos ? "" : aListing.substr(at + key.size(), 8);
}

class FileTransferStateTest : public TransferDeviceFixture {
 protected:
  void SetUp() override {
    vemto::clock::UseVirtualTime(kStart);
    // A failed transfer resets the module, whose power cycle pauses.
    mPauses.emplace();
    TransferDeviceFixture::SetUp();
    ASSERT_TRUE(peer::OpenRawPair(&mDeviceEnd, &mLine));
    mPeer.fd = mDeviceEnd;
    HubAccess::SetSerialDescriptor(mHub, mLine);
  }
  void TearDown() override {
    TransferDeviceFixture::TearDown();
    mPauses.reset();
    vemto::clock::UseRealTime();
    close(mDeviceEnd);
    close(mLine);
  }

  // Runs the state on a thread of its own while `aDevice` plays the
  // device's part: the module's "CMD\r\n" ends it. With `aSilentAfter`
  // requests served, the device falls silent instead, which the server
  // waits out in virtual time (moved on only once those requests are over,
  // so that none of them times out).
  // With kEndsByItself, the transfer ends on what the device did, and the
  // clock stays still: a move after the state armed its next timer would run
  // that timer.
  static constexpr int kEndsByItself = -2;
  void RunTransfer(const std::function<void()>& aDevice, int aSilentAfter = -1) {
    std::atomic<bool> done{false};
    std::thread action([&] {
      mHub->ST_FileTransfer(nullptr);
      done = true;
    });
    aDevice();
    if (aSilentAfter == kEndsByItself) {
      // Nothing more to send or wait out.
    } else if (aSilentAfter < 0) {
      mPeer.Put("CMD\r\n");
    } else {
      while (!done && Served() < size_t(aSilentAfter)) std::this_thread::yield();
      // Each wait begun is waited out; one begun already, by the first move.
      uint64_t seen = kermit::LineWaitsBegun();
      vemto::clock::Advance(10000);
      while (!done) {
        if (kermit::LineWaitsBegun() == seen) {
          std::this_thread::yield();
          continue;
        }
        seen = kermit::LineWaitsBegun();
        vemto::clock::Advance(10000);
      }
    }
    action.join();
  }

  // Requests the state saw succeed so far.
  size_t Served() const {
    size_t served = 0;
    for (const auto& message : mCapture->Messages())
      if (message.text.find(", and it succeeded after ") != std::string::npos) ++served;
    return served;
  }

  int mDeviceEnd = -1;
  int mLine = -1;
  peer::Line mPeer;
  std::optional<VirtualClockDriver> mPauses;
};

// The issue's first case: a listing and the configuration, then the end of
// the data channel.
TEST_F(FileTransferStateTest, ListingAndConfigurationAreBooked) {
  mPrefs->SetIntPref(kPendingPref, 60);
  ASSERT_TRUE(ConfigurationPending());
  std::string listing;
  RunTransfer([&] {
    listing = mPeer.Directory();
    EXPECT_TRUE(mPeer.Get("appli.cfg"));
  });

  EXPECT_EQ(1u, mDevice->mDirSuccessCnt);
  EXPECT_TRUE(mDevice->mRunningQualityArray[0].dirSuccess);
  EXPECT_FALSE(mDevice->mRunningQualityArray[0].protocolError);
  EXPECT_EQ(0u, mDevice->mKermitErrorCnt);
  EXPECT_STREQ(kStartText, mDevice->mLastSynchroTs.get());
  EXPECT_STREQ(kStartText, mDevice->mLastConfigurationTs.get());
  EXPECT_TRUE(mDevice->mAuthenticationMethodAdvertise.IsEmpty());
  EXPECT_FALSE(ConfigurationPending());
  // The listed picture was not known yet: its etag is recorded and told.
  const std::string etag = ListedEtag(listing, kTransferPicture);
  ASSERT_EQ(8u, etag.size()) << listing;
  EXPECT_EQ(etag, mDevice->mPictureEtag.get());
  EXPECT_EQ(std::vector<std::string>{"TavrinId:3,BaseUri:0,Etag:" + etag + ",UpdateTime:"},
            mStatus->Texts());
  EXPECT_EQ(0u, mDevice->mImageDownloadCnt);

  // The listing served the normal directory: configuration, picture,
  // firmware and the status marker.
  for (const char* name : {"appli.cfg", kTransferPicture, "pf.rpk", ".paired"})
    EXPECT_NE(std::string::npos, listing.find(std::string("\"") + name + "\"")) << name;
  EXPECT_TRUE(fs::exists(Screenshots() / kTransferPicture));
  EXPECT_FALSE(fs::exists(Screenshots() / "screen.ppk.transaction"));

  EXPECT_FALSE(HubAccess::MldpMode(mHub));
  EXPECT_TRUE(TimerArmed());
  EXPECT_EQ(1u, Logged("#### END ST_FILE_TRANSFER ####"));
  EXPECT_EQ(1u, Logged("Client ends the protocol"));
  EXPECT_EQ(1u, Logged("Tavrin has configuration at time " + std::string(kStartText)));
  EXPECT_EQ(1u, Logged("[FT_deinit, return code = '0']"));
  // The pin code never reaches the log.
  size_t initLines = 0;
  for (const auto& message : mCapture->Messages()) {
    EXPECT_EQ(std::string::npos, message.text.find("4821")) << message.text;
    if (message.text.rfind("[FT_init, path ", 0) == 0) {
      ++initLines;
      EXPECT_NE(std::string::npos, message.text.find("/normal/ authentication mode pincode pin "
                                                     "is ******** return code = '0']"))
          << message.text;
    }
  }
  EXPECT_EQ(1u, initLines);
}

TEST_F(FileTransferStateTest, PairingCompletesOnAListingEvenWhenTheTransferTimesOut) {
  mDevice->mPairingState = Tavrin::PAIRING_PAIRING;
  ASSERT_EQ(NS_OK,
            mHub->UpdateVolatileStatus(nsDependentCString(kTransferPsn), Tavrin::PAIRING_PAIRING));
  WriteFile(Profile() / ".pairing", "");
  RunTransfer([&] { mPeer.Directory(); }, 1);

  EXPECT_EQ(Tavrin::PAIRING_PAIRED, mDevice->mPairingState);
  EXPECT_TRUE(mDevice->mPairedToCentral);
  EXPECT_TRUE(fs::exists(Profile() / ".paired"));
  EXPECT_FALSE(fs::exists(Profile() / ".pairing"));
  for (const char* directory : {"normal", "pairing"}) {
    EXPECT_TRUE(fs::exists(Transfer(directory) / ".paired")) << directory;
    EXPECT_FALSE(fs::exists(Transfer(directory) / ".pairing")) << directory;
  }
  EXPECT_EQ(1u, mDevice->mDirSuccessCnt);
  EXPECT_EQ(1u, mDevice->mKermitErrorCnt);
  EXPECT_TRUE(mDevice->mRunningQualityArray[0].protocolError);
  EXPECT_EQ(1u, Logged("Timeout !!!"));
  EXPECT_EQ(1u, Logged(", but error after 0 resend returned (id:3 psn:07B45BA0 rx:-60) : "));
  EXPECT_TRUE(TimerArmed());
}

// Files fetched without a listing change nothing on the record.
TEST_F(FileTransferStateTest, WithoutAListingNothingIsBooked) {
  mPrefs->SetIntPref(kPendingPref, 60);
  mDevice->mRunningQualityArray.clear();
  RunTransfer([&] {
    EXPECT_TRUE(mPeer.Get("appli.cfg"));
    EXPECT_TRUE(mPeer.Get(kTransferPicture));
  });
  EXPECT_EQ(1u, Logged("Tavrin has new image at time " + std::string(kStartText)));
  EXPECT_EQ(0u, mDevice->mDirSuccessCnt);
  EXPECT_EQ(0u, mDevice->mImageDownloadCnt);
  EXPECT_TRUE(mDevice->mLastSynchroTs.IsEmpty());
  EXPECT_TRUE(mDevice->mLastConfigurationTs.IsEmpty());
  EXPECT_TRUE(mDevice->mLastPictureTs.IsEmpty());
  EXPECT_TRUE(mDevice->mPictureEtag.IsEmpty());
  EXPECT_STREQ("pincode", mDevice->mAuthenticationMethodAdvertise.get());
  EXPECT_TRUE(ConfigurationPending());
  EXPECT_TRUE(mStatus->Texts().empty());
  EXPECT_TRUE(TimerArmed());
}

// The picture status goes out when the device fetched its picture, or
// listed one whose etag the record does not hold.
TEST_F(FileTransferStateTest, PictureStatusFollowsTheListedEtag) {
  const struct {
    const char* name;
    const char* recorded;  // "listed": the etag the listing gives
    bool fetch;
    bool sent;
    size_t warned;
  } cases[] = {
      {"no etag recorded", "", false, true, 0},
      {"the listed etag recorded", "listed", false, false, 0},
      {"another etag recorded", "0badc0de", false, true, 1},
      {"picture fetched", "0badc0de", true, true, 0},
  };
  const char* warning =
      "Dir succeed without get ppk but etag from dir != etag on Tavrin : bug last acknowledge on "
      "previous FT";
  const std::string listed = [&] {
    std::string listing;
    RunTransfer([&] { listing = mPeer.Directory(); });
    return ListedEtag(listing, kTransferPicture);
  }();
  ASSERT_EQ(8u, listed.size());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    mCapture->Clear();
    const std::vector<std::string> before = mStatus->Texts();
    const uint32_t downloads = mDevice->mImageDownloadCnt;
    const std::string recorded = std::string(c.recorded) == "listed" ? listed : c.recorded;
    mDevice->mPictureEtag = recorded.c_str();
    mDevice->mLastPictureTs.Truncate();
    RunTransfer([&] {
      mPeer.Directory();
      if (c.fetch) {
        EXPECT_TRUE(mPeer.Get(kTransferPicture));
      }
    });
    const std::vector<std::string> after = mStatus->Texts();
    EXPECT_EQ(before.size() + (c.sent ? 1 : 0), after.size());
    EXPECT_EQ(c.warned, Logged(warning));
    EXPECT_EQ(c.sent ? listed : recorded, mDevice->mPictureEtag.get());
    EXPECT_EQ(downloads + (c.fetch ? 1 : 0), mDevice->mImageDownloadCnt);
    EXPECT_STREQ(c.fetch ? kStartText : "", mDevice->mLastPictureTs.get());
    if (c.sent) {
      EXPECT_EQ(
          "TavrinId:3,BaseUri:0,Etag:" + listed + ",UpdateTime:" + (c.fetch ? kStartText : ""),
          after.back());
    }
  }
}

// A device too old for a configuration file is served none; fetching the
// firmware brings the links back. Without a picture name preference no
// request counts as the picture.
TEST_F(FileTransferStateTest, FirmwareBringsTheConfigurationLinksBack) {
  const struct {
    const char* revision;
    const char* pictureName;
    bool configurationListed;
  } cases[] = {
      {"", kTransferPicture, false},
      {"", "", false},
      {"2.1", kTransferPicture, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("revision '") + c.revision + "' picture '" + c.pictureName + "'");
    mCapture->Clear();
    mDevice->mSoftwareRevision = c.revision;
    mDevice->mImageDownloadCnt = 0;
    HubAccess::PictureFileName(mHub) = c.pictureName;
    std::string listing;
    RunTransfer([&] {
      listing = mPeer.Directory();
      EXPECT_TRUE(mPeer.Get("pf.rpk"));
    });
    EXPECT_EQ(c.configurationListed, listing.find("\"appli.cfg\"") != std::string::npos) << listing;
    EXPECT_EQ(c.configurationListed ? 0u : 1u,
              Logged("Remove configuration file link because Tavrin software revision is too "
                     "old"));
    for (const char* directory : {"normal", "pairing"})
      EXPECT_TRUE(fs::is_symlink(Transfer(directory) / "appli.cfg")) << directory;
    EXPECT_EQ(0u, mDevice->mImageDownloadCnt);
  }
}

TEST_F(FileTransferStateTest, MaintenanceModeServesThePairingDirectory) {
  HubAccess::SetMaintenanceFlag(mHub, true);
  std::string listing;
  RunTransfer([&] { listing = mPeer.Directory(); });
  EXPECT_EQ(1u, Logged("Mode is maintenance"));
  EXPECT_NE(std::string::npos, listing.find("\"appli.cfg\"")) << listing;
  EXPECT_NE(std::string::npos, listing.find("\".paired\"")) << listing;
  EXPECT_EQ(std::string::npos, listing.find("ppk")) << listing;
  EXPECT_EQ(std::string::npos, listing.find("rpk")) << listing;
  EXPECT_TRUE(fs::exists(Screenshots() / kTransferPicture));
  EXPECT_FALSE(fs::is_symlink(Transfer("normal") / kTransferPicture));
  EXPECT_EQ(1u, mDevice->mDirSuccessCnt);
}

// A device removed while its transfer runs (the hub is left for the whole
// transfer) stays removed: nothing is booked on its record, and neither its
// folder nor a file of it is made again.
TEST_F(FileTransferStateTest, ADeviceRemovedDuringItsTransferStaysRemoved) {
  mDevice->mPairingState = Tavrin::PAIRING_PAIRING;
  HubAccess::SetMaintenanceFlag(mHub, true);
  nsAutoCString decimal(kTransferPsn);
  ASSERT_EQ(NS_OK, mHub->ConvertHexVemtoPsnToDec(decimal));
  RunTransfer([&] {
    mPeer.Directory();
    const char* ids[] = {decimal.get()};
    EXPECT_EQ(NS_OK, mHub->DeletePairedDevices_tavrin(ids, 1));
  });
  EXPECT_FALSE(fs::exists(Profile()));
  EXPECT_EQ(0u, mDevice->mDirSuccessCnt);
  EXPECT_EQ(Tavrin::PAIRING_PAIRING, mDevice->mPairingState);
  EXPECT_EQ(1u, Logged("Tavrin 07B45BA0 was unpaired during its transfer: nothing booked"));
}

// A request that fails ends the transfer; what came before is booked and the
// error counted.
TEST_F(FileTransferStateTest, AFailedRequestEndsTheTransfer) {
  RunTransfer(
      [&] {
        mPeer.Directory();
        EXPECT_FALSE(mPeer.Get("missing.cfg"));
      },
      kEndsByItself);
  EXPECT_EQ(1u, Logged("Protocol error ! !"));
  EXPECT_EQ(0u, Logged("Client ends the protocol"));
  EXPECT_EQ(1u, mDevice->mDirSuccessCnt);
  EXPECT_EQ(1u, mDevice->mKermitErrorCnt);
  EXPECT_TRUE(mDevice->mRunningQualityArray[0].protocolError);
  EXPECT_TRUE(TimerArmed());
}

// A directory that cannot be prepared opens no session: the first request
// finds none, the module link is reset, and the next transfer opens again.
TEST_F(FileTransferStateTest, AnUnpreparedDirectoryOpensNoSession) {
  fs::remove_all(Screenshots());
  const uint32_t resets = HubAccess::ResetCalls(mHub);
  RunTransfer([] {}, 0);
  // Once preparing, once restoring the pictures: the directory is not there.
  EXPECT_EQ(2u, Logged("Error in LinkEveryFileWithExtension for ppk files"));
  EXPECT_EQ(resets + 2, HubAccess::ResetCalls(mHub));
  EXPECT_EQ(1u, Logged("Unknown error (13) !!!"));
  EXPECT_EQ(1u, Logged("[FT_deinit, return code = '13']"));
  EXPECT_EQ(0u, mDevice->mKermitErrorCnt);

  ASSERT_EQ(NS_OK, mHub->CreateVolatileScreenshotFS("3"_ns));
  mCapture->Clear();
  RunTransfer([&] { mPeer.Directory(); });
  EXPECT_EQ(1u, Logged("[FT_deinit, return code = '0']"));
  EXPECT_EQ(1u, mDevice->mDirSuccessCnt);
}

// Pictures that cannot get their names back still close the session: the
// next transfer opens one.
TEST_F(FileTransferStateTest, ARestoreThatFailsStillClosesTheSession) {
  const uint32_t resets = HubAccess::ResetCalls(mHub);
  RunTransfer([&] {
    mPeer.Directory();
    fs::remove_all(Screenshots());
  });
  EXPECT_EQ(1u, Logged("Error in LinkEveryFileWithExtension for ppk files"));
  EXPECT_EQ(resets + 1, HubAccess::ResetCalls(mHub));
  EXPECT_EQ(1u, Logged("[FT_deinit, return code = '0']"));

  ASSERT_EQ(NS_OK, mHub->CreateVolatileScreenshotFS("3"_ns));
  mCapture->Clear();
  std::string listing;
  RunTransfer([&] { listing = mPeer.Directory(); });
  EXPECT_NE(std::string::npos, listing.find("\"appli.cfg\"")) << listing;
  EXPECT_EQ(2u, mDevice->mDirSuccessCnt);
  EXPECT_EQ(0u, Logged("Unknown error (13) !!!"));
}

// A configuration that cannot be recorded resets the module link and leaves
// the rest of the booking undone.
TEST_F(FileTransferStateTest, AConfigurationThatCannotBeRecordedResetsTheLink) {
  fs::remove(Profile() / ".config");
  fs::create_directory(Profile() / ".config");
  const uint32_t resets = HubAccess::ResetCalls(mHub);
  RunTransfer([&] {
    mPeer.Directory();
    EXPECT_TRUE(mPeer.Get("appli.cfg"));
  });
  EXPECT_EQ(1u, Logged("Error in SetDownloadedTavrinConfig"));
  EXPECT_EQ(resets + 1, HubAccess::ResetCalls(mHub));
  EXPECT_EQ(0u, Logged("#### END ST_FILE_TRANSFER ####"));
  EXPECT_TRUE(mStatus->Texts().empty());
  EXPECT_FALSE(HubAccess::MldpMode(mHub));  // the reset left data mode
  EXPECT_EQ(1u, mDevice->mDirSuccessCnt);
}

}  // namespace
}  // namespace vemto::radiohub::test
