// Property: every record the writer produces reads back equal, and writing it again gives
// the same bytes. The records come from a seeded generator that reaches the extremes of
// every member: escaped and multi-byte texts, absent optionals, the ends of each integer
// range, every enumeration case, both address families and confidences across [0, 1].

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <random>
#include <string>
#include <variant>

#include "core/records/decision_records.h"
#include "core/records/file_activity_record.h"
#include "core/records/finding_record.h"
#include "core/records/flow_record.h"
#include "core/records/host_state_record.h"
#include "core/records/record_test_util.h"

namespace velk::core {
namespace {

// A seeded source of random records for the tests below. Small draws (text, integer, pick, maybe,
// list) are combined into whole records, and all of them advance one shared engine, so a record
// depends on the seed and on each draw made before it. Adding, removing or reordering a draw
// therefore changes the later records from the same seed. Values are chosen for their reach, not
// their sense: a record's members need not agree with each other.
class RecordGenerator {
 public:
  explicit RecordGenerator(uint64_t seed) : random_(seed) {}

  bool coin() { return below(2) == 0; }
  // Gives a number from 0 to bound - 1. The bound must be at least 1, because 0 - 1 wraps round to
  // the largest size_t and the range would then be unlimited.
  size_t below(size_t bound) {
    return std::uniform_int_distribution<size_t>(0, bound - 1)(random_);
  }

  std::string text() {
    // Each piece is a complete UTF-8 sequence, so joining them in any order still gives valid
    // UTF-8. The set mixes characters JSON must escape, control bytes, characters of two, three
    // and four bytes, and pieces that look like JSON syntax and must come back as plain text.
    static constexpr const char* kPieces[] = {"a",
                                              "Z",
                                              "0",
                                              " ",
                                              "-",
                                              "_",
                                              ".",
                                              "|",
                                              ":",
                                              "/",
                                              "\"",
                                              "\\",
                                              "\t",
                                              "\n",
                                              "\r",
                                              "\b",
                                              "\f",
                                              "\x01",
                                              "\x1f",
                                              "\x7f",
                                              "\xc3\xbc" /* ü */,
                                              "\xe6\x97\xa5" /* 日 */,
                                              "\xf0\x9f\x98\x80" /* 😀 */,
                                              "team_signed:",
                                              "null",
                                              "{}",
                                              "[]",
                                              ","};
    std::string out;
    // The count is drawn once, when the loop starts: 0 to 8 pieces, so about one text in nine is
    // empty.
    for (size_t n = below(9); n > 0; --n) out += kPieces[below(std::size(kPieces))];
    return out;
  }

  template <class T>
  T integer() {
    // Draws 3 and 4 both reach the default, so two in five values are random and the rest are the
    // ends of the range or zero. For an unsigned T the minimum is zero as well.
    switch (below(5)) {
      case 0:
        return std::numeric_limits<T>::min();
      case 1:
        return std::numeric_limits<T>::max();
      case 2:
        return T{0};
      default:
        // The cast keeps the low bits of the 64-bit draw: for uint16_t, 0x12345 becomes 0x2345.
        return static_cast<T>(random_());
    }
  }

  template <records::SpelledEnum E>
  E pick() {
    // Treats the number of spellings as the number of cases. Every case is reached only while the
    // enumerators count up from zero without gaps.
    return static_cast<E>(below(records::spellings<E>().size()));
  }

  // Takes a function instead of a value, so that an absent member draws nothing beyond its coin.
  // With coin() as the function the result has three states: absent, false and true.
  template <class F>
  auto maybe(F make) -> std::optional<decltype(make())> {
    if (coin()) return std::nullopt;
    return make();
  }

  template <class F>
  auto list(size_t most, F make) -> std::vector<decltype(make())> {
    std::vector<decltype(make())> out;
    // `most` is included: list(3, ...) draws below(4) and gives 0 to 3 elements. Elements may
    // repeat.
    for (size_t n = below(most + 1); n > 0; --n) out.push_back(make());
    return out;
  }

