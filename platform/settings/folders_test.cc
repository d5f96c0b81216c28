/*
 * Checks the folder rules by changing HOME and the XDG variables, and folder creation on a real
 * tree under the temporary folder. The environment belongs to the whole process, so the fixture
 * remembers what it replaced and puts it back after each test.
 */
#include "platform/settings/folders.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>

namespace velk::platform {
namespace {
namespace fs = std::filesystem;

// Sets or clears environment variables for one test and restores them after it.
class EnvTest : public testing::Test {
 protected:
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
  }
  // Only the first change of a name saves the old value. The folder table sets the same three
  // names for each row, and saving again would record a row's value as the one to restore.
  void set(const std::string& name, const char* value) {
    if (!saved_.count(name)) {
      const char* old = std::getenv(name.c_str());
      // Copied before setenv runs, which may invalidate the pointer from getenv.
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value)
      setenv(name.c_str(), value, 1);
    else
      unsetenv(name.c_str());
  }
  // nullopt marks a variable that was unset, so that TearDown unsets it again rather than leaving
  // it empty.
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST_F(EnvTest, XdgFoldersTable) {
  struct Case {
    const char* name;
    const char* home;
    const char* config;
    const char* data;
    const char* expected_config;
    const char* expected_data;
  };
  // A null pointer unsets the variable, while "" in the last row sets it to an empty value; both
  // lead to the default.
  const Case cases[] = {
      {"defaults under home", "/home/u", nullptr, nullptr, "/home/u/.config",
       "/home/u/.local/share"},
      {"explicit folders", "/home/u", "/cfg", "/dat", "/cfg", "/dat"},
      {"relative values ignored", "/home/u", "cfg", "", "/home/u/.config", "/home/u/.local/share"},
  };
  for (const auto& c : cases) {
    set("HOME", c.home);
    set("XDG_CONFIG_HOME", c.config);
    set("XDG_DATA_HOME", c.data);
    EXPECT_EQ(config_home(), fs::path(c.expected_config)) << c.name;
    EXPECT_EQ(data_home(), fs::path(c.expected_data)) << c.name;
  }
}

TEST_F(EnvTest, ProgramFiles) {
  set("HOME", "/home/u");
  set("XDG_CONFIG_HOME", nullptr);
  set("XDG_DATA_HOME", "/data");
  EXPECT_EQ(application_data_folder(), fs::path("/data/velk"));
  EXPECT_EQ(settings_file("velk"), fs::path("/home/u/.config/velk/velk.json"));
  // Without the check the empty name would give ".json", and "../x" would climb out of velk/.
  for (const char* refused : {"", ".", "..", "../x", "a/b"}) {
    EXPECT_EQ(settings_file(refused), std::nullopt) << refused;
  }
  EXPECT_EQ(service_state_folder("network-filter"), fs::path("/var/lib/velk/network-filter"));
}

TEST_F(EnvTest, HomeFromThePasswordDatabaseWithoutHome) {
  set("HOME", nullptr);
  passwd* entry = getpwuid(getuid());
  // An account may have no absolute home folder, and then the fallback must give nothing too.
  if (!entry || !entry->pw_dir || entry->pw_dir[0] != '/') {
    EXPECT_EQ(home_folder(), std::nullopt);
    return;
  }
  EXPECT_EQ(home_folder(), fs::path(entry->pw_dir));
}

TEST(CreatePrivateFolderTest, CreatesParentsWithOwnerOnlyMode) {
  fs::path root = fs::temp_directory_path() / ("velk-folders-" + std::to_string(getpid()));
  fs::remove_all(root);
  fs::path deep = root / "a" / "b";
  ASSERT_TRUE(create_private_folder(deep));
  struct stat info {};
  ASSERT_EQ(stat(deep.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_TRUE(create_private_folder(deep));  // already there
  // For a parent that is a plain file, mkdir reports EEXIST and the is_directory check then says
  // no, so the whole call fails.
  std::ofstream(root / "file") << "x";
  EXPECT_FALSE(create_private_folder(root / "file" / "sub"));
  fs::remove_all(root);
}

}  // namespace
}  // namespace velk::platform
