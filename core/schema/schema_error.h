#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "core/base/result.h"
#include "core/schema/wire_format.h"

namespace velk::core {

// Why an observation was refused before it reached the engine. The code may carry the
// field path ("schema.missing_field:network.destination"); the message repeats what was
// wrong.
class SchemaError {
 public:
  enum class Kind : uint8_t {
    kTooLarge,
    kDecodeFailed,
    kInvalidUuid,
    kInvalidIp,
    kInvalidPort,
    kMissingField,
    kInvalidEnum,
  };

  static SchemaError too_large() { return SchemaError(Kind::kTooLarge); }
  static SchemaError decode_failed(wire::WireDecodeError error);
  static SchemaError invalid_uuid(std::string path, std::string text);
  static SchemaError invalid_ip(std::string text);
  static SchemaError invalid_port(uint32_t port);
  static SchemaError missing_field(std::string path);
  static SchemaError invalid_enum(std::string path, int32_t value);

  Kind kind() const { return kind_; }
  // The field path of InvalidUuid, MissingField and InvalidEnum; empty otherwise.
  const std::string& path() const { return path_; }
  // The offending text of InvalidUuid and InvalidIp, as received.
  const std::string& text() const { return text_; }
  // The received number of InvalidPort (unsigned) and InvalidEnum (signed).
  int64_t number() const { return number_; }
  const wire::WireDecodeError& decode_error() const { return decode_error_; }

  Error to_error() const;
  std::string code() const { return to_error().code; }
  std::string message() const { return to_error().message; }

  friend bool operator==(const SchemaError&, const SchemaError&) = default;

 private:
  explicit SchemaError(Kind kind) : kind_(kind) {}

  Kind kind_;
  std::string path_;
  std::string text_;
  int64_t number_ = 0;
  wire::WireDecodeError decode_error_;
};

}  // namespace velk::core
