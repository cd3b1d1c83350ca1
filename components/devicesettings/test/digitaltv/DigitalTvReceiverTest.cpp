// The digital-TV receiver over its stand-in: the receiver kept from when
// the object is made, status, lists (empty, missing, filled) and scans.
#include <gtest/gtest.h>

#include <string>

#include "SettingsTestFixture.h"
#include "digitaltv/uiDigitalTvReceiver.h"
#include "nsMemory.h"
#include "nsString.h"
#include "vemto/FailureCodes.h"

namespace {

using Json = nlohmann::json;

// Written into the state file as the number a named adapter call answers with. The tests then tell
// from the result whether a call passed this code on or replaced it with one of its own.
constexpr uint32_t kForced = 0x80040111;  // NS_ERROR_NOT_AVAILABLE, as the state file holds it

// The order of the two lists matters to the tests. StartScan takes an index into the countries, so
// 1 means DE and 2 is the first index out of range. The expected texts, such as "One/474000/8/1",
// are built from these values in this order.
Json Receiver() {
  return {{"name", "dvb0"},
          {"locked", true},
          {"level", -40},
          {"snr", 27},
          {"countries",
           {{{"shortName", "FR"}, {"fullName", "France"}},
            {{"shortName", "DE"}, {"fullName", "Germany"}}}},
          {"services",
           {{{"name", "One"}, {"frequency", 474000}, {"bandwidth", 8}, {"id", 1}},
            {{"name", "Two"}, {"frequency", 482000}, {"bandwidth", 7}, {"id", 2}}}}};
}

// Each test writes a "dvb" document, makes the receiver object over it and compares its answers as
// text. The two list helpers turn the parallel output arrays into one string and free them, so a
// test checks count, contents and null pointers in one comparison.
class DigitalTvReceiverTest : public vemto::devicesettings::test::SettingsTestFixture {
 protected:
  // The document has to be written before the object is made, because the receiver is looked up
  // during construction. Values are read later, at each call, so a test can rewrite the file under
  // a living object.
  nsCOMPtr<uiIDigitalTvReceiver> Make(const Json& document) {
    WriteStandIn("dvb", document);
    return new uiDigitalTvReceiver();
  }
  // Count and names start at values no right answer has (9 and a non-null pointer). An empty or
  // failed call therefore gives "0 null" only if it reset both itself.
  static std::string Services(uiIDigitalTvReceiver* r, nsresult* rv) {
    uint32_t count = 9;
    char** names = reinterpret_cast<char**>(1);
    // These start null and not at a marker, because they are passed to NS_Free below whatever the
    // count is.
    uint32_t *frequencies = nullptr, *bandwidths = nullptr;
    uint16_t* ids = nullptr;
    *rv = r->GetServices(&count, &names, &frequencies, &bandwidths, &ids);
    std::string text = std::to_string(count);
    for (uint32_t i = 0; i < count; ++i)
      text += std::string(" ") + names[i] + "/" + std::to_string(frequencies[i]) + "/" +
              std::to_string(bandwidths[i]) + "/" + std::to_string(ids[i]);
    if (!names) text += " null";
    // The macro frees each string and then the array. It is skipped for a count of 0, where names
    // may still be the marker pointer, which must not be freed.
    if (count) NS_FREE_XPCOM_ALLOCATED_POINTER_ARRAY(count, names);
    NS_Free(frequencies);
    NS_Free(bandwidths);
    NS_Free(ids);
    return text;
  }
  static std::string Countries(uiIDigitalTvReceiver* r, nsresult* rv) {
    uint32_t count = 9;
    char** shortNames = reinterpret_cast<char**>(1);
    char** fullNames = reinterpret_cast<char**>(1);
    *rv = r->GetSupportedCountries(&count, &shortNames, &fullNames);
    std::string text = std::to_string(count);
    for (uint32_t i = 0; i < count; ++i)
      text += std::string(" ") + shortNames[i] + "/" + fullNames[i];
    // Both arrays must be null for this word to appear. If one were left at its marker the text
    // would be just "0", and the comparison with "0 null" would fail.
    if (!shortNames && !fullNames) text += " null";
    if (count) {
      NS_FREE_XPCOM_ALLOCATED_POINTER_ARRAY(count, shortNames);
      NS_FREE_XPCOM_ALLOCATED_POINTER_ARRAY(count, fullNames);
    }
    return text;
  }
};

TEST_F(DigitalTvReceiverTest, AReceiverFoundWhenMade) {
  nsCOMPtr<uiIDigitalTvReceiver> receiver = Make({{"adapters", {Receiver()}}});
  bool present = false, locked = false;
  int32_t level = 0;
  uint32_t snr = 0;
  ASSERT_EQ(NS_OK, receiver->GetIsPresent(&present));
  EXPECT_TRUE(present);
  ASSERT_EQ(NS_OK, receiver->GetStatus(&locked, &level, &snr));
  EXPECT_EQ("1 -40 27",
            std::to_string(locked) + " " + std::to_string(level) + " " + std::to_string(snr));
  nsresult rv = NS_ERROR_FAILURE;
  EXPECT_EQ("2 One/474000/8/1 Two/482000/7/2", Services(receiver, &rv));
  EXPECT_EQ(NS_OK, rv);
  EXPECT_EQ("2 FR/France DE/Germany", Countries(receiver, &rv));
  EXPECT_EQ(NS_OK, rv);
  // The index picks the second country, and its short name is what reaches the adapter. Two
  // countries exist, so index 2 is refused.
  ASSERT_EQ(NS_OK, receiver->StartScan(1));
  EXPECT_EQ("DE", StandIn("dvb")["adapters"][0]["scanCountry"]);
  EXPECT_EQ(NS_ERROR_INVALID_ARG, receiver->StartScan(2));
  ASSERT_EQ(NS_OK, receiver->ReceiverOperation3(1, 2, 3, 4, 5));
  EXPECT_EQ(Json::parse(R"([{"op":"Operation3","args":[1,2,3,4,5]}])"),
            StandIn("dvb")["adapters"][0]["calls"]);

  // Unlocked: no level or SNR is read.
  Json unlocked = Receiver();
  unlocked["locked"] = false;
  // With these two reads set to fail, an NS_OK from GetStatus shows that neither was made.
  unlocked["fail"] = {{"GetLevel", kForced}, {"GetSnr", kForced}};
  WriteStandIn("dvb", {{"adapters", {unlocked}}});
  // Set to 5 so that the zeros expected below must have been written by the call, not left over.
  level = 5;
  snr = 5;
  ASSERT_EQ(NS_OK, receiver->GetStatus(&locked, &level, &snr));
  EXPECT_EQ("0 0 0",
            std::to_string(locked) + " " + std::to_string(level) + " " + std::to_string(snr));
}

TEST_F(DigitalTvReceiverTest, ListsAnswerNothingOnFailureAndWhenEmpty) {
  const struct {
    const char* name;
    Json knobs;
    nsresult expected;
    const char* error;
  } cases[] = {
      {"empty", {{"services", Json::array()}, {"countries", Json::array()}}, NS_OK, nullptr},
      {"no list",
       {{"null", {"GetServices", "GetSupportedCountries"}}},
       NS_ERROR_FAILURE,
       "Query TV Services list failed"},
      {"failing list",
       {{"fail", {{"GetServices", kForced}, {"GetSupportedCountries", kForced}}}},
       NS_ERROR_FAILURE,
       "Query supported countries list failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    mCapture->Clear();
    Json receiver = Receiver();
    // Replaces whole top-level keys of the full receiver. The "empty" row swaps both lists for
    // empty ones, while the other rows keep the lists and add a knob that stops them from being
    // handed out.
    receiver.update(c.knobs);
    nsCOMPtr<uiIDigitalTvReceiver> r = Make({{"adapters", {receiver}}});
    nsresult rv = NS_OK;
    EXPECT_EQ("0 null", Services(r, &rv));
    // The "failing list" row expects NS_ERROR_FAILURE although the adapter answers kForced: the
    // list getters do not pass the adapter's code on.
    EXPECT_EQ(c.expected, rv);
    EXPECT_EQ("0 null", Countries(r, &rv));
    EXPECT_EQ(c.expected, rv);
    if (c.error) {
      // Each row names the message of just one of the two lists. Both lists are asked in each pass
      // and the capture was cleared at its start, so the count of 1 belongs to one call of this
      // row.
      EXPECT_EQ(1u, mCapture->Count("ui", c.error));
    }
    // With no countries every index is out of range.
    if (c.expected == NS_OK) {
      EXPECT_EQ(NS_ERROR_INVALID_ARG, r->StartScan(0));
    }
  }
}

TEST_F(DigitalTvReceiverTest, WithoutReceiverOnlyPresenceAnswers) {
  for (const Json& document : {Json{{"adapters", Json::array()}}, Json{{"noList", true}}}) {
    mCapture->Clear();
    nsCOMPtr<uiIDigitalTvReceiver> r = Make(document);
    // Starts as true, so the false expected below has to come from the call.
    bool present = true, locked = false;
    int32_t level = 0;
    uint32_t snr = 0;
    ASSERT_EQ(NS_OK, r->GetIsPresent(&present));
    EXPECT_FALSE(present);
    EXPECT_EQ(NS_ERROR_DEVICE_ABSENT, r->GetStatus(&locked, &level, &snr));
    EXPECT_EQ(NS_ERROR_DEVICE_ABSENT, r->StartScan(0));
    nsresult rv = NS_OK;
    EXPECT_EQ("0 null", Services(r, &rv));
    EXPECT_EQ(NS_ERROR_DEVICE_ABSENT, rv);
  }
  // The capture is cleared at the start of each pass, so this counts the second document alone.
  // One message for an object that then answered four calls shows that the lookup is made once, at
  // construction, and not repeated.
  EXPECT_EQ(1u, mCapture->Count("ui", "GetAdaptersByIId failed"));
}

}  // namespace
