#pragma once

// Finding a record's members and enumeration spellings by their text, and keeping which
// members were met. Internal to the record reader.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/records/json_reader.h"

namespace velk::records::json_detail {

inline std::optional<size_t> find_name(std::span<const std::string_view> names,
                                       std::string_view text) {
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i].size() == text.size() && names[i] == text) return i;
  }
  return std::nullopt;
}

inline std::optional<size_t> find_member(std::span<const MemberSpec> members,
                                         std::string_view key) {
  for (size_t i = 0; i < members.size(); ++i) {
    if (members[i].name.size() == key.size() && members[i].name == key) return i;
  }
  return std::nullopt;
}

// The same answer, trying `hint` first: the writer puts members in declaration order, so the
// member after the previous one is almost always the one that comes next.
inline std::optional<size_t> find_member_from(std::span<const MemberSpec> members,
                                              std::string_view key, size_t hint) {
  if (hint < members.size() && members[hint].name == key) return hint;
  return find_member(members, key);
}

// Which members of a record were met, without an allocation for the usual record sizes.
class SeenMembers {
 public:
  explicit SeenMembers(size_t count) {
    if (count > kInline) spill_.assign(count, false);
  }
  bool test(size_t i) const { return spill_.empty() ? (bits_[i / 64] >> (i % 64)) & 1 : spill_[i]; }
  void set(size_t i) {
    if (spill_.empty()) {
      bits_[i / 64] |= uint64_t{1} << (i % 64);
    } else {
      spill_[i] = true;
    }
  }

 private:
  static constexpr size_t kInline = 128;
  std::array<uint64_t, kInline / 64> bits_{};
  std::vector<bool> spill_;
};

template <class Seen>
Status check_required(const RecordShape& shape, const Seen& seen) {
  for (size_t i = 0; i < shape.members.size(); ++i) {
    if (!seen.test(i) && shape.members[i].kind == MemberKind::kRequired) {
      return missing_field_error(shape.members[i].name);
    }
  }
  return Status();
}

}  // namespace velk::records::json_detail
