// The packet engine on an in-memory loopback: the test is the device, the
// files live in a map.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "PeerPackets.h"
#include "kermit/KermitEngine.h"

using namespace vemto::radiohub;

namespace {

struct Loopback {
  KermitSession session{};
  KermitReport report{};
  std::vector<std::string> writes;
  std::map<std::string, std::string> files;
  std::string reading;
  size_t readPosition = 0;
  std::string writingName;
  std::string writing;
  bool writeOpen = false;
  int writeOpens = 0;
  int keeps = 0;  // received files kept
};

Loopback* gLoop = nullptr;

const KermitOperations kLoopOps = {
    [](KermitSession*) { return 0; },
    [](KermitSession*, const unsigned char* b, int n) {
      gLoop->writes.emplace_back(reinterpret_cast<const char*>(b), n);
      return 0;
    },
    [](KermitSession*, const char* name, int mode, long) {
      if (mode == kOpenRead) {
        if (!gLoop->files.count(name)) return -1;
        gLoop->reading = gLoop->files[name];
        gLoop->readPosition = 0;
        return 0;
      }
      if (!name[0]) return -1;
      gLoop->writingName = name;
      gLoop->writing.clear();
      gLoop->writeOpen = true;
      ++gLoop->writeOpens;
      return 0;
    },
    [](KermitSession*, const char* name, char* date, int size, int16_t* binary) -> long {
      if (!gLoop->files.count(name)) return -1;
      std::snprintf(date, size, "20260101 00:00:00");
      *binary = 1;
      return static_cast<long>(gLoop->files[name].size());
    },
    [](KermitSession*) {
      if (gLoop->readPosition >= gLoop->reading.size()) return -1;
      return static_cast<int>(static_cast<unsigned char>(gLoop->reading[gLoop->readPosition++]));
    },
    [](KermitSession*, const unsigned char* b, int n) {
      gLoop->writing.append(reinterpret_cast<const char*>(b), n);
      return 0;
    },
    [](KermitSession*, int code, int mode) {
      if (mode == kOpenWrite && gLoop->writeOpen && code != 'D') {
        gLoop->files[gLoop->writingName] = gLoop->writing;
        ++gLoop->keeps;
      }
      if (mode == kOpenWrite) gLoop->writeOpen = false;
      return 0;
    },
    [](KermitSession*, const char*, char* out, int size, int) {
      std::snprintf(out, size, "[]");
      return 0;
    },
    [](KermitSession*, const char* name) { return gLoop->files.count(name) ? 0 : -1; },
};

class KermitEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    gLoop = &mLoop;
    mLoop.session.ops = kLoopOps;
    kermit_step(kActionInit, &mLoop.session, 0, nullptr, &mLoop.report);
    kermit_step(kActionReset, &mLoop.session, 0, nullptr, &mLoop.report);
  }
  void TearDown() override { gLoop = nullptr; }

  // Hands the engine one packet of the device; the engine's result.
  int Feed(const std::string& aBody) {
    mLoop.writes.clear();
    std::memcpy(mLoop.session.receivePacket, aBody.data(), aBody.size());
    return kermit_step(kActionRun, &mLoop.session, static_cast<int>(aBody.size()), nullptr,
                       &mLoop.report);
  }
  int Silence() {
    mLoop.writes.clear();
    return kermit_step(kActionRun, &mLoop.session, 0, nullptr, &mLoop.report);
  }
  peer::Sent Answer(int aCheckType = 1) {
    return mLoop.writes.empty() ? peer::Sent{} : peer::Parse(mLoop.writes.back(), aCheckType);
  }

  // A GET of `aName` up to the engine's F packet, the device answering the
  // server's S with `aParams`.
  void StartGet(const std::string& aName, const std::string& aParams) {
    ASSERT_EQ(Feed(peer::Body('R', 0, aName)), 0);
    ASSERT_EQ(Answer().type, 'S');
    ASSERT_EQ(Feed(peer::Body('Y', 0, aParams)), 0);
    ASSERT_EQ(Answer().type, 'F');
  }

  // A SEND up to the state waiting for data, the device offering `aParams`.
  void StartSend(const std::string& aName, const std::string& aParams) {
    ASSERT_EQ(Feed(peer::Body('S', 0, aParams)), 0);
    ASSERT_EQ(Answer().type, 'Y');
    ASSERT_EQ(Feed(peer::Body('F', 1, aName)), 0);
    ASSERT_EQ(Answer().type, 'Y');
  }

  Loopback mLoop;
};

