/*
 * Feeds sample tool output to each parser and compares the whole result. The tables mix ordinary
 * output with near misses: wrong case, a missing dot, extra lines, failing exit statuses and
 * values at the edge of their type. What they protect above all is the line between a definite
 * answer and an unknown one. Every row carries its own input, so rows can be added or reordered
 * freely.
 */
#include "platform/parsers/tool_output.h"

#include <gtest/gtest.h>

namespace velk::platform {
namespace {

using State = HostControlState;

struct StateCase {
  const char* name;
  const char* output;
  int32_t status;
  State state;
};

TEST(GatekeeperStateTest, Table) {
  // The exit status matters for one phrase only: "enabled" with status 1 is unknown, while
  // "disabled" holds with 0 and with 1. Two lines are unknown even when they repeat the same
  // phrase.
  const StateCase cases[] = {
      {"enabled", "assessments enabled\n", 0, State::kEnabled},
      {"enabled with failing status", "assessments enabled\n", 1, State::kUnknown},
      {"disabled exits 1", "assessments disabled\n", 1, State::kDisabled},
      {"disabled exits 0", "assessments disabled", 0, State::kDisabled},
      {"padded line", "  assessments enabled \r\n\r\n", 0, State::kEnabled},
      {"two lines", "assessments enabled\nassessments enabled\n", 0, State::kUnknown},
      {"two lines disabled", "assessments disabled\nnote\n", 1, State::kUnknown},
      {"other text", "spctl: command not found", 127, State::kUnknown},
      {"case differs", "Assessments enabled", 0, State::kUnknown},
      {"empty", "", 0, State::kUnknown},
  };
  // Each row is a non-fatal check that prints its name, so one failure does not hide the rows
  // after it.
  for (const auto& c : cases) {
    EXPECT_EQ(gatekeeper_state(c.output, c.status), c.state) << c.name;
  }
}

TEST(FileVaultStateTest, Table) {
  // A second line makes the answer unknown even when the first says "On". The wording must match
  // to the final dot.
  const StateCase cases[] = {
      {"on", "FileVault is On.\n", 0, State::kEnabled},
      {"off", "FileVault is Off.\n", 0, State::kDisabled},
      {"on, then a second line", "FileVault is On.\nDeferred enablement appears to be active.\n", 0,
       State::kUnknown},
      {"non-zero status", "FileVault is On.\n", 1, State::kUnknown},
      {"missing dot", "FileVault is On", 0, State::kUnknown},
      {"encryption in progress", "Encryption in progress: Percent completed = 42.0", 0,
       State::kUnknown},
      {"empty", "", 0, State::kUnknown},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(file_vault_state(c.output, c.status), c.state) << c.name;
  }
}

TEST(MdmEnrollmentTest, Table) {
  struct Case {
    const char* name;
    const char* output;
    int32_t status;
    // Three outcomes: true, false and nullopt for an answer that could not be read.
    std::optional<bool> enrolled;
  };
  // "Yesterday" guards the space required after "Yes". The empty value shows that a label without
  // an answer is unknown, not "No".
  const Case cases[] = {
      {"yes with remark", "Enrolled via DEP: Yes\nMDM enrollment: Yes (User Approved)\n", 0, true},
      {"yes", "MDM enrollment: Yes\n", 0, true},
      {"no", "Enrolled via DEP: No\nMDM enrollment: No\n", 0, false},
      {"missing line", "Enrolled via DEP: No\n", 0, std::nullopt},
      {"non-zero status", "MDM enrollment: Yes\n", 1, std::nullopt},
      {"yes glued to text", "MDM enrollment: Yesterday\n", 0, std::nullopt},
      {"lower case", "MDM enrollment: yes\n", 0, std::nullopt},
      {"empty value", "MDM enrollment:\n", 0, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mdm_enrollment(c.output, c.status), c.enrolled) << c.name;
  }
}

using Rows = std::vector<NettopProcessCounters>;

TEST(NettopCountersTest, Table) {
  struct Case {
    const char* name;
    const char* output;
    // nullopt means no usable header was found, while an empty list means the header was fine but
    // no row survived.
    std::optional<Rows> rows;
  };
  // Expected rows list process id, received, sent. In the "bytes_out before bytes_in" case the row
  // "x.3,7,8" therefore becomes {3, 8, 7}: columns are found by heading, not by position.
  // "short.1,5" has two fields against the header's four and is skipped. Ids stop at 4294967295
  // and byte counts at 18446744073709551615; one more in either drops just that row.
  const Case cases[] = {
      {"plain table", ",bytes_in,bytes_out,\nlaunchd.1,0,0,\nmDNSResponder.342,123456,7890,\n",
       Rows{{1, 0, 0}, {342, 123456, 7890}}},
      {"header after other lines", "nettop: starting\n\n,bytes_in,bytes_out,\nsshd.77,10,20,\n",
       Rows{{77, 10, 20}}},
      {"name with commas keeps its byte columns",
       ",bytes_in,bytes_out,\nHelper, Renderer, GPU.812,5,6,\nnext.9,1,2,\n",
       Rows{{812, 5, 6}, {9, 1, 2}}},
      {"time column before the name", "time,,bytes_in,bytes_out,\n12:00:00.1,curl.501,300,400,\n",
       Rows{{501, 300, 400}}},
      {"bytes_out before bytes_in", ",bytes_out,bytes_in\nx.3,7,8\n", Rows{{3, 8, 7}}},
      {"bad rows skipped, later rows kept",
       ",bytes_in,bytes_out,\nempty.1,,5,\nword.2,abc,5,\nnodot,1,2,\nnopid.,1,2,\n"
       "negative.3,-1,2,\nkept.4,1,2,\n",
       Rows{{4, 1, 2}}},
      {"short row skipped", ",bytes_in,bytes_out,\nshort.1,5\nok.2,3,4,\n", Rows{{2, 3, 4}}},
      {"pid over 32 bits", ",bytes_in,bytes_out,\nbig.4294967296,1,1,\nmax.4294967295,1,1,\n",
       Rows{{4294967295u, 1, 1}}},
      {"bytes at the 64-bit limit",
       ",bytes_in,bytes_out,\na.1,18446744073709551615,+0,\nb.2,18446744073709551616,0,\n",
       Rows{{1, 18446744073709551615ull, 0}}},
      {"pid after the last dot", ",bytes_in,bytes_out,\ncom.apple.WebKit.66,1,2,\n",
       Rows{{66, 1, 2}}},
      {"untrimmed field refused", ",bytes_in,bytes_out,\na.1, 5,6,\n", Rows{}},
      {"header only", ",bytes_in,bytes_out,\n", Rows{}},
      {"no header", "launchd.1,0,0,\n", std::nullopt},
      {"header without empty field", "name,bytes_in,bytes_out\na.1,2,3\n", std::nullopt},
      {"name column after a byte column", "bytes_in,,bytes_out\n1,a.1,2\n", std::nullopt},
      {"empty output", "", std::nullopt},
      {"header name matched exactly", ",Bytes_in,bytes_out,\n", std::nullopt},
  };
  // Compares complete lists, so a lost, extra or reordered row fails as well as a wrong number.
  for (const auto& c : cases) {
    EXPECT_EQ(nettop_counters(c.output), c.rows) << c.name;
  }
}

TEST(NormalizedIpAddressTest, Table) {
  struct Case {
    const char* text;
    std::optional<std::string> address;
  };
  const Case cases[] = {
      {" 192.168.1.1 ", "192.168.1.1"},
      {"\t10.0.0.1\xC2\xA0", "10.0.0.1"},
      {"fe80::1%en0", "fe80::1"},
      {"FE80::AbCd%en0", "FE80::AbCd"},
      {"2001:db8::53", "2001:db8::53"},
      {"router.local", std::nullopt},
      {"", std::nullopt},
      {"%en0", std::nullopt},
      {"%10.0.0.1", "10.0.0.1"},
      {"10.0.0.1%", "10.0.0.1"},
      {"10.0.0.256", std::nullopt},
      {"10.0.0.1 %en0", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalized_ip_address(c.text), c.address) << c.text;
  }
  // The length of 10 takes in the NUL and the "x" behind it. Read as a C string this would be a
  // valid address, so it checks that the NUL is refused.
  EXPECT_EQ(normalized_ip_address(std::string("10.0.0.1\0x", 10)), std::nullopt);
}

}  // namespace
}  // namespace velk::platform
