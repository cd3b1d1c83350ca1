// The display settings against the display-output stand-in: each adapter
// operation with a plain output, one that names a successor, no system
// manager, no list of outputs and a failing adapter call; the display area
// in the preferences, what it logs, and which operations save the file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "display/uiDisplay.h"
#include "nsCOMPtr.h"
#include "nsIObserver.h"
#include "nsIPrefBranch.h"
#include "nsIPrefService.h"
#include "nsISystemManager.h"
#include "nsMemory.h"
#include "nsServiceManagerUtils.h"
#include "nsString.h"
#include "vemto/ComponentRegistry.h"
#include "vemto/DataRecorder.h"
#include "vemto/DeviceStandInsTesting.h"
#include "vemto/LogCapture.h"
#include "vemto/TemporaryProfile.h"

namespace {

using Json = nlohmann::json;

constexpr uint32_t kForced = 0x80040111;  // NS_ERROR_NOT_AVAILABLE, as the state file holds it
// Text of the warning without its level. The captured lines have the level in front, so the tests
// compare against "WARN " followed by this.
constexpr char kEnsureSuccess[] = "'NS_ENSURE_SUCCESS(rv, rv) failed'";

const Json kModes = {{{"label", "1920x1080p60"}}, {{"label", "1280x720p50"}}};
// The type is the number stored as portType and the text is the name callers use. A state showing
// 4 therefore means DVI, and 1 means HDMI.
const Json kPorts = {{{"type", 1}, {"text", "HDMI"}}, {{"type", 4}, {"text", "DVI"}}};

// The mode is normally one of the labels in kModes and the port one of the types in kPorts, since
// the display object turns them into the texts it answers.
Json Output(const char* name, const char* mode, int port, int rotation) {
  return {{"name", name}, {"modes", kModes},  {"portTypes", kPorts},
          {"mode", mode}, {"portType", port}, {"rotation", rotation}};
}

// Runs the display object against a JSON file that plays the adapters. Tests write the file, call
// the object, then read the file, the preference file or the captured log to see what happened.
// Start and Stop are separate from SetUp and TearDown so that a test can restart the core between
// cases while keeping the same profile folder.
class DisplaySettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(mProfile.Create("display-settings"));
    Start();
  }
  void TearDown() override {
    // The core is shut down before its profile folder is deleted.
    Stop();
    mProfile.Remove();
  }
  void Start() {
    ASSERT_EQ(NS_OK, vemto::core::Startup());
    mCapture = std::make_unique<vemto::testing::LogCapture>();
  }
  void Stop() {
    // The display object is released while the core is still running, and before the capture goes,
    // so nothing of a case outlives the core it was made in.
    mDisplay = nullptr;
    mCapture.reset();
    vemto::core::Shutdown();
  }
  // A new display object, made after the knobs of the case are in place.
  uiIDisplay* Display() {
    // Made at the first use and kept until Stop, so later calls in a test reach the same object.
    // The member owns it; callers get a plain pointer that is good until then.
    if (!mDisplay) mDisplay = new uiDisplay();
    return mDisplay;
  }

  static void WriteOutputs(const Json& document) {
    std::string path = vemto::DeviceStandInFile("display");
    // Creates the folder part of the path, up to the last slash, because opening the file for
    // writing would not create it.
    ASSERT_EQ(0, system(("mkdir -p '" + path.substr(0, path.rfind('/')) + "'").c_str()));
    // The stream is a temporary, closed at the end of this statement, so the document is on disk
    // before the next call reads it.
    std::ofstream(path) << document.dump();
  }
  static Json Outputs() {
    std::ifstream in(vemto::DeviceStandInFile("display"));
    return Json::parse(in, nullptr, false)["adapters"];
  }
  // Gives an empty string when there is no file yet, which the tests use as the sign that nothing
  // has been saved.
  std::string PrefsFile() const {
    std::ifstream in(mProfile.Profile() + "/prefs.js");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  static nsCOMPtr<nsIPrefBranch> Prefs() { return do_GetService(NS_IPCPREFS_CONTRACTID); }
  // Keeps the messages of one logger, in order, each as level and text, for example "DEBUG BEGIN".
  // The tests read the component's own lines from "ui" and the warnings of the NS_ENSURE macros
  // from "debug".
  std::vector<std::string> Lines(const char* logger) const {
    std::vector<std::string> lines;
    for (const auto& message : mCapture->Messages())
      if (message.logger == logger) lines.push_back(message.level + " " + message.text);
    return lines;
  }

  vemto::test::TemporaryProfile mProfile;
  std::unique_ptr<vemto::testing::LogCapture> mCapture;
  nsCOMPtr<uiIDisplay> mDisplay;
};