struct CodingCase {
  const char* name;
  std::string content;
  char peerRepeat;
  std::string field;  // the first data field the engine sends
  bool isLong;
};

class KermitCoding : public KermitEngine, public ::testing::WithParamInterface<CodingCase> {};

// Without attributes (CAPAS long packets only) the data follows F at once.
TEST_P(KermitCoding, FirstDataField) {
  const CodingCase& c = GetParam();
  mLoop.files["f"] = c.content;
  StartGet("f", peer::Params(c.peerRepeat, '1', 2));
  ASSERT_EQ(Feed(peer::Body('Y', 1, "")), 0);
  const peer::Sent d = Answer();
  EXPECT_EQ(d.type, 'D');
  EXPECT_TRUE(d.checked);
  EXPECT_EQ(d.data, c.field);
  EXPECT_EQ(d.isLong, c.isLong);
}

const std::string kCC = "\xCC";
INSTANTIATE_TEST_SUITE_P(
    Runs, KermitCoding,
    ::testing::Values(
        CodingCase{"Ten", std::string(10, 'a'), '\xCC',
                   kCC + "\x1D"
                         "a",
                   false},
        CodingCase{"Max", std::string(236, 'a'), '\xCC',
                   kCC + "\xFF"
                         "a",
                   false},
        CodingCase{"MaxPlusOne", std::string(237, 'a'), '\xCC',
                   kCC + "\xFF"
                         "aa",
                   false},
        CodingCase{"Two", "bb", '\xCC', "bb", false},
        // Counts coded n + 19 only reach a peer offering the same prefix.
        CodingCase{"StandardPrefixDeclined", std::string(10, 'a'), '~', std::string(10, 'a'),
                   false},
        CodingCase{"Controls", std::string("\x00\x0D\x13\x0A\x03#", 6), '~', "#@#M#S\x0A\x03##",
                   false},
        CodingCase{"RepeatPrefixAsData", "\xCC", '\xCC', "#" + kCC, false},
        CodingCase{"NormalUpTo92", std::string(91, 'x'), '~', std::string(91, 'x'), false},
        CodingCase{"LongFrom93", std::string(92, 'x'), '~', std::string(92, 'x'), true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(KermitEngine, SendInitIsThirteenCharactersWithItsOwnRepeatPrefix) {
  mLoop.files["f"] = "x";
  ASSERT_EQ(Feed(peer::Body('R', 0, "f")), 0);
  const peer::Sent s = Answer();
  EXPECT_EQ(s.type, 'S');
  ASSERT_EQ(s.data.size(), 13u);
  EXPECT_EQ(s.data[8], '\xCC');
  ASSERT_EQ(Feed(peer::Body('E', 0, "stop")), -1);

  kermit_step(kActionReset, &mLoop.session, 0, nullptr, &mLoop.report);
  ASSERT_EQ(Feed(peer::Body('S', 0, peer::Params())), 0);
  EXPECT_EQ(Answer().data.size(), 13u);
}

struct LengthCase {
  const char* name;
  std::string params;
  size_t firstField;
};

class KermitLengths : public KermitEngine, public ::testing::WithParamInterface<LengthCase> {};

// The data field holds the send maximum length less the check and nine.
TEST_P(KermitLengths, PeerMaximumLength) {
  mLoop.files["f"] = std::string(3000, 'z');
  StartGet("f", GetParam().params);
  ASSERT_EQ(Feed(peer::Body('Y', 1, "")), 0);
  EXPECT_EQ(Answer().data.size(), GetParam().firstField);
}

std::string ShortPeer(int aMaxLength) {
  std::string params = peer::Params('~', '1', 0);
  params[0] = peer::ToChar(aMaxLength);
  return params.substr(0, 10);
}

INSTANTIATE_TEST_SUITE_P(
    Peers, KermitLengths,
    ::testing::Values(LengthCase{"ExtendedFiveCountsAsSixty", peer::Params('~', '1', 2, 5), 50},
                      LengthCase{"ExtendedCappedAt1000", peer::Params('~', '1', 2, 2000), 990},
                      LengthCase{"ShortPackets", ShortPeer(80), 70},
                      // A MAXL under 10 leaves room for nothing; it counts as 60.
                      LengthCase{"TinyMaxl", ShortPeer(5), 50}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(KermitEngine, PeerTimeIsClampedToOneToTenSeconds) {
  for (auto [time, expected] : {std::pair{60, 10}, {0, 1}, {4, 4}}) {
    kermit_step(kActionReset, &mLoop.session, 0, nullptr, &mLoop.report);
    ASSERT_EQ(Feed(peer::Body('S', 0, peer::Params('~', '1', 10, 1000, time))), 0);
    EXPECT_EQ(mLoop.session.receiveTimeout, expected) << time;
  }
}

TEST_F(KermitEngine, FourthRetransmissionFailsEachAfterFill) {
  mLoop.files["f"] = "x";
  ASSERT_EQ(Feed(peer::Body('R', 0, "f")), 0);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(Silence(), 0);
    ASSERT_EQ(mLoop.writes.size(), 2u);
    EXPECT_EQ(mLoop.writes[0], std::string(520, 'R'));
    EXPECT_EQ(peer::Parse(mLoop.writes[1]).type, 'S');
  }
  EXPECT_EQ(Silence(), -1);
  EXPECT_EQ(mLoop.session.resends, 3);
}

// An E packet from the device ends the transaction in every state.
TEST_F(KermitEngine, ErrorPacketEndsEveryState) {
  mLoop.files["f"] = std::string(2000, 'q');
  const std::vector<std::pair<int, std::vector<std::string>>> roads = {
      {kKermitIdle, {}},
      {kKermitWaitFile, {peer::Body('S', 0, peer::Params())}},
      {kKermitWaitAttrData, {peer::Body('S', 0, peer::Params()), peer::Body('F', 1, "n")}},
      {kKermitWaitData,
       {peer::Body('S', 0, peer::Params()), peer::Body('F', 1, "n"), peer::Body('D', 2, "d")}},
      {kKermitSentInit, {peer::Body('R', 0, "f")}},
      {kKermitSentFile, {peer::Body('R', 0, "f"), peer::Body('Y', 0, peer::Params())}},
      {kKermitSentAttr,
       {peer::Body('R', 0, "f"), peer::Body('Y', 0, peer::Params()), peer::Body('Y', 1, "")}},
      {kKermitSendData,
       {peer::Body('R', 0, "f"), peer::Body('Y', 0, peer::Params()), peer::Body('Y', 1, ""),
        peer::Body('Y', 2, "")}},
  };
  for (const auto& [state, packets] : roads) {
    kermit_step(kActionReset, &mLoop.session, 0, nullptr, &mLoop.report);
    for (const std::string& p : packets) ASSERT_EQ(Feed(p), 0) << state;
    ASSERT_EQ(mLoop.session.state, state);
    EXPECT_EQ(Feed(peer::Body('E', 0, "abort")), -1) << state;
    EXPECT_FALSE(mLoop.writeOpen) << state;
  }
}

TEST_F(KermitEngine, GenericCommandOtherThanDirectoryIsRefused) {
  EXPECT_EQ(Feed(peer::Body('G', 0, "C")), -1);
  EXPECT_EQ(Answer().type, 'E');
  EXPECT_EQ(Answer().data, "Unknown generic command");
}

TEST_F(KermitEngine, MissingGetSendsNotAccessible) {
  EXPECT_EQ(Feed(peer::Body('R', 0, "nope.cfg")), -1);
  EXPECT_EQ(Answer().data, "The file specified in GET parameters is not accessible");
  EXPECT_STREQ(mLoop.report.resultName, "nope.cfg");
  EXPECT_EQ(mLoop.report.kind, kKindGet);
}

// What a device's SEND stores: prefixed control letters as the protocol
// codes them, our repeat counts when offered, and the same bytes again
// for a repeated packet.
TEST_F(KermitEngine, ReceivedDataDecodes) {
  StartSend("r.bin", peer::Params('\xCC'));
  ASSERT_EQ(Feed(peer::Body('D', 2, "#A#@#M###S")), 0);
  ASSERT_EQ(Feed(peer::Body('D', 2, "#A#@#M###S")), 0);  // our ACK was lost
  EXPECT_EQ(Answer().type, 'Y');
  EXPECT_EQ(Answer().sequence, 2);
  ASSERT_EQ(Feed(peer::Body('D', 3,
                            kCC +
                                "\x1D"
                                "x#" +
                                kCC)),
            0);
  ASSERT_EQ(Feed(peer::Body('Z', 4, "")), 0);
  ASSERT_EQ(Feed(peer::Body('B', 5, "")), 3);
  EXPECT_EQ(mLoop.files["r.bin"], std::string("\x01\x00\x0D#\x13", 5) + std::string(10, 'x') + kCC);
  EXPECT_STREQ(mLoop.report.resultName, "r.bin");
}

// Every packet of a SEND the device sends again, at once (our answer was
// lost or late) or after the next one (a late copy of it), is answered as
// the first time or not at all, and never taken for a new packet: the file
// is opened and kept once, with each byte once.
TEST_F(KermitEngine, RepeatedPacketsAreNeverTakenForNewOnes) {
  const std::vector<std::string> send = {
      peer::Body('S', 0, peer::Params()),
      peer::Body('F', 1, "r.bin"),
      peer::Body('A', 2, std::string("1") + peer::ToChar(4) + "abcd"),
      peer::Body('D', 3, "ab"),
      peer::Body('D', 4, "cd"),
      peer::Body('Z', 5, ""),
  };
  for (const bool atOnce : {true, false}) {
    for (size_t repeated = 0; repeated + (atOnce ? 0 : 1) < send.size(); ++repeated) {
      SCOPED_TRACE(std::string(atOnce ? "at once: " : "after the next: ") +
                   send[repeated].substr(0, 3));
      kermit_step(kActionReset, &mLoop.session, 0, nullptr, &mLoop.report);
      mLoop.files.clear();
      mLoop.writeOpens = mLoop.keeps = 0;
      for (size_t i = 0; i < send.size(); ++i) {
        ASSERT_EQ(Feed(send[i]), 0);
        const std::vector<std::string> answer = mLoop.writes;
        if (atOnce && i == repeated) {
          ASSERT_EQ(Feed(send[i]), 0);
          EXPECT_EQ(mLoop.writes, answer);
        }
        if (!atOnce && i == repeated + 1) {
          const int16_t state = mLoop.session.state;
          ASSERT_EQ(Feed(send[repeated]), 0);
          EXPECT_TRUE(mLoop.writes.empty());
          EXPECT_EQ(mLoop.session.state, state);
        }
      }
      EXPECT_EQ(Feed(peer::Body('B', 6, "")), kStepComplete);
      EXPECT_EQ(mLoop.files["r.bin"], "abcd");
      EXPECT_EQ(mLoop.writeOpens, 1);
      EXPECT_EQ(mLoop.keeps, 1);
    }
  }
}

// A text file's type attribute is its own: the next file is binary again.
TEST_F(KermitEngine, TextModeLastsOneFile) {
  StartSend("a.txt", peer::Params());
  ASSERT_EQ(Feed(peer::Body('A', 2, std::string("\"") + peer::ToChar(1) + "A")), 0);
  EXPECT_EQ(mLoop.session.binary, 0);
  ASSERT_EQ(Feed(peer::Body('Z', 3, "")), 0);
  ASSERT_EQ(Feed(peer::Body('F', 4, "b.bin")), 0);
  EXPECT_EQ(mLoop.session.binary, 1);
}

TEST_F(KermitEngine, DiscardedFileIsNotKept) {
  StartSend("d.bin", peer::Params());
  ASSERT_EQ(Feed(peer::Body('D', 2, "abc")), 0);
  ASSERT_EQ(Feed(peer::Body('Z', 3, "D")), 0);
  EXPECT_EQ(mLoop.files.count("d.bin"), 0u);
}

// Lengths and fields that claim more than arrived are never read past.
TEST_F(KermitEngine, ClaimsBeyondTheReceivedBytesAreRefused) {
  std::string liar = peer::Body('S', 0, peer::Params());
  liar[0] = peer::ToChar(90);  // LEN far beyond the bytes stored
  EXPECT_EQ(Feed(liar), 0);
  EXPECT_TRUE(mLoop.writes.empty());
  EXPECT_EQ(mLoop.session.state, kKermitIdle);

  StartSend("a.bin", peer::Params());
  // A size attribute that claims 90 characters of a 3-character packet.
  EXPECT_EQ(Feed(peer::Body('A', 2, std::string("1") + peer::ToChar(90) + "12")), 0);
  EXPECT_EQ(Answer().type, 'Y');

  // A name longer than any path is taken nowhere.
  kermit_step(kActionReset, &mLoop.session, 0, nullptr, &mLoop.report);
  StartSend(std::string(600, 'n'), peer::Params());
  EXPECT_EQ(std::strlen(mLoop.report.fileName), 0u);
  EXPECT_EQ(Feed(peer::Body('D', 2, "abc")), -1);
  EXPECT_EQ(Answer().data, "dido cannot open output file");
}

}  // namespace
