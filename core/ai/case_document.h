#pragma once

// The AI case: the one structured document the core hands to a model. Entities (programs,
// hosts, addresses, paths, processes, teams, launch items), the events between them and
// the findings that cite those events. Identifying values are already aliases or coarse
// attributes when a case exists; the document itself enforces none of that (the outbound
// validation does) and reads any case whose form is right.
//
// Text form: compact JSON, keys in declaration order, every key written (absent values as
// null), `attrs` in byte order of its names, minimal string escaping. The same case
// always gives the same bytes; a pending request stores the text and writes it again,
// identically, whenever the request is taken up.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ai/json_value.h"
#include "core/base/result.h"
#include "core/records/enums.h"

namespace velk::records {
class JsonWriter;
class ValueReader;
}  // namespace velk::records

namespace velk::ai {

// One attribute value: text, unsigned number or boolean, written without a tag.
struct Attribute {
  enum class Kind : uint8_t { kText, kNumber, kBoolean };

  Kind kind = Kind::kText;
  std::string text;
  uint64_t number = 0;
  bool boolean = false;

  static Attribute of_text(std::string value);
  static Attribute of_number(uint64_t value);
  static Attribute of_bool(bool value);

  bool is_text() const { return kind == Kind::kText; }
  bool is_number() const { return kind == Kind::kNumber; }
  bool is_bool() const { return kind == Kind::kBoolean; }

  friend bool operator==(const Attribute&, const Attribute&) = default;
};

// Attribute name to value, in byte order of the names.
using Attributes = std::map<std::string, Attribute>;

struct Entity {
  std::string id;  // n1, n2, ...
  EntityKind type = EntityKind::kApp;
  std::string label;  // an alias placeholder or a value that may appear in clear
  Attributes attrs;

  friend bool operator==(const Entity&, const Entity&) = default;
};

struct Event {
  std::string id;  // e1, e2, ...
  EventKind kind = EventKind::kConnect;
  std::string subject;
  std::optional<std::string> object;
  uint64_t t_rel_s = 0;
  std::optional<uint8_t> bytes_bucket;
  std::optional<uint16_t> port;
  std::optional<core::TransportProtocol> protocol;
  core::EvidenceQuality quality = core::EvidenceQuality::kExact;

  friend bool operator==(const Event&, const Event&) = default;
};

struct Finding {
  std::string id;  // r1, r2, ...
  std::string rule_id;
  std::vector<std::string> event_ids;

  friend bool operator==(const Finding&, const Finding&) = default;
};

struct Payload {
  uint32_t schema_version = 2;
  bool contains_payload = false;
  bool contains_credentials = false;
  std::string allowlist_version;
  PayloadMode mode = PayloadMode::kExplain;
  std::vector<Entity> entities;
  std::vector<Event> events;
  std::vector<Finding> findings;

  friend bool operator==(const Payload&, const Payload&) = default;
};

// The reader's message for an attribute value of no accepted kind.
inline constexpr std::string_view kAttributeMismatch =
    "data did not match any variant of untagged enum Attribute";

// Appends the case's JSON text to `out`. Writing cannot fail short of memory.
void ai_json_payload_serialize(const Payload& payload, std::string& out);

// Reads a case from a whole text: white space may stand before and after it, nothing
// else. Unknown, repeated and missing keys, values of the wrong type or width, unknown
// spellings and nesting beyond 127 levels are refused with the reader's error (code
// "record.read", the message naming the key or value and its position).
Result<Payload> ai_wire_payload_parse(std::string_view text);

// The case as a value tree, every object ordered by key bytes (for the exported sample).
JsonValue ai_wire_payload_to_value(const Payload& payload);

// Writers and readers at a position, for documents that hold a case (a stored pending
// request keeps it under "payload").
void write_json_value(records::JsonWriter& w, const Attribute& value);
void write_json_value(records::JsonWriter& w, const Entity& value);
void write_json_value(records::JsonWriter& w, const Event& value);
void write_json_value(records::JsonWriter& w, const Finding& value);
void write_json_value(records::JsonWriter& w, const Payload& value);
Status read_json_value(records::ValueReader& r, Attribute& out);
Status read_json_value(records::ValueReader& r, Entity& out);
Status read_json_value(records::ValueReader& r, Event& out);
Status read_json_value(records::ValueReader& r, Finding& out);
Status read_json_value(records::ValueReader& r, Payload& out);

}  // namespace velk::ai