// One adapter operation: what it answers, shown as text, and the stand-in
// operation that the failing case makes fail.
struct Operation {
  const char* name;
  const char* failing;
  std::function<nsresult(uiIDisplay*, std::string&)> call;
  const char* plain;      // on the plain output
  const char* successor;  // when output 0 names output 1 as its successor
};

// Reads the file directly rather than through the display object, so a setter is checked without
// relying on the getters. The form is mode, port type, rotation: "1280x720p50 4 90" is that mode
// on DVI turned by 90.
std::string State(size_t index) {
  Json entry = Json::parse(std::ifstream(vemto::DeviceStandInFile("display")), nullptr, false);
  entry = entry["adapters"][index];
  return entry["mode"].get<std::string>() + " " + std::to_string(entry["portType"].get<int>()) +
         " " + std::to_string(entry["rotation"].get<int>());
}

// Also frees the array and its strings, so the caller must not use them afterwards. A count of 0
// reads nothing, which is what lets failed calls with a null array pass through here.
std::string Joined(uint32_t count, char** texts) {
  std::string joined;
  for (uint32_t i = 0; i < count; ++i) joined += std::string(i ? "," : "") + texts[i];
  NS_FREE_XPCOM_ALLOCATED_POINTER_ARRAY(count, texts);
  return joined;
}

// Setter rows show both outputs. In their successor text output 0 keeps its start state and output
// 1 takes the change, which proves that the call went to the successor and left the first output
// alone.
const Operation kOperations[] = {
    {"GetDisplaySettings", "GetCurrentMode",
     [](uiIDisplay* d, std::string& out) {
       nsAutoCString mode("old"), output("old");
       nsresult rv = d->GetDisplaySettings(mode, output);
       out = std::string(mode.get()) + " " + output.get();
       return rv;
     },
     "1920x1080p60 HDMI", "1280x720p50 DVI"},
    {"SetDisplaySettings", "SetPortType",
     [](uiIDisplay* d, std::string& out) {
       nsresult rv = d->SetDisplaySettings("1280x720p50"_ns, "DVI"_ns);
       out = State(0) + " / " + State(1);
       return rv;
     },
     "1280x720p50 4 0 / 1920x1080p60 1 90", "1920x1080p60 1 0 / 1280x720p50 4 90"},
    {"GetRotation", "GetRotation",
     [](uiIDisplay* d, std::string& out) {
       // No row expects 7, so a call that answers NS_OK without writing the rotation is noticed.
       uint32_t rotation = 7;
       nsresult rv = d->GetRotation(&rotation);
       out = std::to_string(rotation);
       return rv;
     },
     "0", "90"},
    {"SetRotation", "SetRotation",
     [](uiIDisplay* d, std::string& out) {
       nsresult rv = d->SetRotation(180);
       out = State(0) + " / " + State(1);
       return rv;
     },
     "1920x1080p60 1 180 / 1920x1080p60 1 90", "1920x1080p60 1 0 / 1920x1080p60 1 180"},
    {"GetSupportedModes", "GetDisplayModesList",
     [](uiIDisplay* d, std::string& out) {
       // The count starts at 9 with a null array. A failing call has to set it to 0, or Joined
       // would read through the null pointer.
       uint32_t count = 9;
       char** modes = nullptr;
       // The argument matches no output, yet the full list of modes is expected: it does not
       // narrow the answer.
       nsresult rv = d->GetSupportedModes("anything"_ns, &count, &modes);
       out = std::to_string(count) + ":" + Joined(count, modes);
       return rv;
     },
     "2:1920x1080p60,1280x720p50", "2:1920x1080p60,1280x720p50"},
    {"GetSupportedOutputs", "PortTypeToString",
     [](uiIDisplay* d, std::string& out) {
       uint32_t count = 9;
       char** outputs = nullptr;
       nsresult rv = d->GetSupportedOutputs(&count, &outputs);
       out = std::to_string(count) + ":" + Joined(count, outputs);
       return rv;
     },
     "2:HDMI,DVI", "2:HDMI,DVI"},
};