  Uuid uuid() {
    Uuid id;
    // All 16 bytes are random, with no version or variant bits set, so the records also carry
    // identifiers that no standard UUID generator would give.
    for (auto& byte : id.bytes) byte = static_cast<uint8_t>(random_());
    return id;
  }

  IpAddress ip() {
    // One address in four is IPv4, one in four is IPv4-mapped, and the remaining half are general
    // IPv6.
    switch (below(4)) {
      case 0:
        return IpAddress::v4(static_cast<uint8_t>(random_()), static_cast<uint8_t>(random_()),
                             static_cast<uint8_t>(random_()), static_cast<uint8_t>(random_()));
      case 1: {  // IPv4-mapped
        std::array<uint8_t, 16> bytes{};
        // Ten zero bytes, two 0xff bytes and four random ones are the layout of ::ffff:a.b.c.d. It
        // is built through v6(), so the text form must read back equal to what v6() gives, not to
        // the plain IPv4 address.
        bytes[10] = bytes[11] = 0xff;
        for (int i = 12; i < 16; ++i) bytes[i] = static_cast<uint8_t>(random_());
        return IpAddress::v6(bytes);
      }
      default: {  // groups that are often zero, so compression varies
        std::array<uint8_t, 16> bytes{};
        for (int group = 0; group < 8; ++group) {
          // A skipped group keeps the zeros the array was initialised with. Runs of zero groups of
          // different lengths and places arise this way, including several in one address.
          if (coin()) continue;
          bytes[2 * group] = static_cast<uint8_t>(random_());
          bytes[2 * group + 1] = static_cast<uint8_t>(random_());
        }
        return IpAddress::v6(bytes);
      }
    }
  }

  // Any 32-bit float from 0 to 1, by its bits, so shortest forms of every length occur.
  float confidence() {
    // The exact ends would hardly ever come up among about a billion bit patterns, so one draw in
    // eight is set aside for them.
    if (below(8) == 0) return coin() ? 0.0f : 1.0f;
    // For floats that are not negative, the order of the bit patterns is the order of the values,
    // and 0x3F800000 is 1.0f. The + 1 lets that last pattern be drawn, since below() leaves out
    // its bound. Patterns are equally likely, not values: half of them lie below 1.5 * 2^-64, so
    // very small numbers are common.
    return std::bit_cast<float>(static_cast<uint32_t>(below(0x3F800000u + 1)));
  }

  // The values in a braced list are evaluated from left to right, so the draws happen in the order
  // written. They are matched to members by position, and neighbours of the same type can be
  // swapped without a compile error.
  ApplicationIdentity application() {
    return {text(),
            maybe([&] { return text(); }),
            maybe([&] { return text(); }),
            maybe([&] { return integer<uint32_t>(); }),
            maybe([&] { return text(); }),
            maybe([&] { return text(); }),
            pick<SigningStatus>(),
            pick<SignatureKind>(),
            maybe([&] { return text(); }),
            maybe([&] { return text(); }),
            maybe([&] { return text(); }),
            maybe([&] { return text(); }),
            maybe([&] { return text(); }),
            maybe([&] { return text(); }),
            maybe([&] { return text(); })};
  }

