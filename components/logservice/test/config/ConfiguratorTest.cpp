// Both configurators apply a file written here, with a file appender, and
// what is logged afterwards lands in that appender's file.
#include <string>

#include "LogServiceFixture.h"
#include "nsCOMPtr.h"
#include "nsILog4DOMConfigurator.h"
#include "nsILog4PropertyConfigurator.h"

namespace {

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

  nsCOMPtr<nsILog4Logger> logger = Logger("configured");
  ASSERT_TRUE(logger);
  logger->Info("below the level", nullptr);
  logger->Warn("kept", nullptr);
  EXPECT_EQ("WARN|configured|kept\n", ReadFile(output));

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

  nsCOMPtr<nsILog4Logger> logger = Logger("props.child");
  ASSERT_TRUE(logger);
  logger->Warn("below the level", nullptr);
  logger->Error("kept", nullptr);
  EXPECT_EQ("ERROR|props.child|kept\n", ReadFile(output));
}

}  // namespace