// Runs the six operations against five kinds of output. Each of the 30 runs gets a restarted core,
// a freshly written file and a new display object, then checks the result, the shown text and the
// warnings that belong to its kind.
TEST_F(DisplaySettingsTest, EachAdapterOperationOnEveryKindOfOutput) {
  enum Kind { kPlain, kSuccessor, kNoManager, kNoList, kFailing };
  for (const Operation& op : kOperations) {
    for (Kind kind : {kPlain, kSuccessor, kNoManager, kNoList, kFailing}) {
      SCOPED_TRACE(std::string(op.name) + " kind " + std::to_string(kind));
      // Restarting drops the previous display object and its captured lines, so the warnings
      // compared below come from this run alone.
      Stop();
      Start();
      Json first = Output("out0", "1920x1080p60", 1, 0);
      Json second = Output("out1", "1280x720p50", 4, 90);
      // The value is an index into the adapters array, so output 0 points to the second entry.
      if (kind == kSuccessor) first["successor"] = 1;
      if (kind == kFailing) first["fail"] = {{op.failing, kForced}};
      // Setters start output 1 where output 0 starts, so the change shows.
      if (std::string(op.name).starts_with("Set"))
        second["mode"] = "1920x1080p60", second["portType"] = 1;
      Json document = {{"adapters", {first, second}}};
      if (kind == kNoList) document["noList"] = true;
      WriteOutputs(document);
      // Has to come before Display() is called below, so that the object meets the missing manager
      // from the start.
      if (kind == kNoManager) vemto::SetClassUnavailable(NS_SYSTEMMANAGER_CID);

      std::string out;
      nsresult rv = op.call(Display(), out);
      std::vector<std::string> warnings = Lines("debug");
      switch (kind) {
        case kPlain:
          EXPECT_EQ(NS_OK, rv);
          EXPECT_EQ(op.plain, out);
          EXPECT_TRUE(warnings.empty());
          break;
        case kSuccessor:
          EXPECT_EQ(NS_OK, rv);
          EXPECT_EQ(op.successor, out);
          break;
        case kNoManager:
          EXPECT_EQ(NS_ERROR_UNEXPECTED, rv);
          // Two warnings in this order: the check for the manager fails first, then the check of
          // the result that this failure produced.
          EXPECT_EQ((std::vector<std::string>{"WARN 'NS_ENSURE_TRUE(system) failed'",
                                              std::string("WARN ") + kEnsureSuccess}),
                    warnings);
          // Makes the manager available again; the next kind would otherwise fail in the same way.
          vemto::SetClassUnavailable(NS_SYSTEMMANAGER_CID, false);
          break;
        case kNoList:
          EXPECT_EQ(NS_ERROR_FAILURE, rv);
          // Exactly one warning here, because the manager was found and just the result check
          // fails.
          EXPECT_EQ(std::vector<std::string>{std::string("WARN ") + kEnsureSuccess}, warnings);
          break;
        case kFailing:
          // A failing adapter call is answered with its own code, unlike a missing list, which
          // becomes NS_ERROR_FAILURE.
          EXPECT_EQ(nsresult(kForced), rv);
          EXPECT_FALSE(warnings.empty());
          // The last warning alone is fixed; what comes before it is left open.
          EXPECT_EQ(std::string("WARN ") + kEnsureSuccess, warnings.back());
          break;
      }
      // Holds for all kinds, failing ones too: the BEGIN line is logged before anything can go
      // wrong. The empty check keeps front() from being called on an empty vector.
      EXPECT_EQ("DEBUG BEGIN", Lines("ui").empty() ? "" : Lines("ui").front());
    }
  }
}

