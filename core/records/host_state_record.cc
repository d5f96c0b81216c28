/*
 * Turns the host state and the records nested in it into JSON and back. Four of the types are
 * described by field tables, and the shared field writer and reader walk the same table in both
 * directions, so the two sides agree on names and order. The inventory payload is coded by hand
 * instead, because its `type` member decides which alternative of the variant `value` must be read
 * into. Reading therefore settles the section first, creates the matching empty alternative and
 * then fills it, buffering `value` when it arrives ahead of `type`.
 */
#include "core/records/host_state_record.h"

#include "core/records/json_reader.h"
#include "core/records/json_writer.h"
#include "core/records/record_fields.h"
#include "core/records/record_fields_reader.h"

namespace velk::core {
namespace {

using records::defaulted_field;
using records::field;

constexpr std::string_view kDataExpected = "adjacently tagged enum HostInventoryData";
constexpr std::string_view kTypeKey = "type";
constexpr std::string_view kValueKey = "value";

// Entry order is the written order and also the position of each value in the array form.
// `rejected_items` may be absent and is then 0, so `["complete",null,["processes",[]]]` reads with
// three of the four values; an explicit null for it is still refused.
constexpr auto kHostInventoryFields = records::field_table<HostInventory>(
    "struct HostInventory", field("status", &HostInventory::status),
    field("status_detail", &HostInventory::status_detail), field("data", &HostInventory::data),
    defaulted_field("rejected_items", &HostInventory::rejected_items));

constexpr auto kStoredInventoryFields = records::field_table<StoredInventory>(
    "struct StoredInventory", field("observed_at_unix_ms", &StoredInventory::observed_at_unix_ms),
    field("inventory", &StoredInventory::inventory));

constexpr auto kHostFindingFields = records::field_table<HostFindingRecord>(
    "struct HostFindingRecord", field("finding", &HostFindingRecord::finding),
    field("first_observed_unix_ms", &HostFindingRecord::first_observed_unix_ms),
    field("last_observed_unix_ms", &HostFindingRecord::last_observed_unix_ms));

// Every member defaults, so `{}` and `[]` are the empty host state.
constexpr auto kHostStateFields = records::field_table<HostState>(
    "struct HostState", defaulted_field("inventories", &HostState::inventories),
    defaulted_field("unavailable", &HostState::unavailable),
    defaulted_field("known_dns_servers", &HostState::known_dns_servers),
    defaulted_field("findings", &HostState::findings));

// Reads the payload of `section` from `r`, the text itself or a payload held before
// its section was known.
Status read_payload(records::ValueReader& r, InventorySection section, HostInventoryData& out) {
  // The alternative has to be in place before the visit, because std::visit dispatches on the one
  // currently held. Assigning a fresh payload also drops whatever `out` held before.
  out = HostInventoryData::empty(section);
  return std::visit([&](auto& payload) { return read_json_value(r, payload); }, out.value);
}

// The array form: the section name, which must be a plain string here, then the payload.
Status read_data_sequence(records::ValueReader& r, HostInventoryData& out) {
  // A placeholder until element 0 has been read; the payload in element 1 depends on that order.
  InventorySection section = InventorySection::kLaunchItems;
  return r.read_tuple(2, kDataExpected, [&](size_t i, records::ValueReader& v) -> Status {
    if (i == 0) {
      size_t index = 0;
      // Stricter than the `read_enum` call of the object form: a section spelt
      // `{"processes":null}` is refused here.
      VELK_RETURN_IF_ERROR(
          v.read_variant_identifier(records::spellings<InventorySection>(), index));
      section = static_cast<InventorySection>(index);
      return Status();
    }
    return read_payload(v, section, out);
  });
}

// True when a value was refused only because it is an array where the object form was
// tried; the reader has then consumed nothing and the array form can be read instead.
bool is_sequence_instead_of_object(const Error& error) {
  static const std::string kMessage =
      "invalid type: sequence, expected " + std::string(kDataExpected);
  // Accepts the message bare or followed by a position: ` at line ` is exactly the 9 characters
  // compared. Any other continuation is a different error and must not select the array form.
  return error.message.compare(0, kMessage.size(), kMessage) == 0 &&
         (error.message.size() == kMessage.size() ||
          error.message.compare(kMessage.size(), 9, " at line ") == 0);
}

}  // namespace

// Each emplaced index equals the enumerator's value, which is what lets `section()` cast the index
// back. A new section needs a case here and its alternative at the same position in the variant;
// without the case, the default-constructed payload would report index 0, launch_items.
HostInventoryData HostInventoryData::empty(InventorySection section) {
  HostInventoryData data;
  switch (section) {
    case InventorySection::kLaunchItems:
      data.value.emplace<0>();
      break;
    case InventorySection::kApplications:
      data.value.emplace<1>();
      break;
    case InventorySection::kProcesses:
      data.value.emplace<2>();
      break;
    case InventorySection::kListeningSockets:
      data.value.emplace<3>();
      break;
    case InventorySection::kProcessTraffic:
      data.value.emplace<4>();
      break;
    case InventorySection::kNetworkConfiguration:
      data.value.emplace<5>();
      break;
    case InventorySection::kSecurityPosture:
      data.value.emplace<6>();
      break;
    case InventorySection::kSystemExtensions:
      data.value.emplace<7>();
      break;
    case InventorySection::kDeviceManagement:
      data.value.emplace<8>();
      break;
  }
  return data;
}

std::string network_key(std::string_view primary_interface,
                        const std::optional<IpAddress>& router) {
  std::string key(primary_interface);
  key.push_back('|');
  if (router) key += format_ip(*router);
  return key;
}

void write_json_value(records::JsonWriter& w, const HostInventoryData& value) {
  w.open_object()
      .member(kTypeKey, value.section())
      .member_with(kValueKey,
                   [&](records::JsonWriter& inner) {
                     // The generic lambda is instantiated for each alternative, so a payload type
                     // without a reachable `write_json_value` stops compilation.
                     std::visit([&](const auto& payload) { write_json_value(inner, payload); },
                                value.value);
                   })
      .close();
}

void write_json_value(records::JsonWriter& w, const HostInventory& value) {
  records::write_fields<kHostInventoryFields>(w, value);
}

void write_json_value(records::JsonWriter& w, const StoredInventory& value) {
  records::write_fields<kStoredInventoryFields>(w, value);
}

void write_json_value(records::JsonWriter& w, const HostFindingRecord& value) {
  records::write_fields<kHostFindingFields>(w, value);
}

void write_json_value(records::JsonWriter& w, const HostState& value) {
  records::write_fields<kHostStateFields>(w, value);
}

// The payload is adjacently tagged: `type` names the section and `value` holds its data.
// The writer puts `type` first, so the payload is normally read straight from the text;
// a `value` that comes first is held whole and converted once `type` is known. Members of
// any other name are read over.
Status read_json_value(records::ValueReader& r, HostInventoryData& out) {
  out = HostInventoryData{};
  bool have_type = false;
  bool have_value = false;
  InventorySection section = InventorySection::kLaunchItems;
  records::BufferedValue held;

  Status status =
      r.read_object(kDataExpected, [&](std::string_view key, records::ValueReader& v) -> Status {
        if (key == kTypeKey) {
          if (have_type) return v.place(records::duplicate_field_error(kTypeKey));
          size_t index = 0;
          VELK_RETURN_IF_ERROR(v.read_enum(records::spellings<InventorySection>(), index));
          // The position in the spellings list is used directly as the enumerator, so that list
          // has to stay in enumerator order.
          section = static_cast<InventorySection>(index);
          have_type = true;
          if (!have_value) return Status();
          records::BufferedReader buffered(held);
          Status converted = read_payload(buffered, section, out);
          // Releases the buffered copy once it has been converted, on failure too. `have_value`
          // stays set, so a second `value` is still caught as a duplicate.
          held = records::BufferedValue{};
          if (!converted.ok()) return v.place(converted.error());
          return Status();
        }
        if (key == kValueKey) {
          if (have_value) return v.place(records::duplicate_field_error(kValueKey));
          have_value = true;
          if (have_type) return read_payload(v, section, out);
          return v.read_buffered(held);
        }
        return v.skip_value();
      });
  if (!status.ok()) {
    // The object form is tried first and its refusal of an array selects the other form, which can
    // start over from `r` because the array is still unread.
    if (is_sequence_instead_of_object(status.error())) return read_data_sequence(r, out);
    return status;
  }
  // `type` is checked before `value`, so `{}` reports a missing `type` although both are absent.
  if (!have_type) return r.place(records::missing_field_error(kTypeKey));
  if (!have_value) return r.place(records::missing_field_error(kValueKey));
  return Status();
}

Status read_json_value(records::ValueReader& r, HostInventory& out) {
  return records::read_fields<kHostInventoryFields>(r, out);
}

Status read_json_value(records::ValueReader& r, StoredInventory& out) {
  return records::read_fields<kStoredInventoryFields>(r, out);
}

Status read_json_value(records::ValueReader& r, HostFindingRecord& out) {
  return records::read_fields<kHostFindingFields>(r, out);
}

Status read_json_value(records::ValueReader& r, HostState& out) {
  return records::read_fields<kHostStateFields>(r, out);
}

void HostState::serialize(std::string& out) const { out += records::write_record_json(*this); }

Result<HostState> HostState::from_json(std::string_view text) {
  return records::read_record_json<HostState>(text);
}

}  // namespace velk::core
