#include "platform/identity/dpkg_records.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace velk::platform::identity {
namespace {

namespace fs = std::filesystem;

std::string md5_hex_of(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY);
  auto md5 = md5_of_fd(fd);
  close(fd);
  return md5 ? to_hex(*md5) : std::string();
}

TEST(Md5sumsLineTest, ParsesDpkgLinesAndRefusesOthers) {
  const std::string hex = "7987cf330ff5bb94015dfbb9eae5a99f";
  auto parsed = parse_md5sums_line(hex + "  bin/ls");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->path, "/bin/ls");
  EXPECT_EQ(to_hex(parsed->md5), hex);
  auto spaced = parse_md5sums_line(hex + "  usr/share/doc/a b.txt\r");
  ASSERT_TRUE(spaced);
  EXPECT_EQ(spaced->path, "/usr/share/doc/a b.txt");
  for (const std::string& bad : {std::string(), hex, hex + " bin/ls", hex + "  ",
                                 hex.substr(1) + "   bin/ls", "z" + hex.substr(1) + "  bin/ls"}) {
    EXPECT_FALSE(parse_md5sums_line(bad)) << bad;
  }
}

class DpkgRecordsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/velk-dpkg-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    info_ = dir_ + "/info";
    fs::create_directories(info_);
    program_ = dir_ + "/tool";
    std::ofstream(program_) << "#!/bin/sh\necho packaged\n";
  }
  void TearDown() override { fs::remove_all(dir_); }

  void write_records(const std::string& package, const std::string& lines) {
    std::ofstream(info_ + "/" + package + ".md5sums") << lines;
  }
  std::string relative(const std::string& path) { return path.substr(1); }

  std::string dir_, info_, program_;
};

TEST_F(DpkgRecordsTest, SortsFilesIntoTrustedInvalidAndUnsigned) {
  write_records("good:amd64", md5_hex_of(program_) + "  " + relative(program_) + "\n");
  DpkgRecords records(info_);
  EXPECT_EQ(records.verify(program_), (PackageFileVerdict{PackageFileStatus::kTrusted, "good"}));

  std::string other = dir_ + "/unlisted";
  std::ofstream(other) << "nobody owns me";
  EXPECT_EQ(records.verify(other).status, PackageFileStatus::kUnsigned);
  EXPECT_EQ(records.verify(dir_ + "/missing").status, PackageFileStatus::kUnsigned);
  EXPECT_EQ(records.verify(dir_).status, PackageFileStatus::kUnsigned);  // not a file

  // The package's file changed after installation: the case the check exists for.
  std::ofstream(program_, std::ios::app) << "echo injected\n";
  EXPECT_EQ(records.verify(program_), (PackageFileVerdict{PackageFileStatus::kInvalid, "good"}));
}

TEST_F(DpkgRecordsTest, CachesPerFileVersionAndRereadsChangedRecords) {
  write_records("pkg", md5_hex_of(program_) + "  " + relative(program_) + "\n");
  DpkgRecords records(info_);
  EXPECT_EQ(records.verify(program_).status, PackageFileStatus::kTrusted);
  EXPECT_EQ(records.verify(program_).status, PackageFileStatus::kTrusted);
  EXPECT_EQ(records.hash_count(), 1u);

  // Same size, new content and modification time: a new version, hashed again.
  std::ofstream(program_) << "#!/bin/sh\necho Packaged\n";
  struct timespec times[2] = {{0, UTIME_OMIT}, {1, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, program_.c_str(), times, 0), 0);
  EXPECT_EQ(records.verify(program_).status, PackageFileStatus::kInvalid);
  EXPECT_EQ(records.hash_count(), 2u);

  // A package upgrade rewrites the records; the folder's time changes with them.
  fs::remove(info_ + "/pkg.md5sums");
  write_records("pkg2", md5_hex_of(program_) + "  " + relative(program_) + "\n");
  struct timespec later[2] = {{0, UTIME_OMIT}, {2, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, info_.c_str(), later, 0), 0);
  EXPECT_EQ(records.verify(program_), (PackageFileVerdict{PackageFileStatus::kTrusted, "pkg2"}));
}

TEST_F(DpkgRecordsTest, MalformedAndOversizedRecordFilesAreSkipped) {
  write_records("bad", "not a record line\n\n" + std::string(40, 'x') + "\n");
  std::ofstream(info_ + "/huge.md5sums").close();
  fs::resize_file(info_ + "/huge.md5sums", kMaxMd5sumsFileBytes + 1);
  write_records("good", md5_hex_of(program_) + "  " + relative(program_) + "\n");
  DpkgRecords records(info_);
  EXPECT_EQ(records.verify(program_).status, PackageFileStatus::kTrusted);
}

TEST(DpkgSystemRecordsTest, UsrBinLsIsTrustedAndInvalidAgainstAChangedRecordCopy) {
  const std::string system_records = "/var/lib/dpkg/info/coreutils.md5sums";
  if (access(system_records.c_str(), R_OK) != 0 || access("/usr/bin/ls", R_OK) != 0) {
    GTEST_SKIP() << "no coreutils package records on this system";
  }
  DpkgRecords system("/var/lib/dpkg/info");
  EXPECT_EQ(system.verify("/usr/bin/ls"),
            (PackageFileVerdict{PackageFileStatus::kTrusted, "coreutils"}));

  // A copy of the records in which the digest of ls no longer matches the file.
  char pattern[] = "/tmp/velk-dpkg-copy-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  std::string dir = pattern;
  std::ifstream in(system_records);
  std::ofstream out(dir + "/coreutils.md5sums");
  std::string line;
  bool changed = false;
  while (std::getline(in, line)) {
    auto parsed = parse_md5sums_line(line);
    if (parsed && (parsed->path == "/bin/ls" || parsed->path == "/usr/bin/ls")) {
      line[0] = line[0] == '0' ? '1' : '0';
      changed = true;
    }
    out << line << "\n";
  }
  out.close();
  ASSERT_TRUE(changed);
  DpkgRecords copy(dir);
  EXPECT_EQ(copy.verify("/usr/bin/ls"),
            (PackageFileVerdict{PackageFileStatus::kInvalid, "coreutils"}));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace velk::platform::identity