// A label no mode of the output has is outside what the argument can be:
// refused, and neither the mode nor the output changes.
TEST_F(DisplaySettingsTest, ModeLabelsMatchExactlyAndAnUnknownOneIsRefused) {
  const struct {
    const char* label;
    nsresult result;
    const char* state;
  } cases[] = {
      {"1280x720p50", NS_OK, "1280x720p50 4 0"},
      {"1280X720P50", NS_ERROR_INVALID_ARG, "1920x1080p60 1 0"},
      {"", NS_ERROR_INVALID_ARG, "1920x1080p60 1 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Written again for each row, so a refused label is compared with the start state and not with
    // what the accepted row before it left.
    WriteOutputs({{"adapters", {Output("out0", "1920x1080p60", 1, 0)}}});
    // The output is a valid one in all rows, so a refusal can come from the label alone.
    EXPECT_EQ(c.result, Display()->SetDisplaySettings(nsDependentCString(c.label), "DVI"_ns));
    EXPECT_EQ(c.state, State(0));
  }
}

// An output the adapter does not know, or a text holding a NUL, is refused
// before the mode is set: the output, the mode and the saved file stay.
TEST_F(DisplaySettingsTest, ARefusedCallChangesNeitherModeNorOutput) {
  WriteOutputs({{"adapters", {Output("out0", "1920x1080p60", 1, 0)}}});
  ASSERT_EQ(NS_OK, Prefs()->SetIntPref("test.marker", 1));  // unsaved until someone saves
  // The marker is set in memory but not in this text. If a refused call saved the preferences, the
  // marker would enter the file and the comparison below would fail.
  const std::string saved = PrefsFile();
  const struct {
    // The rows with a NUL give their length explicitly, since a plain C string would end at it.
    // "1280x720p50" has 11 characters, so 12 includes the NUL. Compared as C strings, those rows
    // would match a known label, and "DVI" with length 4 would match a known output.
    nsCString mode, output;
  } cases[] = {
      {"1280x720p50"_ns, "SCART"_ns},
      {"1280x720p50"_ns, nsCString("HD\0MI", 5)},
      {nsCString("1280x720p50\0", 12), "DVI"_ns},
      {nsCString("1280x720p50\0", 12), nsCString("DVI\0", 4)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mode.get()) + " " + c.output.get());
    EXPECT_EQ(NS_ERROR_INVALID_ARG, Display()->SetDisplaySettings(c.mode, c.output));
    EXPECT_EQ("1920x1080p60 1 0", State(0));
    EXPECT_EQ(saved, PrefsFile());
  }
}

TEST_F(DisplaySettingsTest, ListsLogTheirLinesAndEmptyListsAnswerNothing) {
  WriteOutputs({{"adapters", {Output("out0", "1920x1080p60", 1, 0)}}});
  uint32_t count = 0;
  char** texts = nullptr;
  ASSERT_EQ(NS_OK, Display()->GetSupportedModes(""_ns, &count, &texts));
  // Called for its freeing of the array; the joined text is not needed.
  Joined(count, texts);
  ASSERT_EQ(NS_OK, Display()->GetSupportedOutputs(&count, &texts));
  Joined(count, texts);
  EXPECT_EQ(
      (std::vector<std::string>{
          "DEBUG BEGIN", "DEBUG GetDisplayModesList l= 2", "DEBUG label = 1920x1080p60",
          "DEBUG label = 1280x720p50", "DEBUG END", "DEBUG BEGIN", "DEBUG GetPortTypesList l= 2",
          "DEBUG PortTypeToString 1 -> HDMI", "DEBUG PortTypeToString 4 -> DVI", "DEBUG END"}),
      Lines("ui"));

  Json empty = Output("out0", "", 1, 0);
  empty["modes"] = Json::array();
  empty["portTypes"] = Json::array();
  // The display object from above is still in use, so the empty lists below also show that it
  // reads the file again at each call.
  WriteOutputs({{"adapters", {empty}}});
  // Both outputs start at wrong values, because an empty list is a success that must still write a
  // count of 0 and a null array.
  count = 9;
  texts = reinterpret_cast<char**>(1);
  EXPECT_EQ(NS_OK, Display()->GetSupportedModes("HDMI"_ns, &count, &texts));
  EXPECT_EQ(0u, count);
  EXPECT_EQ(nullptr, texts);
  count = 9;
  texts = reinterpret_cast<char**>(1);
  EXPECT_EQ(NS_OK, Display()->GetSupportedOutputs(&count, &texts));
  EXPECT_EQ(0u, count);
  EXPECT_EQ(nullptr, texts);
}

