/*
 * Carries one case between three forms: the Payload structs, JSON text and a JsonValue tree.
 * Writing goes level by level, from the payload through its lists down to single attributes.
 * Reading goes down the same levels through member tables, whose positions are the case numbers in
 * the read switches. A new field therefore has to be added in four places that must agree: its
 * table, its writer, its reader's switch and the tree builder. Nothing is kept between calls.
 */
#include "core/ai/case_document.h"

#include <utility>

#include "core/ai/spelling_reader.h"
#include "core/records/json_reader.h"
#include "core/records/json_writer.h"

namespace velk::ai {

namespace {

using records::MemberKind;
using records::MemberSpec;
using records::RecordShape;
using records::UnknownMembers;
using records::ValueReader;

// The position of a name is the index its reader's switch receives, so id is 0 and attrs is 3.
// Reordering the table without the switch would send values to the wrong fields.
constexpr MemberSpec kEntityMembers[] = {{"id"}, {"type"}, {"label"}, {"attrs"}};
constexpr RecordShape kEntityShape{"struct Entity", kEntityMembers, UnknownMembers::kReject};

// The four kOptional members are the ones Event holds as std::optional. Leaving out one of the
// others fails the read, even t_rel_s, although the struct gives it a default of 0.
constexpr MemberSpec kEventMembers[] = {
    {"id"},
    {"kind"},
    {"subject"},
    {"object", MemberKind::kOptional},
    {"t_rel_s"},
    {"bytes_bucket", MemberKind::kOptional},
    {"port", MemberKind::kOptional},
    {"protocol", MemberKind::kOptional},
    {"quality"},
};
constexpr RecordShape kEventShape{"struct Event", kEventMembers, UnknownMembers::kReject};

constexpr MemberSpec kFindingMembers[] = {{"id"}, {"rule_id"}, {"event_ids"}};
constexpr RecordShape kFindingShape{"struct Finding", kFindingMembers, UnknownMembers::kReject};

// No member is optional, so a case without findings must still carry an empty list.
constexpr MemberSpec kPayloadMembers[] = {
    {"schema_version"},
    {"contains_payload"},
    {"contains_credentials"},
    {"allowlist_version"},
    {"mode"},
    {"entities"},
    {"events"},
    {"findings"},
};
constexpr RecordShape kPayloadShape{"struct Payload", kPayloadMembers, UnknownMembers::kReject};

JsonValue attribute_value(const Attribute& a) {
  switch (a.kind) {
    case Attribute::Kind::kText:
      return JsonValue::of_text(a.text);
    case Attribute::Kind::kNumber:
      return JsonValue::of_unsigned(a.number);
    case Attribute::Kind::kBoolean:
      return JsonValue::of_bool(a.boolean);
  }
  // Reached only when kind holds a value outside the three enumerators, since each of those
  // returns above.
  return JsonValue::null();
}

JsonValue optional_text(const std::optional<std::string>& text) {
  return text ? JsonValue::of_text(*text) : JsonValue::null();
}

// Serves uint8_t and uint16_t fields, which widen to an unsigned JSON number without loss. The
// test is on presence, so a stored 0 stays 0 and does not become null.
template <class T>
JsonValue optional_number(const std::optional<T>& value) {
  return value ? JsonValue::of_unsigned(*value) : JsonValue::null();
}

JsonValue text_list(const std::vector<std::string>& texts) {
  std::vector<JsonValue> elements;
  elements.reserve(texts.size());
  for (const std::string& text : texts) elements.push_back(JsonValue::of_text(text));
  return JsonValue::array_of(std::move(elements));
}

}  // namespace

// Each factory sets kind and the one field it selects, and leaves the rest at their defaults.
// Equality compares all four fields, so a leftover number beside a text would make two attributes
// with the same text differ.
Attribute Attribute::of_text(std::string value) {
  Attribute a;
  a.kind = Kind::kText;
  a.text = std::move(value);
  return a;
}

Attribute Attribute::of_number(uint64_t value) {
  Attribute a;
  a.kind = Kind::kNumber;
  a.number = value;
  return a;
}

Attribute Attribute::of_bool(bool value) {
  Attribute a;
  a.kind = Kind::kBoolean;
  a.boolean = value;
  return a;
}

// ---- Writing -------------------------------------------------------------------------

void write_json_value(records::JsonWriter& w, const Attribute& value) {
  // With no tag written, the JSON form alone carries the kind: the text 5 is written in quotes and
  // reads back as text, the number 5 without them.
  switch (value.kind) {
    case Attribute::Kind::kText:
      w.write_string(value.text);
      return;
    case Attribute::Kind::kNumber:
      w.write_unsigned(value.number);
      return;
    case Attribute::Kind::kBoolean:
      w.write_bool(value.boolean);
      return;
  }
}

void write_json_value(records::JsonWriter& w, const Entity& value) {
  w.open_object()
      .member("id", value.id)
      .member("type", value.type)
      .member("label", value.label)
      .member("attrs", value.attrs)
      .close();
}

void write_json_value(records::JsonWriter& w, const Event& value) {
  // The order of these calls is the order of the keys, so moving one changes the bytes written for
  // the same event. Empty optionals are passed on like the others and come out as null.
  w.open_object()
      .member("id", value.id)
      .member("kind", value.kind)
      .member("subject", value.subject)
      .member("object", value.object)
      .member("t_rel_s", value.t_rel_s)
      .member("bytes_bucket", value.bytes_bucket)
      .member("port", value.port)
      .member("protocol", value.protocol)
      .member("quality", value.quality)
      .close();
}

void write_json_value(records::JsonWriter& w, const Finding& value) {
  w.open_object()
      .member("id", value.id)
      .member("rule_id", value.rule_id)
      .member("event_ids", value.event_ids)
      .close();
}

void write_json_value(records::JsonWriter& w, const Payload& value) {
  w.open_object()
      .member("schema_version", value.schema_version)
      .member("contains_payload", value.contains_payload)
      .member("contains_credentials", value.contains_credentials)
      .member("allowlist_version", value.allowlist_version)
      .member("mode", value.mode)
      .member("entities", value.entities)
      .member("events", value.events)
      .member("findings", value.findings)
      .close();
}

void ai_json_payload_serialize(const Payload& payload, std::string& out) {
  records::JsonWriter w;
  write_json_value(w, payload);
  // Text already in `out` stays in front of the case, so a caller that reuses a string must clear
  // it to get the case alone.
  if (out.empty()) {
    out = w.take();
  } else {
    out += w.text();
  }
}

// ---- Reading -------------------------------------------------------------------------

Status read_json_value(ValueReader& r, Attribute& out) {
  // Which kind it is shows only once the value has been read, so it is buffered first and sorted
  // afterwards.
  records::BufferedValue value;
  VELK_RETURN_IF_ERROR(r.read_buffered(value));
  switch (value.kind) {
    case records::BufferedValue::Kind::kText:
      out = Attribute::of_text(std::move(value.text));
      return Status();
    case records::BufferedValue::Kind::kUnsigned:
      out = Attribute::of_number(value.unsigned_value);
      return Status();
    case records::BufferedValue::Kind::kBool:
      out = Attribute::of_bool(value.boolean);
      return Status();
    // Null, lists, objects, negative numbers, fractions and numbers beyond uint64_t end here. A
    // -1, for example, is valid JSON but not kUnsigned, and is refused instead of wrapping to a
    // huge number.
    default:
      return r.place(records::unplaced_error(std::string(kAttributeMismatch)));
  }
}

Status read_json_value(ValueReader& r, Entity& out) {
  // Starting afresh keeps values from an earlier use of `out` from surviving. A read that fails
  // midway may leave some members filled, so `out` counts only when the status is ok.
  out = Entity{};
  return r.read_record(kEntityShape, [&](size_t i, ValueReader& v) -> Status {
    switch (i) {
      case 0:
        return read_json_value(v, out.id);
      case 1:
        return read_spelling(v, out.type);
      case 2:
        return read_json_value(v, out.label);
      // The last member is handled by default so that every path returns a Status. A member
      // appended to the table would land here too until it has a case of its own.
      default:
        return read_json_value(v, out.attrs);
    }
  });
}

Status read_json_value(ValueReader& r, Event& out) {
  // Keys absent from the text keep the values set here: with port missing, out.port is empty and
  // not the port of an event read before.
  out = Event{};
  return r.read_record(kEventShape, [&](size_t i, ValueReader& v) -> Status {
    switch (i) {
      case 0:
        return read_json_value(v, out.id);
      case 1:
        return read_spelling(v, out.kind);
      case 2:
        return read_json_value(v, out.subject);
      case 3:
        return read_json_value(v, out.object);
      case 4:
        return read_json_value(v, out.t_rel_s);
      case 5:
        // The field's type sets the range: bytes_bucket is a uint8_t, so 255 is read and 256
        // refused. For port the last accepted value is 65535.
        return read_json_value(v, out.bytes_bucket);
      case 6:
        return read_json_value(v, out.port);
      case 7:
        // Accepts null besides a spelling, because the writer puts null for an absent protocol.
        return read_optional_spelling(v, out.protocol);
      default:
        return read_spelling(v, out.quality);
    }
  });
}

Status read_json_value(ValueReader& r, Finding& out) {
  out = Finding{};
  return r.read_record(kFindingShape, [&](size_t i, ValueReader& v) -> Status {
    switch (i) {
      case 0:
        return read_json_value(v, out.id);
      case 1:
        return read_json_value(v, out.rule_id);
      default:
        return read_json_value(v, out.event_ids);
    }
  });
}

Status read_json_value(ValueReader& r, Payload& out) {
  out = Payload{};
  return r.read_record(kPayloadShape, [&](size_t i, ValueReader& v) -> Status {
    switch (i) {
      case 0:
        // Any number that fits uint32_t is taken and not compared with the default of 2. The two
        // flags may likewise be read as true.
        return read_json_value(v, out.schema_version);
      case 1:
        return read_json_value(v, out.contains_payload);
      case 2:
        return read_json_value(v, out.contains_credentials);
      case 3:
        return read_json_value(v, out.allowlist_version);
      case 4:
        return read_spelling(v, out.mode);
      case 5:
        return read_json_value(v, out.entities);
      case 6:
        return read_json_value(v, out.events);
      default:
        return read_json_value(v, out.findings);
    }
  });
}

// Checks form only: an event whose subject names no entity, or two entities with one id, still
// reads.
Result<Payload> ai_wire_payload_parse(std::string_view text) {
  return records::read_record_json<Payload>(text);
}

// ---- Value tree ----------------------------------------------------------------------

JsonValue ai_wire_payload_to_value(const Payload& payload) {
  // The order of the set calls does not show in the result, as the tree sorts keys: schema_version
  // is set first and comes out last.
  JsonValue root = JsonValue::object();
  root.set("schema_version", JsonValue::of_unsigned(payload.schema_version));
  root.set("contains_payload", JsonValue::of_bool(payload.contains_payload));
  root.set("contains_credentials", JsonValue::of_bool(payload.contains_credentials));
  root.set("allowlist_version", JsonValue::of_text(payload.allowlist_version));
  root.set("mode", JsonValue::of_text(std::string(records::spelling(payload.mode))));

  // Only object keys are sorted. List elements keep the payload's order, here and for events and
  // findings.
  std::vector<JsonValue> entities;
  entities.reserve(payload.entities.size());
  for (const Entity& e : payload.entities) {
    JsonValue entity = JsonValue::object();
    entity.set("id", JsonValue::of_text(e.id));
    entity.set("type", JsonValue::of_text(std::string(records::spelling(e.type))));
    entity.set("label", JsonValue::of_text(e.label));
    JsonValue attrs = JsonValue::object();
    // Map names are unique, so no set replaces an earlier one. Without attributes the entity gets
    // an empty object, not null.
    for (const auto& [name, value] : e.attrs) attrs.set(name, attribute_value(value));
    entity.set("attrs", std::move(attrs));
    entities.push_back(std::move(entity));
  }
  root.set("entities", JsonValue::array_of(std::move(entities)));

  std::vector<JsonValue> events;
  events.reserve(payload.events.size());
  for (const Event& e : payload.events) {
    JsonValue event = JsonValue::object();
    event.set("id", JsonValue::of_text(e.id));
    event.set("kind", JsonValue::of_text(std::string(records::spelling(e.kind))));
    event.set("subject", JsonValue::of_text(e.subject));
    // Absent values become null as in the text form, so each event object has the same nine keys.
    event.set("object", optional_text(e.object));
    event.set("t_rel_s", JsonValue::of_unsigned(e.t_rel_s));
    event.set("bytes_bucket", optional_number(e.bytes_bucket));
    event.set("port", optional_number(e.port));
    event.set("protocol", e.protocol
                              ? JsonValue::of_text(std::string(records::spelling(*e.protocol)))
                              : JsonValue::null());
    event.set("quality", JsonValue::of_text(std::string(records::spelling(e.quality))));
    events.push_back(std::move(event));
  }
  root.set("events", JsonValue::array_of(std::move(events)));

  std::vector<JsonValue> findings;
  findings.reserve(payload.findings.size());
  for (const Finding& f : payload.findings) {
    JsonValue finding = JsonValue::object();
    finding.set("id", JsonValue::of_text(f.id));
    finding.set("rule_id", JsonValue::of_text(f.rule_id));
    finding.set("event_ids", text_list(f.event_ids));
    findings.push_back(std::move(finding));
  }
  root.set("findings", JsonValue::array_of(std::move(findings)));
  return root;
}

}  // namespace velk::ai