  NetworkFlow flow() {
    NetworkFlow flow;
    flow.id = uuid();
    // Both times come from the whole int64_t range, so they may be negative and the last may lie
    // before the first. Reading must not depend on their order.
    flow.first_seen_unix_ms = integer<int64_t>();
    flow.last_seen_unix_ms = integer<int64_t>();
    flow.application = maybe([&] { return application(); });
    flow.destination = {maybe([&] { return text(); }), ip(), integer<uint16_t>(),
                        maybe([&] { return text(); }), maybe([&] { return integer<uint64_t>(); })};
    flow.transport_protocol = pick<TransportProtocol>();
    flow.direction = pick<FlowDirection>();
    flow.bytes_sent = integer<uint64_t>();
    flow.bytes_received = integer<uint64_t>();
    flow.state = pick<FlowState>();
    flow.establishment_unconfirmed = coin();
    flow.platform = pick<Platform>();
    flow.collector_version = text();
    // Writes an entry for each index below kCapabilityCount, so each of these capabilities is
    // present with either true or false. The cast relies on the enumerators being numbered from
    // zero.
    for (size_t i = 0; i < kCapabilityCount; ++i)
      flow.capabilities[static_cast<Capability>(i)] = coin();
    flow.application_quality = pick<EvidenceQuality>();
    flow.hostname_quality = pick<EvidenceQuality>();
    flow.bytes_sent_changed_unix_ms = maybe([&] { return integer<int64_t>(); });
    flow.bytes_sent_increased_after_unix_ms = maybe([&] { return integer<int64_t>(); });
    return flow;
  }

  FileActivityRecord file_activity() {
    return {uuid(),
            integer<int64_t>(),
            text(),
            maybe([&] { return integer<uint32_t>(); }),
            pick<FileEventKind>(),
            text(),
            maybe([&] { return text(); }),
            maybe([&] { return integer<uint64_t>(); }),
            pick<EvidenceQuality>(),
            text(),
            maybe([&] { return text(); }),
            maybe([&] { return text(); }),
            coin(),
            coin()};
  }

  // Each of the three lists is drawn separately, so their lengths may differ and any of them may
  // be empty.
  FileFlowCorrelation correlation() {
    return {uuid(),
            list(3, [&] { return uuid(); }),
            list(3, [&] { return pick<FileEventKind>(); }),
            list(3, [&] { return text(); }),
            maybe([&] { return text(); }),
            pick<EvidenceQuality>(),
            confidence(),
            text(),
            maybe([&] { return integer<int64_t>(); })};
  }

  TrustSubject subject() { return {text(), text()}; }

  SecurityFinding finding() {
    return {text(),
            text(),
            pick<Severity>(),
            text(),
            text(),
            text(),
            maybe([&] { return text(); }),
            list(3, [&] { return uuid(); }),
            integer<uint64_t>(),
            list(3,
                 [&] {
                   // The type is named here because list() takes its element type from what the
                   // function returns, and a bare braced list has no type to deduce.
                   return FindingEvidence{text(), text(), pick<EvidenceQuality>(), text()};
                 }),
            confidence(),
            integer<int64_t>(),
            maybe([&] { return text(); }),
            maybe([&] { return subject(); })};
  }

  RuleSettings rule_settings() {
    RuleSettings settings;
    for (size_t n = below(4); n > 0; --n) {
      // A key drawn twice, such as the empty text, overwrites its earlier entry, so the map may
      // hold fewer rules than the loop made.
      settings.rules[text()] = {coin(), maybe([&] { return pick<Severity>(); }), coin()};
    }
    return settings;
  }

  EnforcementState enforcement() {
    EnforcementState state;
    state.blocked_programs = list(3, [&] {
      return BlockedProgram{text(), pick<BlockSource>(), maybe([&] { return text(); }),
                            integer<int64_t>()};
    });
    // The set drops repeated paths, so up to three inserts may leave fewer entries.
    for (size_t n = below(4); n > 0; --n) state.user_allowed_paths.insert(text());
    return state;
  }

  TrustState trust() {
    return {list(3, [&] { return TrustedBehavior{text(), subject(), integer<int64_t>()}; })};
  }

  CodeSignature signature() {
    return {pick<SigningStatus>(),           maybe([&] { return text(); }),
            maybe([&] { return text(); }),   coin(),
            list(2, [&] { return text(); }), pick<SignatureKind>()};
  }

  ExecutableFacts facts() {
    return {text(), maybe([&] { return signature(); }), maybe([&] { return coin(); }),
            maybe([&] { return coin(); })};
  }