TEST_F(DisplaySettingsTest, DisplayAreaIsKeptInFourPreferencesAndSaved) {
  // Starts at 1 so that the zeros below are seen to be written. They are the answer when none of
  // the four preferences has a value.
  int16_t left = 1, top = 1, width = 1, height = 1;
  ASSERT_EQ(NS_OK, Display()->GetDisplayArea(&left, &top, &width, &height));
  EXPECT_EQ((std::vector<int16_t>{0, 0, 0, 0}), (std::vector<int16_t>{left, top, width, height}));
  EXPECT_EQ("", PrefsFile()) << "reading saves nothing";

  mCapture->Clear();
  ASSERT_EQ(NS_OK, Display()->SetDisplayArea(-10, 20, 1920, 1080));
  EXPECT_EQ(
      (std::vector<std::string>{"DEBUG Setting preference vemto.player.display.left = -10",
                                "DEBUG Setting preference vemto.player.display.top = 20",
                                "DEBUG Setting preference vemto.player.display.width = 1920",
                                "DEBUG Setting preference vemto.player.display.height = 1080"}),
      Lines("ui"));
  std::string saved = PrefsFile();
  // Each fragment holds a name together with its value, so values stored under the wrong names
  // would not match.
  for (const char* line :
       {"\"vemto.player.display.left\", -10", "\"vemto.player.display.top\", 20",
        "\"vemto.player.display.width\", 1920", "\"vemto.player.display.height\", 1080"})
    EXPECT_NE(std::string::npos, saved.find(line)) << line << " in " << saved;

  mCapture->Clear();
  ASSERT_EQ(NS_OK, Display()->GetDisplayArea(&left, &top, &width, &height));
  EXPECT_EQ((std::vector<int16_t>{-10, 20, 1920, 1080}),
            (std::vector<int16_t>{left, top, width, height}));
  // One line for each edge read, in the same order as the setter's lines.
  EXPECT_EQ(4u, Lines("ui").size());
  EXPECT_EQ("DEBUG Getting preference vemto.player.display.left = -10", Lines("ui").front());

  // Only the low 16 bits of a value another writer stored are read.
  ASSERT_EQ(NS_OK, Prefs()->SetIntPref("vemto.player.display.width", 70000));
  ASSERT_EQ(NS_OK, Display()->GetDisplayArea(&left, &top, &width, &height));
  // 70000 does not fit in 16 bits: 70000 - 65536 = 4464, which still fits the signed type and so
  // reads as positive.
  EXPECT_EQ(4464, width);
  // The width of 70000 was set in memory alone, so an unchanged file shows that reading the area
  // did not save it.
  EXPECT_EQ(saved, PrefsFile());

  // A negative size is refused before anything is written.
  for (auto [w, h] : {std::pair<int16_t, int16_t>{-1, 10}, {10, -1}}) {
    EXPECT_EQ(NS_ERROR_INVALID_ARG, Display()->SetDisplayArea(0, 0, w, h));
    int32_t stored = 0;
    Prefs()->GetIntPref("vemto.player.display.left", &stored);
    // The refused call passed 0 for left. Reading -10 shows that not even the first of the four
    // preferences was written before the sizes were checked.
    EXPECT_EQ(-10, stored);
  }
  EXPECT_EQ(saved, PrefsFile());
}

TEST_F(DisplaySettingsTest, BranchObserverLearnsOfEachEdgeInOrder) {
  RefPtr<vemto::test::DataRecorder> observer = new vemto::test::DataRecorder("nsPref:changed");
  // The last argument asks for a strong reference, so the branch holds the observer until it is
  // removed at the end of the test.
  ASSERT_EQ(NS_OK, Prefs()->AddObserver("vemto.player.display.", observer, false));
  ASSERT_EQ(NS_OK, Display()->SetDisplayArea(-10, 20, 1920, 1080));
  // The recorded names are complete, prefix included, because the observer was added on the root
  // branch.
  EXPECT_EQ((std::vector<std::string>{"vemto.player.display.left", "vemto.player.display.top",
                                      "vemto.player.display.width", "vemto.player.display.height"}),
            observer->data);
  Prefs()->RemoveObserver("vemto.player.display.", observer);
}

