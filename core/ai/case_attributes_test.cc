/*
 * Checks the attribute functions against tables of literal inputs and expected texts, so a changed
 * range, bucket edge or spelling fails on the row that names it. Tables cover signing states,
 * paths, evidence texts, addresses and entropy; executables, tool labels and byte counts are
 * checked by direct calls. Rows often sit in pairs on both sides of a limit, so a new rule needs a
 * row on each side too. The tests share no state and can run in any order.
 */
#include "core/ai/case_attributes.h"

#include <gtest/gtest.h>

namespace velk::ai {
namespace {

using core::SignatureKind;
using core::SigningStatus;

// The status decides first and the kind matters just for trusted signatures: unsigned with a
// developer ID kind still reads "unsigned", and an invalid Apple platform signature reads
// "invalid".
TEST(CaseAttributesTest, SigningStatusTable) {
  struct Row {
    SigningStatus status;
    SignatureKind kind;
    const char* expected;
  };
  const Row rows[] = {
      {SigningStatus::kUnknown, SignatureKind::kApplePlatform, "unknown"},
      {SigningStatus::kTrusted, SignatureKind::kUnknown, "valid"},
      {SigningStatus::kTrusted, SignatureKind::kAdHoc, "adhoc"},
      {SigningStatus::kTrusted, SignatureKind::kApplePlatform, "apple_platform"},
      {SigningStatus::kTrusted, SignatureKind::kDeveloperId, "developer_id"},
      {SigningStatus::kTrusted, SignatureKind::kAppStore, "app_store"},
      {SigningStatus::kTrusted, SignatureKind::kWindowsAuthenticode, "valid"},
      {SigningStatus::kUnsigned, SignatureKind::kDeveloperId, "unsigned"},
      {SigningStatus::kInvalid, SignatureKind::kApplePlatform, "invalid"},
  };
  for (const Row& row : rows) {
    // The row's pointer is compared with a string_view, so the characters are compared and not the
    // addresses.
    EXPECT_EQ(case_signing_status(row.status, row.kind), row.expected)
        << static_cast<int>(row.status) << "/" << static_cast<int>(row.kind);
  }
}

// The rows fix several edges. A dot directory hides everything below it ("/opt/.a/id_ed25519"),
// while "." and ".." parts do not count as hidden. The bare "/Users" is not yet user-writable, and
// extensions are matched by case, so "A.PY" reads "unknown" where "a.py" reads "py".
TEST(CaseAttributesTest, PathAttributes) {
  struct Row {
    const char* path;
    const char* path_class;
    bool hidden;
    bool sensitive;
    const char* extension;
  };
  const Row rows[] = {
      {"/Users/ann/.ssh/id_rsa", "user_writable", true, true, "unknown"},
      {"/tmp/x.tar.gz", "temp", false, false, "unknown"},
      {"/tmp/run.sh", "temp", false, false, "sh"},
      {"/tmp/A.PY", "temp", false, false, "unknown"},
      {"/private/tmp/a.py", "temp", false, false, "py"},
      {"/var/folders/x/y.js", "temp", false, false, "js"},
      {"/System/Library/x.plist", "system", false, false, "plist"},
      {"/usr/bin/curl", "system", false, false, "unknown"},
      {"/bin/sh", "system", false, false, "unknown"},
      {"/sbin/launchd", "system", false, false, "unknown"},
      {"/home/ann/.env", "user_writable", true, true, "unknown"},
      {"/Applications/Foo.app", "user_writable", false, false, "app"},
      {"/opt/x/../credentials", "unknown", false, true, "unknown"},
      {"/opt/./a.pdf", "unknown", false, false, "pdf"},
      {"/opt/.a/id_ed25519", "unknown", true, true, "unknown"},
      {"/Users", "unknown", false, false, "unknown"},
      {"relative/x.json", "unknown", false, false, "json"},
      {"/tmp/notes.", "temp", false, false, "unknown"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    const Attributes a = case_path_attributes(row.path);
    // The exact size proves that no signing or flag attribute appears when no evidence text is
    // passed; the lookups below would not notice an extra one.
    EXPECT_EQ(a.size(), 4u);
    EXPECT_EQ(a.at("path_class"), Attribute::of_text(row.path_class));
    EXPECT_EQ(a.at("hidden"), Attribute::of_bool(row.hidden));
    EXPECT_EQ(a.at("sensitive_file"), Attribute::of_bool(row.sensitive));
    EXPECT_EQ(a.at("extension"), Attribute::of_text(row.extension));
  }
}

// What follows the colon is dropped, so "trusted:developer_id" reads the plain "valid" and not
// "developer_id". An empty text still yields "unknown", whereas an absent one yields no attribute
// at all.
TEST(CaseAttributesTest, EvidenceTextsGiveSigningStatusAndFlags) {
  struct Row {
    std::optional<std::string_view> signature;
    const char* expected;  // null: no attribute
  };
  const Row rows[] = {
      {"trusted:developer_id", "valid"},
      {"platform", "valid"},
      {"ad_hoc:x", "valid"},
      {"unsigned", "unsigned"},
      {"invalid:bad", "invalid"},
      {"", "unknown"},
      {"Trusted", "unknown"},
      {std::nullopt, nullptr},
  };
  for (const Row& row : rows) {
    const Attributes a = case_path_attributes("/tmp/x", row.signature);
    if (row.expected == nullptr) {
      EXPECT_FALSE(a.contains("signing_status"));
    } else {
      EXPECT_EQ(a.at("signing_status"), Attribute::of_text(row.expected)) << *row.signature;
    }
  }
  Attributes flags = case_path_attributes("/tmp/x", std::nullopt, "true", "false");
  EXPECT_EQ(flags.at("quarantined"), Attribute::of_bool(true));
  EXPECT_EQ(flags.at("setuid"), Attribute::of_bool(false));
  // Other spellings of a flag leave the attribute out instead of reading as false, which keeps
  // "not known" apart from "not set".
  flags = case_path_attributes("/tmp/x", std::nullopt, "TRUE", "1");
  EXPECT_FALSE(flags.contains("quarantined"));
  EXPECT_FALSE(flags.contains("setuid"));
}

TEST(CaseAttributesTest, ExecutableAttributes) {
  core::ExecutableFacts facts;
  facts.path = "/Applications/Tool.app/Contents/MacOS/Tool";
  // With a path alone, the unset signature and flags add nothing to the four path attributes.
  EXPECT_EQ(case_executable_attributes(facts).size(), 4u);
  // The optional must hold a signature before its fields are written through the arrow below.
  facts.signature = core::CodeSignature{};
  facts.signature->status = SigningStatus::kTrusted;
  facts.signature->signature_kind = SignatureKind::kDeveloperId;
  facts.quarantined = true;
  facts.set_user_id = false;
  const Attributes a = case_executable_attributes(facts);
  EXPECT_EQ(a.at("signing_status"), Attribute::of_text("developer_id"));
  EXPECT_EQ(a.at("quarantined"), Attribute::of_bool(true));
  EXPECT_EQ(a.at("setuid"), Attribute::of_bool(false));
  EXPECT_EQ(a.at("path_class"), Attribute::of_text("user_writable"));
}

TEST(CaseAttributesTest, AddressClasses) {
  struct Row {
    const char* address;
    const char* expected;
  };
  const Row rows[] = {
      {"10.1.2.3", "private"},
      {"172.16.0.1", "private"},
      {"172.31.255.255", "private"},
      {"172.32.0.1", "public"},
      {"192.168.1.1", "private"},
      {"127.0.0.1", "loopback"},
      {"127.255.0.1", "loopback"},
      {"169.254.3.4", "link_local"},
      {"0.1.2.3", "unknown"},
      {"100.64.1.1", "unknown"},
      {"100.128.0.1", "public"},
      {"192.0.0.9", "unknown"},
      {"192.0.2.5", "unknown"},
      {"192.88.99.1", "unknown"},
      {"198.18.0.1", "unknown"},
      {"198.19.0.1", "unknown"},
      {"198.20.0.1", "public"},
      {"198.51.100.7", "unknown"},
      {"203.0.113.9", "unknown"},
      {"224.0.0.1", "unknown"},
      {"239.1.1.1", "unknown"},
      {"240.0.0.1", "unknown"},
      {"255.255.255.255", "unknown"},
      {"8.8.8.8", "public"},
      {"::ffff:10.0.0.1", "private"},
      {"::ffff:8.8.8.8", "public"},
      {"fc00::1", "private"},
      {"fdff::1", "private"},
      {"::1", "loopback"},
      {"fe80::1", "link_local"},
      {"febf::1", "link_local"},
      {"fec0::1", "unknown"},
      {"2001::1", "unknown"},
      {"2001:1ff::1", "unknown"},
      {"2001:200::1", "public"},
      {"2001:db8::1", "unknown"},
      {"2002::1", "unknown"},
      {"3fff::1", "unknown"},
      {"3fff:1000::1", "public"},
      {"2606:4700::1111", "public"},
      {"::", "unknown"},
      {"::102:304", "unknown"},
      {"ff02::1", "unknown"},
      {"4000::1", "unknown"},
  };
  for (const Row& row : rows) {
    const std::optional<IpAddress> address = parse_ip_literal(row.address);
    // Stops the test here, because the next line dereferences the optional.
    ASSERT_TRUE(address.has_value()) << row.address;
    EXPECT_EQ(case_address_class(*address), row.expected) << row.address;
  }
}

// Signature kind and path must both fit: zsh under /usr/local/bin gets no label, nor does /bin/zsh
// with a developer ID signature.
TEST(CaseAttributesTest, PlatformToolLabel) {
  const MaskTerms none;
  // The team identifier is left unset in these calls, so a masked result comes from the path, the
  // name or the bundle identifier.
  const auto label = [&](SignatureKind kind, std::string_view path, const MaskTerms& terms,
                         std::optional<std::string_view> bundle = std::nullopt) {
    return case_platform_tool_label(kind, path, bundle, std::nullopt, terms);
  };
  EXPECT_EQ(label(SignatureKind::kApplePlatform, "/bin/zsh", none), "zsh");
  EXPECT_EQ(label(SignatureKind::kApplePlatform, "/usr/bin/python3", none), "python3");
  EXPECT_EQ(label(SignatureKind::kApplePlatform, "/usr/local/bin/zsh", none), std::nullopt);
  EXPECT_EQ(label(SignatureKind::kDeveloperId, "/bin/zsh", none), std::nullopt);
  EXPECT_EQ(label(SignatureKind::kApplePlatform, "/bin/zsh", MaskTerms{"zsh"}), std::nullopt);
  // The term "/bin" occurs in the path but not in the name "zsh", so this row shows that the path
  // is matched by itself; the next row does the same for the bundle identifier.
  EXPECT_EQ(label(SignatureKind::kApplePlatform, "/bin/zsh", MaskTerms{"/bin"}), std::nullopt);
  EXPECT_EQ(label(SignatureKind::kApplePlatform, "/bin/zsh", MaskTerms{"apple"}, "com.apple.zsh"),
            std::nullopt);
}

// With n different bytes used once each, the entropy is log2(n). So "abcd" gives exactly 2.0 and
// is already "medium", eleven letters give about 3.46 and stay "medium", and sixteen give 4.0,
// "high". "aab" gives about 0.92.
TEST(CaseAttributesTest, EntropyBuckets) {
  struct Row {
    std::string label;
    const char* bucket;
  };
  const Row rows[] = {
      {"", "low"},
      {"aaaa", "low"},
      {"aab", "low"},
      {"abcd", "medium"},
      {"a1b2c3d4", "medium"},
      {"abcdefghijk", "medium"},
      {"abcdefghijklmnop", "high"},
  };
  for (const Row& row : rows) EXPECT_EQ(label_entropy_bucket(row.label), row.bucket) << row.label;
}

// The result is rounded down: 1023 lies between 2^9 and 2^10 and gives 9, and 5,000,000 lies
// between 2^22 (4,194,304) and 2^23 and gives 22. Zero has no logarithm, so it has no bucket.
TEST(CaseAttributesTest, BytesBucket) {
  EXPECT_EQ(bytes_bucket(0), std::nullopt);
  EXPECT_EQ(bytes_bucket(1), 0);
  EXPECT_EQ(bytes_bucket(1023), 9);
  EXPECT_EQ(bytes_bucket(1024), 10);
  EXPECT_EQ(bytes_bucket(5'000'000), 22);
  EXPECT_EQ(bytes_bucket(UINT64_MAX), 63);
}

}  // namespace
}  // namespace velk::ai