  HostInventoryData payload() {
    // empty() chooses the payload type for a random section. The visit below then assigns to the
    // value already held, which changes the content but not the alternative, so the payload still
    // belongs to its section.
    HostInventoryData data = HostInventoryData::empty(pick<InventorySection>());
    std::visit(
        [&](auto& value) {
          using T = std::decay_t<decltype(value)>;
          if constexpr (std::is_same_v<T, std::vector<LaunchItem>>) {
            value = list(2, [&] {
              return LaunchItem{pick<LaunchItemKind>(),
                                text(),
                                maybe([&] { return text(); }),
                                maybe([&] { return facts(); }),
                                coin(),
                                coin(),
                                coin(),
                                maybe([&] { return integer<uint32_t>(); }),
                                coin()};
            });
          } else if constexpr (std::is_same_v<T, std::vector<InstalledApplication>>) {
            value = list(2, [&] {
              return InstalledApplication{text(), maybe([&] { return text(); }),
                                          maybe([&] { return signature(); })};
            });
          } else if constexpr (std::is_same_v<T, std::vector<ProcessRecord>>) {
            value = list(2, [&] {
              return ProcessRecord{integer<uint32_t>(),
                                   maybe([&] { return integer<uint32_t>(); }),
                                   integer<uint32_t>(),
                                   integer<uint32_t>(),
                                   text(),
                                   maybe([&] { return facts(); }),
                                   maybe([&] { return text(); }),
                                   integer<int64_t>()};
            });
          } else if constexpr (std::is_same_v<T, std::vector<ListeningSocket>>) {
            value = list(2, [&] {
              return ListeningSocket{integer<uint32_t>(), pick<TransportProtocol>(), ip(),
                                     integer<uint16_t>(), maybe([&] { return facts(); })};
            });
          } else if constexpr (std::is_same_v<T, std::vector<ProcessTraffic>>) {
            value = list(2, [&] {
              return ProcessTraffic{integer<uint32_t>(), integer<int64_t>(), integer<uint64_t>(),
                                    integer<uint64_t>(), maybe([&] { return facts(); })};
            });
          } else if constexpr (std::is_same_v<T, NetworkConfiguration>) {
            value = {maybe([&] { return text(); }), list(3, [&] { return ip(); }),
                     maybe([&] { return ip(); }), coin()};
          } else if constexpr (std::is_same_v<T, std::vector<SecurityControl>>) {
            value = list(3, [&] {
              return SecurityControl{pick<SecurityControlKind>(), pick<SecurityControlState>()};
            });
          } else if constexpr (std::is_same_v<T, std::vector<SystemExtension>>) {
            value = list(2, [&] {
              return SystemExtension{text(), maybe([&] { return text(); }),
                                     pick<SystemExtensionState>()};
            });
          } else {
            // Stops the build when the variant gains an alternative without a branch of its own
            // here, instead of leaving that payload untested.
            static_assert(std::is_same_v<T, DeviceManagement>);
            value = {maybe([&] { return coin(); }), list(2, [&] { return text(); })};
          }
        },
        data.value);
    return data;
  }

  HostState host_state() {
    HostState state;
    for (size_t n = below(4); n > 0; --n) {
      HostInventory inventory{pick<InventoryStatus>(), maybe([&] { return text(); }), payload(),
                              integer<uint32_t>()};
      // The key is drawn apart from the payload's own section, so an inventory may stand under a
      // section that differs from its payload's. A section drawn twice keeps only the later entry.
      state.inventories[pick<InventorySection>()] = {integer<int64_t>(), inventory};
    }
    for (size_t n = below(3); n > 0; --n) {
      state.unavailable[pick<InventorySection>()] = {pick<InventoryStatus>(),
                                                     maybe([&] { return text(); })};
    }
    for (size_t n = below(3); n > 0; --n) {
      // Indexing creates the entry even when the inner loop adds nothing, so a key with an empty
      // set also has to survive the round trip. If the key repeats, the new addresses join the set
      // already there.
      auto& servers = state.known_dns_servers[text()];
      for (size_t k = below(4); k > 0; --k) servers.insert(ip());
    }
    state.findings = list(2, [&] {
      return HostFindingRecord{finding(), integer<int64_t>(), integer<int64_t>()};
    });
    return state;
  }

