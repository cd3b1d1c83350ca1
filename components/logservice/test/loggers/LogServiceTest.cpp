// The logging service: one logger object per name, the process name, and
// where the configuration file is looked for.
#include <atomic>
#include <barrier>
#include <string>
#include <thread>
#include <vector>

#include <log4cxx/mdc.h>

#include "LogServiceFixture.h"
#include "loggers/nsLog4Service.h"
#include "nsCOMPtr.h"
#include "nsIIOService.h"
#include "nsIProtocolHandler.h"
#include "nsIResProtocolHandler.h"
#include "nsIURI.h"
#include "nsMemory.h"
#include "nsServiceManagerUtils.h"
#include "nsString.h"
#include "nsURIUtils.h"

namespace {

// Checks which logger objects the logging service hands out, how it finds the process name and
// which configuration file it applies. The configuration tests put XML files in place, set the
// preference if they need one, and only then call Service(), because the file is read while the
// service starts. Each file sends root output to a log file of its own, so reading those logs back
// shows which file won. Later tests call Configure() again on the running service to see how it
// recovers from a root without appenders.
std::string NameOf(nsILog4Logger* logger) {
  char* name = nullptr;
  // A null logger or a failed getter gives "<error>", which matches no expected name, so the
  // comparison fails instead of the test crashing.
  if (!logger || NS_FAILED(logger->GetName(&name))) return "<error>";
  std::string result(name);
  // The caller owns the buffer that GetName allocates, so it is freed here, after the copy into
  // result.
  NS_Free(name);
  return result;
}

TEST_F(LogServiceTest, OneLoggerPerNameWhateverTheStringForm) {
  nsCOMPtr<nsILog4Service> service = Service();
  ASSERT_TRUE(service);
  // All four references are held to the end, so two loggers cannot share an address by one being
  // freed before the next is made.
  nsCOMPtr<nsILog4Logger> plain, utf8, utf16, otherCase;
  ASSERT_EQ(NS_OK, service->GetLogger("a.b", getter_AddRefs(plain)));
  ASSERT_EQ(NS_OK, service->GetLoggerC(nsCString("a.b"), getter_AddRefs(utf8)));
  ASSERT_EQ(NS_OK, service->GetLoggerW(NS_ConvertUTF8toUTF16("a.b"), getter_AddRefs(utf16)));
  ASSERT_EQ(NS_OK, service->GetLogger("A.B", getter_AddRefs(otherCase)));
  EXPECT_EQ(plain.get(), utf8.get());
  EXPECT_EQ(plain.get(), utf16.get());
  // Names are case-sensitive: "A.B" is a second logger, not another spelling of the first.
  EXPECT_NE(plain.get(), otherCase.get());
  EXPECT_EQ("a.b", NameOf(plain));
  EXPECT_EQ("A.B", NameOf(otherCase));
}

TEST_F(LogServiceTest, RootLoggerIsTheLoggerNamedRoot) {
  nsCOMPtr<nsILog4Service> service = Service();
  ASSERT_TRUE(service);
  nsCOMPtr<nsILog4Logger> root, named;
  ASSERT_EQ(NS_OK, service->GetRootLogger(getter_AddRefs(root)));
  ASSERT_EQ(NS_OK, service->GetLogger("root", getter_AddRefs(named)));
  // Two null pointers would also compare equal in the next check, so a real object is required
  // first.
  EXPECT_TRUE(root);
  EXPECT_EQ(root.get(), named.get());
}

// Eight threads request the same 20 names, 160 requests in all, and must end up with exactly one
// object per name.
TEST_F(LogServiceTest, ConcurrentFirstRequestsGetOneObject) {
  nsCOMPtr<nsILog4Service> service = Service();
  ASSERT_TRUE(service);
  constexpr int kThreads = 8;
  constexpr int kNames = 20;
  // Every thread asks for the same fresh names at the same moment.
  std::vector<std::vector<nsILog4Logger*>> seen(kThreads, std::vector<nsILog4Logger*>(kNames));
  // Holds a reference to each result, so no logger can die during the run and leave its address to
  // another, which would spoil the raw pointer comparison. Each thread writes its own slots, for
  // instance t = 2 and n = 5 give 2 * 20 + 5 = 45, so no lock is needed.
  std::vector<nsCOMPtr<nsILog4Logger>> keep(kThreads * kNames);
  std::barrier start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int n = 0; n < kNames; ++n) {
        // The barrier starts over after each round of eight arrivals. Each thread must arrive in
        // all 20 rounds; one that left early would hang the others.
        start.arrive_and_wait();
        std::string name = "race." + std::to_string(n);
        nsCOMPtr<nsILog4Logger> logger;
        // A failed request leaves the slot null, and the comparisons after the join report it.
        if (NS_SUCCEEDED(service->GetLogger(name.c_str(), getter_AddRefs(logger))))
          seen[t][n] = logger.get();
        keep[t * kNames + n] = logger;
      }
    });
  }
  // The threads write to locals of this test by reference, so they must all have ended before the
  // results are read.
  for (auto& thread : threads) thread.join();
  for (int n = 0; n < kNames; ++n) {
    // Thread 0 serves as the reference for each name. If it were null, threads that failed alike
    // would count as agreeing.
    ASSERT_NE(nullptr, seen[0][n]);
    for (int t = 1; t < kThreads; ++t) EXPECT_EQ(seen[0][n], seen[t][n]) << "name race." << n;
  }
}

