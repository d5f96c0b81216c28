/*
 * Tests the manifest reader, writer and file loader. The parser tests build JSON text from small
 * helpers that supply a valid entry or pieces of one, then check the parsed fields or the refusal.
 * A round trip compares records before and after serialization. The loader tests use a real file
 * in a temporary folder and vary its mode and owner, since those checks depend on the file system.
 */
#include "platform/identity/code_signature_manifest.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace velk::platform::identity {
namespace {

// Sixty-four hexadecimal digits, the full text length of a SHA-256. They are lower case so that
// the parsed digest can be compared with to_hex output directly.
const std::string kDigest(64, 'a');

// The fields go in verbatim between the braces, so a test can leave out or damage any of them.
std::string one_program(const std::string& fields) {
  return R"({"format": 1, "programs": [{)" + fields + "}]}";
}

// The entitlements are deliberately out of order and have mixed value types, which lets the parse
// test observe both the sorting and that values are ignored.
std::string good_fields() {
  return R"("file": "velk", "identifier": "org.velk", "team_identifier": "ABCDE12345",
            "kind": "developer_id", "flags": 0, "entitlements": {"b": true, "a": 1},
            "sha256": ")" +
         kDigest + "\"";
}

TEST(ManifestTest, ParsesAWellFormedRecord) {
  std::string error;
  auto manifest = parse_manifest(one_program(good_fields()), &error);
  // An assertion, not an expectation, because the lines below dereference the manifest.
  ASSERT_TRUE(manifest) << error;
  ASSERT_EQ(manifest->programs.size(), 1u);
  const ManifestRecord& record = manifest->programs[0];
  EXPECT_EQ(record.file, "velk");
  EXPECT_EQ(record.identifier, "org.velk");
  EXPECT_EQ(record.team_identifier, "ABCDE12345");
  EXPECT_EQ(record.kind, SigningKind::kDeveloperId);
  EXPECT_EQ(record.entitlements, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(to_hex(record.sha256), kDigest);
}

TEST(ManifestTest, RefusesMalformedInput) {
  const std::string digest = "\"sha256\": \"" + kDigest + "\"";
  // Has every required field but the digest, and no trailing comma; cases append what they need.
  // It is also the "missing digest" case as it stands.
  const std::string base = R"("file": "velk", "identifier": "org.velk", "kind": "developer_id")";
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"not json", "{"},
      {"array root", "[]"},
      {"wrong format", R"({"format": 2, "programs": []})"},
      {"format as text", R"({"format": "1", "programs": []})"},
      {"no programs", R"({"format": 1})"},
      {"programs not a list", R"({"format": 1, "programs": {}})"},
      {"entry not an object", R"({"format": 1, "programs": [1]})"},
      {"missing digest", one_program(base)},
      {"short digest", one_program(base + R"(, "sha256": "abcd")")},
      {"non-hex digest", one_program(base + ", \"sha256\": \"" + std::string(64, 'g') + "\"")},
      {"unknown kind",
       one_program(R"("file": "velk", "identifier": "org.velk", "kind": "apple", )" + digest)},
      {"file with slash",
       one_program(R"("file": "bin/velk", "identifier": "org.velk", "kind": "ad_hoc", )" + digest)},
      {"file dot-dot",
       one_program(R"("file": "..", "identifier": "org.velk", "kind": "ad_hoc", )" + digest)},
      {"identifier with quote",
       one_program(R"("file": "velk", "identifier": "org\"velk", "kind": "ad_hoc", )" + digest)},
      {"lower-case team", one_program(base + R"(, "team_identifier": "abc", )" + digest)},
      {"negative flags", one_program(base + R"(, "flags": -1, )" + digest)},
      {"flags over 32 bits", one_program(base + R"(, "flags": 4294967296, )" + digest)},
      {"entitlements list", one_program(base + R"(, "entitlements": ["a"], )" + digest)},
      {"unknown field", one_program(base + R"(, "path": "/x", )" + digest)},
      {"listed twice", R"({"format": 1, "programs": [{)" + base + ", " + digest + "}, {" + base +
                           ", " + digest + "}]}"},
      {"over 1 MiB", std::string(kMaxManifestBytes + 1, ' ')},
  };
  // A fresh error string for each case means a non-empty one was set by that case. Expectations
  // let the remaining cases run after a failure, and the case name tells which one failed.
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(parse_manifest(c.text, &error)) << c.name;
    EXPECT_FALSE(error.empty()) << c.name;
  }
}

TEST(ManifestTest, SerializedFormReadsBackEqual) {
  Manifest manifest;
  ManifestRecord helper{"velk-inventory-helper",
                        "org.velk.inventory-helper",
                        "ABCDE12345",
                        SigningKind::kAppStore,
                        0x10000,
                        {"x.one", "y.two"},
                        {}};
  helper.sha256.fill(0x5A);
  ManifestRecord app{"velk", "org.velk", "", SigningKind::kAdHoc, kCodeFlagAdHoc, {}, {}};
  // Added in reverse order on purpose: "velk" is a prefix of "velk-inventory-helper" and sorts
  // before it, so upsert has to insert at the front. The second record also has no team, which
  // covers the omitted field.
  manifest.upsert(helper);
  manifest.upsert(app);
  std::string error;
  auto back = parse_manifest(serialize_manifest(manifest), &error);
  ASSERT_TRUE(back) << error;
  // The defaulted comparison covers every field of each record, and comparing vectors covers their
  // order too.
  EXPECT_EQ(back->programs, manifest.programs);
  EXPECT_EQ(back->programs[0].file, "velk");  // kept in file-name order
}

class ManifestFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array.
    char pattern[] = "/tmp/velk-manifest-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    path_ = dir_ + "/code-signatures.json";
    // The temporary stream is closed at the end of this statement, so the content is on file
    // before anything loads it.
    std::ofstream(path_) << one_program(good_fields());
    // Sets the mode explicitly because the process umask would otherwise decide it: a umask of
    // 0002 gives 0664, which the loader refuses.
    ASSERT_EQ(chmod(path_.c_str(), 0644), 0);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string dir_, path_;
};

TEST_F(ManifestFileTest, LoadsAFileOnlyItsOwnerCanWrite) {
  std::string error;
  EXPECT_TRUE(load_manifest(path_, &error)) << error;
}

TEST_F(ManifestFileTest, RefusesAFileOthersCouldHaveWritten) {
  std::string error;
  // 0664 adds group write and 0646 adds write for others, so each of the two bits is tested alone.
  ASSERT_EQ(chmod(path_.c_str(), 0664), 0);
  EXPECT_FALSE(load_manifest(path_, &error));
  ASSERT_EQ(chmod(path_.c_str(), 0646), 0);
  EXPECT_FALSE(load_manifest(path_, &error));
  // Back to an accepted mode, so that the ownership check further down is not mixed with a mode
  // problem.
  ASSERT_EQ(chmod(path_.c_str(), 0644), 0);
  EXPECT_FALSE(load_manifest(dir_, &error));  // a folder
  EXPECT_FALSE(load_manifest(dir_ + "/missing.json", &error));
  // Giving a file to another user normally needs root, so this part runs only then. The error text
  // is checked to show that ownership caused the refusal.
  if (geteuid() == 0) {
    ASSERT_EQ(chown(path_.c_str(), 4242, 4242), 0);
    EXPECT_FALSE(load_manifest(path_, &error));
    EXPECT_NE(error.find("another user"), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace velk::platform::identity