 private:
  // Every draw advances this state. A copied generator would repeat the same records, which is why
  // the tests pass it by reference.
  std::mt19937_64 random_;
};

// The written text holds no blank, tab or line break outside its strings.
bool compact(const std::string& text) {
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      } else if (static_cast<unsigned char>(c) < 0x20) {
        return false;  // raw control bytes never reach the text
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      return false;
    }
  }
  // A text that ends inside a string is refused too, including one cut off right after a
  // backslash.
  return !in_string;
}

// Makes `count` records from one generator and checks each in turn. An ASSERT that fails returns
// from this function only, which must therefore return void; a test that calls it again for
// another type still runs that call.
template <class T, class Make>
void expect_round_trips(uint64_t seed, int count, Make make) {
  RecordGenerator generator(seed);
  for (int i = 0; i < count; ++i) {
    const T record = make(generator);
    std::string text;
    record.serialize(text);
    SCOPED_TRACE(text);
    ASSERT_TRUE(compact(text));
    Result<T> read = T::from_json(text);
    ASSERT_TRUE(read.ok()) << read.error().message;
    // Equality shows that no member was lost or changed. The byte comparison below adds what
    // operator== might not see, such as a different order or spelling in the text.
    ASSERT_TRUE(*read == record) << "case " << i;
    std::string again;
    read->serialize(again);
    ASSERT_EQ(again, text);
  }
}

// Each call has its own fixed seed, so a failing case comes up again at the same index, and one
// type's records do not depend on how many were drawn for another.
TEST(RecordRoundTripTest, NetworkFlow) {
  expect_round_trips<NetworkFlow>(0x5eed0001, 400, [](RecordGenerator& g) { return g.flow(); });
}

TEST(RecordRoundTripTest, FileRecords) {
  expect_round_trips<FileActivityRecord>(0x5eed0002, 400,
                                         [](RecordGenerator& g) { return g.file_activity(); });
  expect_round_trips<FileFlowCorrelation>(0x5eed0003, 400,
                                          [](RecordGenerator& g) { return g.correlation(); });
}

TEST(RecordRoundTripTest, SecurityFinding) {
  expect_round_trips<SecurityFinding>(0x5eed0004, 400,
                                      [](RecordGenerator& g) { return g.finding(); });
}

TEST(RecordRoundTripTest, DecisionRecords) {
  expect_round_trips<RuleSettings>(0x5eed0005, 300,
                                   [](RecordGenerator& g) { return g.rule_settings(); });
  expect_round_trips<EnforcementState>(0x5eed0006, 300,
                                       [](RecordGenerator& g) { return g.enforcement(); });
  expect_round_trips<TrustState>(0x5eed0007, 300, [](RecordGenerator& g) { return g.trust(); });
}

TEST(RecordRoundTripTest, HostState) {
  expect_round_trips<HostState>(0x5eed0008, 300, [](RecordGenerator& g) { return g.host_state(); });
}

// Every payload also reads back when its `value` stands before its `type`, which takes
// the path through a held value.
TEST(RecordRoundTripTest, PayloadWithValueFirst) {
  RecordGenerator generator(0x5eed0009);
  for (int i = 0; i < 400; ++i) {
    const HostInventoryData data = generator.payload();
    // Writes only the held alternative, without the envelope that names its type; the envelope is
    // put together by hand below with the two keys in reverse order.
    const std::string payload =
        std::visit([](const auto& value) { return records::write_record_json(value); }, data.value);
    const std::string text = R"({"value":)" + payload + R"(,"type":")" +
                             std::string(records::spelling(data.section())) + R"("})";
    SCOPED_TRACE(text);
    Result<HostInventoryData> read = records::read_record_json<HostInventoryData>(text);
    ASSERT_TRUE(read.ok()) << read.error().message;
    ASSERT_TRUE(*read == data);
  }
}

