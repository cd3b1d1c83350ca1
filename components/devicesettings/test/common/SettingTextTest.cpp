// The bounds of the texts the settings take, by what each field can be.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/SettingText.h"
#include "nsString.h"

namespace {

using vemto::devicesettings::IsApn;
using vemto::devicesettings::IsHostName;
using vemto::devicesettings::IsSsid;
using vemto::devicesettings::IsWirelessKey;

struct Case {
  std::string text;
  bool taken;
};

// Built with the explicit length so that a NUL inside the text survives: "a\0b" is checked as
// three bytes, not as "a".
nsCString Text(const std::string& aText) { return nsCString(aText.data(), aText.size()); }

// Rows sit on both sides of each bound, so moving a limit by one fails a row. A wireless key may
// be empty or 8 to 63 printable ASCII characters; at 64 it has to be hexadecimal, which is why 64
// times 'A' is taken and 64 times 'g' is not.
TEST(SettingTextTest, EachFieldTakesWhatItCanBe) {
  const std::string label(63, 'h');
  // Three labels of 63, three dots and a last label of 61 make 253 characters. One more 'h' gives
  // 254 while the last label, now 62, is still short enough, so that row tests the total length
  // alone; the row of 64 times 'h' tests the label length.
  const std::string longestHost = label + "." + label + "." + label + "." + std::string(61, 'h');
  const struct {
    const char* field;
    bool (*check)(const nsACString&);
    std::vector<Case> cases;
  } fields[] = {
      {"host name",
       IsHostName,
       {{"ntp.example", true},
        {"a", true},
        {"a-1.b2", true},
        {"192.0.2.7", true},
        {"fd00::1", true},
        {"[fd00::1]", true},
        {longestHost, true},
        {"", false},
        {longestHost + "h", false},
        {std::string(64, 'h'), false},
        {"a_b", false},
        {"a..b", false},
        {"a.", false},
        {"-a", false},
        {"a-", false},
        {"a b", false},
        {"a\\b", false},
        {"$(id)", false},
        {"[192.0.2.7]", false},
        {"[a]", false},
        {"\xc3\xa9", false},
        {std::string("a\0b", 3), false}}},
      {"SSID",
       IsSsid,
       {{"office", true},
        {std::string(32, 's'), true},
        {"caf\xc3\xa9 \"2\"", true},
        {"", false},
        {std::string(33, 's'), false},
        {"a\r\nb", false},
        {std::string("a\0", 2), false},
        {"\xff\xfe", false},
        {"a\x7f", false}}},
      {"wireless key",
       IsWirelessKey,
       {{"", true},
        {"8 chars!", true},
        {std::string(63, '~'), true},
        {std::string(64, 'A'), true},
        {std::string(64, 'g'), false},
        {"7 chars", false},
        {std::string(65, 'a'), false},
        {"caf\xc3\xa9-key", false},
        {"tab\tkey1", false},
        {std::string("nul\0key12", 9), false}}},
      {"access point name",
       IsApn,
       {{"", true},
        {"apn.example", true},
        {"internet-2", true},
        {std::string(100, 'a'), true},
        {std::string(101, 'a'), false},
        {"a b", false},
        {"a_b", false},
        {"a\"b", false},
        {"\xc3\xa9", false}}},
  };
  for (const auto& field : fields) {
    for (const Case& c : field.cases) {
      // Cut to 40 characters to keep the trace short; the long host name rows therefore look the
      // same in a failure message.
      SCOPED_TRACE(std::string(field.field) + ": " + c.text.substr(0, 40));
      EXPECT_EQ(c.taken, field.check(Text(c.text)));
    }
  }
}

}  // namespace