// Only a change of a preference saves the preference file: the adapter's
// settings are the platform's to keep.
TEST_F(DisplaySettingsTest, OnlyTheAreaOfPreferencesIsSaved) {
  WriteOutputs({{"adapters", {Output("out0", "1920x1080p60", 1, 0)}}});
  const struct {
    const char* name;
    std::function<nsresult(uiIDisplay*)> call;
    bool saves;
  } cases[] = {
      {"GetDisplaySettings",
       [](uiIDisplay* d) {
         nsAutoCString m, o;
         return d->GetDisplaySettings(m, o);
       },
       false},
      {"GetRotation",
       [](uiIDisplay* d) {
         uint32_t r;
         return d->GetRotation(&r);
       },
       false},
      {"SetRotation", [](uiIDisplay* d) { return d->SetRotation(90); }, false},
      {"SetDisplaySettings",
       [](uiIDisplay* d) { return d->SetDisplaySettings("1280x720p50"_ns, "HDMI"_ns); }, false},
      {"SetDisplayArea", [](uiIDisplay* d) { return d->SetDisplayArea(0, 0, 640, 480); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(NS_OK, Prefs()->SetIntPref("test.marker", 1));  // unsaved until someone saves
    std::string before = PrefsFile();
    ASSERT_EQ(NS_OK, c.call(Display()));
    // No file exists when a row starts, so before is empty and a save would show as new text, if
    // only for the marker. Deleting the file after each row keeps this true for the next.
    EXPECT_EQ(c.saves, before != PrefsFile());
    std::remove((mProfile.Profile() + "/prefs.js").c_str());
  }
}

TEST_F(DisplaySettingsTest, FlagReadsFalseAndCannotBeSet) {
  // Starts as true, so the false must come from the getter. Setting is refused for both values,
  // even for the false it already reads.
  bool flag = true;
  EXPECT_EQ(NS_OK, Display()->GetDisplayFlag(&flag));
  EXPECT_FALSE(flag);
  EXPECT_EQ(NS_ERROR_FAILURE, Display()->SetDisplayFlag(true));
  EXPECT_EQ(NS_ERROR_FAILURE, Display()->SetDisplayFlag(false));
}

// Takes the place of the preference service's constructor and fails with a null result, as if no
// such service were registered.
nsresult NoPreferences(nsISupports*, const nsIID&, void** aResult) {
  *aResult = nullptr;
  return NS_ERROR_FACTORY_NOT_REGISTERED;
}

// The area is preferences: without them it fails. The adapter's settings
// need none.
TEST_F(DisplaySettingsTest, WithoutPreferencesTheAreaFailsAndTheAdapterDoesNot) {
  WriteOutputs({{"adapters", {Output("out0", "1920x1080p60", 1, 0)}}});
  const nsCID kNoPrefsCID = {
      0x3c1d6a52, 0x7e0b, 0x4f19, {0x9a, 0x2c, 0x41, 0x5b, 0x6d, 0x70, 0x83, 0x94}};
  // Registered under the contract ID of the real service, so a lookup by that ID now reaches
  // NoPreferences. The class ID merely has to differ from those already in use.
  ASSERT_EQ(NS_OK,
            vemto::core::RegisterConstructor(kNoPrefsCID, NS_IPCPREFS_CONTRACTID, NoPreferences));
  int16_t v;
  EXPECT_EQ(NS_ERROR_FAILURE, Display()->GetDisplayArea(&v, &v, &v, &v));
  EXPECT_EQ(NS_ERROR_FAILURE, Display()->SetDisplayArea(0, 0, 1, 1));
  EXPECT_EQ(NS_OK, Display()->SetRotation(90));
  EXPECT_EQ("1920x1080p60 1 90", State(0));
  // One message from reading the area and one from setting it. SetRotation adds none, so it did
  // not ask for the service.
  EXPECT_EQ(2u, mCapture->Count("ui", "Can't get preferences service"));
}

}  // namespace

namespace {

// An output that hands out no current mode or no mode list answers a
// failure instead of being read through a null record.
TEST_F(DisplaySettingsTest, NullRecordsFromTheOutputAreFailures) {
  Json output = Output("out0", "1920x1080p60", 1, 0);
  // The calls named here hand out a null record, which differs from the "fail" knob, where the
  // call itself answers an error.
  output["null"] = {"GetCurrentMode", "GetDisplayModesList"};
  WriteOutputs({{"adapters", {output}}});
  nsAutoCString mode, text;
  EXPECT_EQ(NS_ERROR_FAILURE, Display()->GetDisplaySettings(mode, text));
  // The label has to be looked up in the mode list, so a null list stops the call before anything
  // is set; the state checked next is the start state.
  EXPECT_EQ(NS_ERROR_FAILURE, Display()->SetDisplaySettings("1280x720p50"_ns, "DVI"_ns));
  EXPECT_EQ("1920x1080p60 1 0", State(0));
  uint32_t count = 9;
  char** modes = nullptr;
  EXPECT_EQ(NS_ERROR_FAILURE, Display()->GetSupportedModes(""_ns, &count, &modes));
  // The count goes from 9 to 0 on this failure as well, so a caller that loops over it reads
  // nothing.
  EXPECT_EQ(0u, count);
  EXPECT_EQ(nullptr, modes);
}

}  // namespace