// Damaged stored texts: every cut of an example is refused, and whatever a random edit
// leaves readable is written in a form that reads back to itself. Under the sanitizers
// this also shows that no damaged text is read out of bounds.
template <class T>
void expect_damage_handled(const std::string& example, uint64_t seed) {
  // The loop stops one byte short of the full text, which would be accepted. The example must
  // therefore end with its closing brace: with a line break behind it, the longest cut would still
  // be a whole record and the check would fail.
  for (size_t length = 0; length < example.size(); ++length) {
    ASSERT_FALSE(T::from_json(std::string_view(example).substr(0, length)).ok()) << length;
  }
  // An array of single characters, not a string literal, because it holds a zero byte and
  // std::size must count exactly the listed bytes. 0x80 and 0xff are not valid UTF-8 on their own.
  static constexpr char kBytes[] = {'{', '}', '[', ']', '"',  ',', ':',  '0',    '9',    '-',
                                    'e', '.', 'n', 't', '\\', ' ', '\0', '\x80', '\xff', 'a'};
  std::mt19937_64 random(seed);
  for (int i = 0; i < 1500; ++i) {
    std::string text = example;
    for (int edits = 1 + static_cast<int>(random() % 3); edits > 0; --edits) {
      // Needs a text that is not empty, since the remainder by zero is undefined. `at` is at most
      // the last index, so an insertion lands before an existing byte and not behind the last one.
      const size_t at = random() % text.size();
      const char byte = kBytes[random() % std::size(kBytes)];
      switch (random() % 3) {
        case 0:
          text[at] = byte;
          break;
        case 1:
          text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), byte);
          break;
        default:
          // Removes 1 to 8 bytes. erase() stops at the end of the text, so a count of 8 at the
          // last byte removes just that byte.
          text.erase(at, 1 + random() % 8);
          break;
      }
      // Keeps the text from being empty when the next edit takes a remainder by its size.
      if (text.empty()) text = "{";
    }
    Result<T> read = T::from_json(text);
    if (!read.ok()) {
      // A refusal is a valid outcome, but its message must give a position. EXPECT lets the
      // remaining edits run even when one message lacks it.
      EXPECT_NE(read.error().message.find(" at line "), std::string::npos);
      continue;
    }
    // The first writing is not compared with the damaged text, which may differ and still be
    // readable, for example by a blank between two tokens. What must hold is that the written form
    // reads back and is written again with the same bytes.
    std::string written;
    read->serialize(written);
    Result<T> again = T::from_json(written);
    ASSERT_TRUE(again.ok()) << again.error().message << "\n" << written;
    std::string rewritten;
    again->serialize(rewritten);
    ASSERT_EQ(rewritten, written);
  }
}

TEST(RecordRoundTripTest, DamagedTextsAreRefusedOrStable) {
  using testing::testdata;
  // Type and example must belong together. A text that T cannot read at all is refused at every
  // cut and after nearly any edit, so the checks on rewriting would hardly be reached.
  expect_damage_handled<NetworkFlow>(testdata("network_flow.json"), 1);
  expect_damage_handled<FileActivityRecord>(testdata("file_activity_record.json"), 2);
  expect_damage_handled<FileFlowCorrelation>(testdata("file_flow_correlation.json"), 3);
  expect_damage_handled<SecurityFinding>(testdata("security_finding.json"), 4);
  expect_damage_handled<RuleSettings>(testdata("rule_settings.json"), 5);
  expect_damage_handled<EnforcementState>(testdata("enforcement_state.json"), 6);
  expect_damage_handled<TrustState>(testdata("trust_state.json"), 7);
  expect_damage_handled<HostState>(testdata("host_state.json"), 8);
}

}  // namespace
}  // namespace velk::core