// The name starts just after the last slash, so a text without a slash comes back whole and one
// that ends in a slash gives an empty name.
TEST(ProcessName, IsTheFirstArgumentAfterItsLastSlash) {
  struct Case {
    const char* firstArgument;
    const char* name;
  };
  const Case cases[] = {
      {"/usr/bin/player", "player"},
      {"player", "player"},
      {"./bin/vemto-host", "vemto-host"},
      {"/trailing/", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.name, nsLog4Service::ProgramNameOf(c.firstArgument)) << c.firstArgument;
}

TEST_F(LogServiceTest, ProcessNameComesFromTheCommandLine) {
  std::string name;
  ASSERT_EQ(NS_OK, nsLog4Service::ReadProcessName(name));
  // This is the name of the test executable, so renaming the binary means changing both
  // expectations.
  EXPECT_EQ("logservice_loggers_test", name);
  // The service puts it on the thread that made it.
  ASSERT_TRUE(Service());
  EXPECT_EQ("logservice_loggers_test", log4cxx::MDC::get("processName"));
}

// Configuration files write what reaches their root into a file of their
// own, so each test sees which file was applied.
std::string ConfigurationWritingTo(const std::string& output, const std::string& level) {
  // The pattern turns a DEBUG event "x" on the root into the line "DEBUG root x", and the tests
  // compare whole files with such lines. Append is false, so opening the file drops earlier
  // content. The output path goes into the XML unescaped and must hold no quotes or ampersands.
  return "<?xml version=\"1.0\"?>\n"
         "<log4j:configuration xmlns:log4j=\"http://jakarta.apache.org/log4j/\">\n"
         "  <appender name=\"file\" class=\"org.apache.log4j.FileAppender\">\n"
         "    <param name=\"File\" value=\"" +
         output +
         "\"/>\n"
         "    <param name=\"Append\" value=\"false\"/>\n"
         "    <layout class=\"org.apache.log4j.PatternLayout\">\n"
         "      <param name=\"ConversionPattern\" value=\"%p %c %m%n\"/>\n"
         "    </layout>\n"
         "  </appender>\n"
         "  <root><priority value=\"" +
         level +
         "\"/><appender-ref ref=\"file\"/></root>\n"
         "</log4j:configuration>\n";
}

// Must match the service's own message character for character, quotes included, since the tests
// compare the full text.
std::string LoadedMessage(const std::string& path) {
  return "Chargement du fichier de configuration logservice '" + path + "'";
}

class ConfigurationSearchTest : public LogServiceTest {
 protected:
  // Points "gre" at a folder of its own, so the two defaults can differ.
  void SeparateGre() {
    // Until this is set, GreFile() would point at /res below the file system root, so
    // SeparateGre() has to come before any use of it.
    mGre = mTemp + "/gre";
    nsCOMPtr<nsIIOService> io = do_GetService(NS_IOSERVICE_CONTRACTID);
    ASSERT_TRUE(io);
    nsCOMPtr<nsIProtocolHandler> handler;
    ASSERT_EQ(NS_OK, io->GetProtocolHandler("resource", getter_AddRefs(handler)));
    nsCOMPtr<nsIResProtocolHandler> resources = do_QueryInterface(handler);
    ASSERT_TRUE(resources);
    nsCOMPtr<nsIURI> base;
    // The trailing slash marks the last segment as a folder. Without it, resolving a relative path
    // against the URI would replace "gre" instead of going below it.
    ASSERT_EQ(NS_OK, NS_NewURI(getter_AddRefs(base), ("file://" + mGre + "/").c_str()));
    ASSERT_EQ(NS_OK, resources->SetSubstitution(nsCString("gre"), base));
  }
  std::string AppFile() const { return mRunTree + "/res/logservice/logservice.xml"; }
  std::string GreFile() const { return mGre + "/res/logservice/logservice.xml"; }
  std::string mGre;
};

TEST_F(ConfigurationSearchTest, PreferenceNamesTheFile) {
  const std::string conf = mTemp + "/custom.xml";
  const std::string output = mTemp + "/custom.log";
  WriteFile(conf, ConfigurationWritingTo(output, "DEBUG"));
  WriteFile(AppFile(), ConfigurationWritingTo(mTemp + "/app.log", "DEBUG"));
  SetCharPref("vemto.log.conf-file", conf);
  ASSERT_TRUE(Service());
  // Comparing the whole file also proves that the load message was written once and nothing else
  // came with it.
  EXPECT_EQ("DEBUG root " + LoadedMessage(conf) + "\n", ReadFile(output));
  // The default file exists too, so an empty log here shows that the preference won and not that
  // there was no rival.
  EXPECT_EQ("", ReadFile(mTemp + "/app.log"));
}

TEST_F(ConfigurationSearchTest, MissingPreferenceFileIsStillNamed) {
  const std::string conf = mTemp + "/absent.xml";
  SetCharPref("vemto.log.conf-file", conf);
  // The recorder must be attached before Service(), because the load message is logged while the
  // service starts.
  auto recorder = Record("root");
  ASSERT_TRUE(Service());
  bool named = false;
  for (const RecordedEvent& e : recorder->Events()) {
    // Other root events may be recorded as well and are skipped. The named flag then makes sure
    // that the checks in this loop ran at least once.
    if (e.message != LoadedMessage(conf)) continue;
    named = true;
    EXPECT_EQ("DEBUG", e.level);
    // log4cxx splits the function text into class and method.
    EXPECT_EQ("nsLog4Service", e.className);
    EXPECT_EQ("Configure", e.function);
    // The recorded file may carry a build path in front, so only the file name is searched for.
    EXPECT_NE(std::string::npos, e.file.find("nsLog4Service.cpp")) << e.file;
    EXPECT_GT(e.line, 0);
  }
  EXPECT_TRUE(named);
}

TEST_F(ConfigurationSearchTest, AppDefaultComesBeforeGre) {
  // Comes before Service() so that the start-up search already sees the new folder, and gives the
  // two defaults different paths.
  SeparateGre();
  WriteFile(AppFile(), ConfigurationWritingTo(mTemp + "/app.log", "DEBUG"));
  WriteFile(GreFile(), ConfigurationWritingTo(mTemp + "/gre.log", "DEBUG"));
  ASSERT_TRUE(Service());
  EXPECT_EQ("DEBUG root " + LoadedMessage(AppFile()) + "\n", ReadFile(mTemp + "/app.log"));
  EXPECT_EQ("", ReadFile(mTemp + "/gre.log"));
}

TEST_F(ConfigurationSearchTest, GreDefaultWhenAppHasNone) {
  SeparateGre();
  // Nothing is written to AppFile(), so the search has to move on to the second default.
  WriteFile(GreFile(), ConfigurationWritingTo(mTemp + "/gre.log", "DEBUG"));
  ASSERT_TRUE(Service());
  EXPECT_EQ("DEBUG root " + LoadedMessage(GreFile()) + "\n", ReadFile(mTemp + "/gre.log"));
}

TEST_F(ConfigurationSearchTest, NoFileKeepsTheBasicConfiguration) {
  // Points "gre" at a folder that gets no configuration file, so neither default can be found.
  SeparateGre();
  auto recorder = Record("root");
  nsCOMPtr<nsILog4Service> service = Service();
  ASSERT_TRUE(service);
  for (const RecordedEvent& e : recorder->Events())
    EXPECT_EQ(std::string::npos, e.message.find("Chargement")) << e.message;
  // Finding no file counts as success, also when Configure() is called again.
  EXPECT_EQ(NS_OK, static_cast<nsLog4Service*>(service.get())->Configure());
}

// A configuration whose root section names only what cannot be made.
std::string ConfigurationWithRootAppender(const std::string& appenderClass) {
  return "<?xml version=\"1.0\"?>\n"
         "<log4j:configuration xmlns:log4j=\"http://jakarta.apache.org/log4j/\">\n"
         "  <appender name=\"broken\" class=\"" +
         appenderClass +
         "\"/>\n"
         "  <root><priority value=\"DEBUG\"/><appender-ref ref=\"broken\"/></root>\n"
         "</log4j:configuration>\n";
}

// Asks log4cxx directly, so the count does not depend on what the service reports.
size_t RootAppenderCount() { return log4cxx::Logger::getRootLogger()->getAllAppenders().size(); }

// A root left with no appender would lose every line in silence: the
// shipped console configuration takes over and the problem is logged there.
TEST_F(ConfigurationSearchTest, ARootWithoutAppenderFallsBackToTheShippedOutput) {
  const std::string shippedOutput = mTemp + "/shipped.log";
  // INFO keeps the DEBUG load message out of this log but lets through the ERROR and INFO lines
  // checked below.
  WriteFile(AppFile(), ConfigurationWritingTo(shippedOutput, "INFO"));
  ASSERT_TRUE(Service());
  // The reference returned by Service() is gone after this statement, so the raw pointer relies on
  // the service being kept alive elsewhere.
  nsLog4Service* service = static_cast<nsLog4Service*>(Service().get());
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"unknown appender class", ConfigurationWithRootAppender("org.example.NoSuchAppender")},
      {"reference to a missing appender",
       "<log4j:configuration xmlns:log4j=\"http://jakarta.apache.org/log4j/\">\n"
       "  <root><appender-ref ref=\"nowhere\"/></root>\n"
       "</log4j:configuration>\n"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The numbered name, broken-0.xml and then broken-1.xml, ties the error line searched for
    // below to the current round.
    const std::string conf = mTemp + "/broken-" + std::to_string(n++) + ".xml";
    WriteFile(conf, c.text);
    SetCharPref("vemto.log.conf-file", conf);
    EXPECT_EQ(NS_OK, service->Configure());
    // Exactly one appender: none would lose the lines, and a second would write them twice.
    EXPECT_EQ(1u, RootAppenderCount());
    nsCOMPtr<nsILog4Logger> logger = Logger("after.fallback");
    ASSERT_TRUE(logger);
    logger->Info("still written", nullptr);
    const std::string written = ReadFile(shippedOutput);
    EXPECT_NE(std::string::npos, written.find("ERROR root logservice configuration '" + conf +
                                              "' gives the root logger no appender"))
        << written;
    EXPECT_NE(std::string::npos, written.find("INFO after.fallback still written")) << written;
  }
}

