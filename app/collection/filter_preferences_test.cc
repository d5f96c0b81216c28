/*
 * Tests the preferences file store in a folder of its own: round trips, rejected content and
 * refused writes. Results are captured by reference in the completions, which works because the
 * store answers before load or save returns. The permission case runs its save in a forked child
 * and passes the error code back as the exit status.
 */
#include "app/collection/filter_preferences.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace velk::app::collection {
namespace {

namespace fs = std::filesystem;

class FilterPreferencesTest : public testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's folder.
    dir_ = fs::temp_directory_path() / ("velk-prefs-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // Gives the owner full access again before the removal, as deleting entries needs write
    // permission on their folder.
    fs::permissions(dir_, fs::perms::owner_all);
    fs::remove_all(dir_);
  }
  struct Loaded {
    std::optional<FilterPreferences> preferences;
    std::optional<PlatformError> error;
  };
  Loaded load(FileFilterPreferencesStore& store) {
    Loaded out;
    store.load([&](std::optional<FilterPreferences> p, std::optional<PlatformError> e) {
      out.preferences = std::move(p);
      out.error = std::move(e);
    });
    return out;
  }
  fs::path dir_;
};

TEST_F(FilterPreferencesTest, MissingFileIsEmptyPreferencesAndASaveReadsBack) {
  // The folder "sub" does not exist yet: the load has to treat that as a missing file and the save
  // has to create it.
  FileFilterPreferencesStore store(dir_ / "sub" / "filter-preferences.json");
  Loaded first = load(store);
  ASSERT_TRUE(first.preferences);
  EXPECT_EQ(*first.preferences, FilterPreferences{});
  EXPECT_FALSE(first.error);

  FilterPreferences saved;
  saved.enabled = true;
  saved.localizedDescription = "Velk Network Filter";
  saved.providerConfiguration = FilterProviderConfiguration{true, false, "org.velk.network-filter"};
  // Starts out holding an error, so the check below passes only if the completion ran and cleared
  // it.
  std::optional<PlatformError> error{PlatformError{}};
  store.save(saved, [&](std::optional<PlatformError> e) { error = e; });
  EXPECT_FALSE(error);
  Loaded again = load(store);
  ASSERT_TRUE(again.preferences);
  EXPECT_EQ(*again.preferences, saved);
  EXPECT_FALSE(fs::exists(dir_ / "sub" / "filter-preferences.json.tmp"));
}

TEST_F(FilterPreferencesTest, MalformedFilesFailTheLoadAsInvalid) {
  const fs::path file = dir_ / "p.json";
  // In turn: unclosed text, valid JSON that is no object, a string for a boolean, a number for an
  // object, a number for a nested boolean, and 65,537 bytes, one over the limit.
  for (const std::string& bytes :
       {std::string("{"), std::string("[]"), std::string(R"({"enabled": "yes"})"),
        std::string(R"({"providerConfiguration": 3})"),
        std::string(R"({"providerConfiguration": {"filterSockets": 1}})"),
        std::string(FileFilterPreferencesStore::kMaxFileBytes + 1, ' ')}) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the load.
    std::ofstream(file, std::ios::trunc) << bytes;
    FileFilterPreferencesStore store(file);
    Loaded loaded = load(store);
    EXPECT_FALSE(loaded.preferences) << bytes.substr(0, 40);
    ASSERT_TRUE(loaded.error);
    EXPECT_EQ(loaded.error->domain, kFilterErrorDomain);
    EXPECT_EQ(loaded.error->code, kFilterConfigurationInvalid);
  }
}

TEST_F(FilterPreferencesTest, DisablingKeepsTheStoredConfiguration) {
  FilterPreferences p;
  p.providerConfiguration = FilterProviderConfiguration{true, false, "org.velk.network-filter"};
  p.enabled = false;
  std::optional<FilterPreferences> decoded =
      decode_filter_preferences(encode_filter_preferences(p));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, p);
}

TEST_F(FilterPreferencesTest, RefusedWriteIsPermissionDenied) {
  // A file in place of the folder: the write fails for another reason than permission.
  std::ofstream(dir_ / "blocker") << "x";
  FileFilterPreferencesStore blocked(dir_ / "blocker" / "p.json");
  // Starts empty, so the assertion below also proves that the completion ran.
  std::optional<PlatformError> error;
  blocked.save(FilterPreferences{}, [&](std::optional<PlatformError> e) { error = e; });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, kFilterConfigurationInternalError);

  // A read-only folder refuses the write; as root the save runs in a child that gives up
  // root first, since root writes anywhere.
  fs::create_directories(dir_ / "ro");
  fs::permissions(dir_ / "ro", fs::perms::owner_read | fs::perms::owner_exec |
                                   fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
  // The child's new user needs execute permission on the outer folder to reach "ro". Without it
  // the save would be refused for the wrong folder.
  fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  // Giving up root cannot be undone, so it happens in a child and the test process keeps its
  // rights.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group goes first, because after setuid the process may no longer change it. Exit status
    // 100 marks a failure here.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(100);
    FileFilterPreferencesStore store(dir_ / "ro" / "p.json");
    int64_t code = -1;
    std::string domain;
    store.save(FilterPreferences{}, [&](std::optional<PlatformError> e) {
      // A save that succeeds leaves the domain empty, so the child then exits with 101 and cannot
      // be mistaken for a refusal.
      code = e ? e->code : 0;
      domain = e ? e->domain : "";
    });
    ::_exit(domain == kFilterErrorDomain ? static_cast<int>(code) : 101);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The exit status means something only if the child exited by itself and was not ended by a
  // signal.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), kFilterConfigurationPermissionDenied);
}

}  // namespace
}  // namespace velk::app::collection
