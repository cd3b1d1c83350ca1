// Both configurators apply a file written here, with a file appender, and
// what is logged afterwards lands in that appender's file.
#include <string>

#include "LogServiceFixture.h"
#include "nsCOMPtr.h"
#include "nsILog4DOMConfigurator.h"
#include "nsILog4PropertyConfigurator.h"

namespace {

using LogCall = nsresult (nsILog4Logger::*)(const char*, nsILog4LocationInfo*);

// Logs "below the level" one level under the one the file gave the logger,
// and "kept" at it: the file appender then holds the second only.
void ExpectOnlyTheLevelKept(nsILog4Logger* aLogger, LogCall aBelow, LogCall aAt,
                            const std::string& aOutput, const char* aExpected) {
  ASSERT_TRUE(aLogger);
  (aLogger->*aBelow)("below the level", nullptr);
  (aLogger->*aAt)("kept", nullptr);
  EXPECT_EQ(aExpected, ReadFile(aOutput));
}

TEST_F(LogServiceTest, XmlConfiguratorAppliesAFile) {
  nsCOMPtr<nsILog4Service> service = Service();
  ASSERT_TRUE(service);
  const std::string output = mTemp + "/xml.log";
  const std::string conf = mTemp + "/log.xml";
  WriteFile(conf,
            "<?xml version=\"1.0\"?>\n"
            "<log4j:configuration xmlns:log4j=\"http://jakarta.apache.org/log4j/\">\n"
            "  <appender name=\"file\" class=\"org.apache.log4j.FileAppender\">\n"
            "    <param name=\"File\" value=\"" +
                output +
                "\"/>\n"
                "    <layout class=\"org.apache.log4j.PatternLayout\">\n"
                "      <param name=\"ConversionPattern\" value=\"%p|%c|%m%n\"/>\n"
                "    </layout>\n"
                "  </appender>\n"
                "  <logger name=\"configured\"><level value=\"WARN\"/>"
                "<appender-ref ref=\"file\"/></logger>\n"
                "</log4j:configuration>\n");
  nsCOMPtr<nsILog4DOMConfigurator> configurator;
  ASSERT_EQ(NS_OK, service->GetDOMConfigurator(getter_AddRefs(configurator)));
  ASSERT_EQ(NS_OK, configurator->Configure(conf.c_str()));

  ExpectOnlyTheLevelKept(Logger("configured"), &nsILog4Logger::Info, &nsILog4Logger::Warn, output,
                         "WARN|configured|kept\n");

  // A missing file is log4cxx's to report, not a failure.
  EXPECT_EQ(NS_OK, configurator->Configure((mTemp + "/absent.xml").c_str()));
}

TEST_F(LogServiceTest, PropertiesConfiguratorAppliesAFile) {
  nsCOMPtr<nsILog4Service> service = Service();
  ASSERT_TRUE(service);
  const std::string output = mTemp + "/props.log";
  const std::string conf = mTemp + "/log.properties";
  WriteFile(conf,
            "log4j.logger.props=ERROR, file\n"
            "log4j.appender.file=org.apache.log4j.FileAppender\n"
            "log4j.appender.file.File=" +
                output +
                "\n"
                "log4j.appender.file.layout=org.apache.log4j.PatternLayout\n"
                "log4j.appender.file.layout.ConversionPattern=%p|%c|%m%n\n");
  nsCOMPtr<nsILog4PropertyConfigurator> configurator;
  ASSERT_EQ(NS_OK, service->GetPropertyConfigurator(getter_AddRefs(configurator)));
  ASSERT_EQ(NS_OK, configurator->Configure(conf.c_str()));

  ExpectOnlyTheLevelKept(Logger("props.child"), &nsILog4Logger::Warn, &nsILog4Logger::Error, output,
                         "ERROR|props.child|kept\n");
}

}  // namespace