TEST_F(ConfigurationSearchTest, WithoutAShippedFileTheBasicConsoleTakesOver) {
  SeparateGre();  // and no file in the run tree: nothing shipped
  const std::string conf = mTemp + "/broken.xml";
  WriteFile(conf, ConfigurationWithRootAppender("org.example.NoSuchAppender"));
  SetCharPref("vemto.log.conf-file", conf);
  ASSERT_TRUE(Service());
  EXPECT_EQ(1u, RootAppenderCount());
}

TEST_F(ConfigurationSearchTest, ARootTurnedOffOnPurposeStaysSilent) {
  // log4cxx keeps levels for the whole process: the next test gets the
  // root's level back.
  struct RestoreRootLevel {
    // The level is saved when the object is built, before Service() changes it, and the destructor
    // restores it even if an assertion leaves the test early.
    log4cxx::LevelPtr level = log4cxx::Logger::getRootLogger()->getLevel();
    ~RestoreRootLevel() { log4cxx::Logger::getRootLogger()->setLevel(level); }
  } restore;
  WriteFile(AppFile(), ConfigurationWritingTo(mTemp + "/shipped.log", "INFO"));
  const std::string conf = mTemp + "/quiet.xml";
  WriteFile(conf,
            "<log4j:configuration xmlns:log4j=\"http://jakarta.apache.org/log4j/\">\n"
            "  <root><priority value=\"OFF\"/></root>\n"
            "</log4j:configuration>\n");
  SetCharPref("vemto.log.conf-file", conf);
  ASSERT_TRUE(Service());
  // An empty root is accepted here because its level is OFF; the cases above, with DEBUG or no
  // priority, get the fallback.
  EXPECT_EQ(0u, RootAppenderCount());
  EXPECT_EQ("", ReadFile(mTemp + "/shipped.log"));
}

TEST_F(ConfigurationSearchTest, PreferenceTextIsNeverAFormat) {
  // The name holds printf-style conversions. Used as a format string, it would be expanded and the
  // logged message would no longer equal the path.
  const std::string conf = mTemp + "/%s%n%d.xml";
  SetCharPref("vemto.log.conf-file", conf);
  auto recorder = Record("root");
  ASSERT_TRUE(Service());
  bool named = false;
  for (const RecordedEvent& e : recorder->Events()) named |= e.message == LoadedMessage(conf);
  EXPECT_TRUE(named);
}

}  // namespace
