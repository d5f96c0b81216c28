#pragma once

// A scratch folder that stands for the root of a machine in tests: files are written under
// it by their absolute path on that machine.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace velk::inventory::testing {

class FixtureRoot {
 public:
  FixtureRoot() {
    char pattern[] = "/tmp/velk-inventory-XXXXXX";
    if (mkdtemp(pattern) != nullptr) path_ = pattern;
  }
  ~FixtureRoot() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  FixtureRoot(const FixtureRoot&) = delete;
  FixtureRoot& operator=(const FixtureRoot&) = delete;

  const std::string& path() const { return path_; }
  std::string at(const std::string& absolute) const { return path_ + absolute; }

  void write(const std::string& absolute, const std::string& text) const {
    const std::filesystem::path file = at(absolute);
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
  }
  void folder(const std::string& absolute) const {
    std::filesystem::create_directories(at(absolute));
  }

 private:
  std::string path_;
};

}  // namespace velk::inventory::testing
