#include "app/services/desktop_folder.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QCoreApplication>
#include <string>
#include <vector>

#include "app/model/test_language.h"

namespace velk::app::services {
namespace {

namespace fs = std::filesystem;

// The portal first; xdg-open only when the portal did not take it; a text naming the folder
// when neither did.
TEST(DesktopFolderTest, PortalThenXdgOpenThenAnErrorNamingTheFolder) {
  struct Case {
    const char* name;
    bool portal;
    bool xdgOpen;
    std::vector<std::string> tried;
    bool error;
  };
  const Case cases[] = {
      {"portal takes it", true, true, {"portal /opt/velk/bin/velk"}, false},
      {"no portal, xdg-open",
       false,
       true,
       {"portal /opt/velk/bin/velk", "xdg-open /opt/velk/bin"},
       false},
      {"neither", false, false, {"portal /opt/velk/bin/velk", "xdg-open /opt/velk/bin"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> tried;
    DesktopFolderWays ways{[&](const fs::path& file) {
                             tried.push_back("portal " + file.string());
                             return c.portal;
                           },
                           [&](const fs::path& folder) {
                             tried.push_back("xdg-open " + folder.string());
                             return c.xdgOpen;
                           }};
    ScopedLanguage english(UILanguage::kEnglish);
    const std::optional<std::string> error = showContainingFolder("/opt/velk/bin/velk", ways);
    EXPECT_EQ(tried, c.tried);
    EXPECT_EQ(error.has_value(), c.error);
    if (error) {
      EXPECT_EQ(*error,
                "Couldn't open the file manager: there is no desktop portal and no xdg-open. Velk "
                "is in /opt/velk/bin.");
      ScopedLanguage chinese(UILanguage::kSimplifiedChinese);
      EXPECT_EQ(showContainingFolder("/opt/velk/bin/velk", ways),
                "无法打开文件管理器：没有桌面门户，也没有 xdg-open。Velk 位于 /opt/velk/bin。");
    }
  }
}

// The desktop's own ways on a machine with neither: no session bus to reach a portal on and
// no xdg-open on the path give the error, not silence.
TEST(DesktopFolderTest, WithoutBusAndXdgOpenTheSystemWaysReportTheError) {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/velk-test-bus", 1);
  const std::string path = ::getenv("PATH") ? ::getenv("PATH") : "";
  ::setenv("PATH", "/nonexistent", 1);
  int argc = 1;
  char name[] = "desktop_folder_test";
  char* argv[] = {name, nullptr};
  QCoreApplication application(argc, argv);
  const std::optional<std::string> error =
      showContainingFolder("/usr/bin/env", systemDesktopFolderWays());
  ::setenv("PATH", path.c_str(), 1);
  ASSERT_TRUE(error.has_value());
  EXPECT_NE(error->find("/usr/bin"), std::string::npos) << *error;
}

}  // namespace
}  // namespace velk::app::services
