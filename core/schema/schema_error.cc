/*
 * Builds the reason an observation was refused and later turns it into the core's Error. Each
 * factory starts from a kind and fills just the members that kind uses; to_error switches on the
 * kind and reads the same members back, so a factory and its case have to change together.
 */
#include "core/schema/schema_error.h"

#include "core/base/error_codes.h"

namespace velk::core {

SchemaError SchemaError::decode_failed(wire::WireDecodeError error) {
  SchemaError e(Kind::kDecodeFailed);
  e.decode_error_ = std::move(error);
  return e;
}

SchemaError SchemaError::invalid_uuid(std::string path, std::string text) {
  SchemaError e(Kind::kInvalidUuid);
  e.path_ = std::move(path);
  e.text_ = std::move(text);
  return e;
}

SchemaError SchemaError::invalid_ip(std::string text) {
  SchemaError e(Kind::kInvalidIp);
  e.text_ = std::move(text);
  return e;
}

SchemaError SchemaError::invalid_port(uint32_t port) {
  SchemaError e(Kind::kInvalidPort);
  e.number_ = port;
  return e;
}

SchemaError SchemaError::missing_field(std::string path) {
  SchemaError e(Kind::kMissingField);
  e.path_ = std::move(path);
  return e;
}

SchemaError SchemaError::invalid_enum(std::string path, int32_t value) {
  SchemaError e(Kind::kInvalidEnum);
  e.path_ = std::move(path);
  // The signed value widens without loss: -1 is stored as -1, and to_error narrows it back to -1.
  e.number_ = value;
  return e;
}

// The texts themselves live in the core's one error table.
Error SchemaError::to_error() const {
  switch (kind_) {
    case Kind::kTooLarge:
      return errors::schema::too_large();
    case Kind::kDecodeFailed:
      return errors::schema::decode_failed(decode_error_.text());
    case Kind::kInvalidUuid:
      return errors::schema::invalid_uuid(path_, text_);
    case Kind::kInvalidIp:
      return errors::schema::invalid_ip(text_);
    case Kind::kInvalidPort:
      // The number came from a uint32_t, so it is never negative here and the cast keeps it.
      return errors::schema::invalid_port(static_cast<uint64_t>(number_));
    case Kind::kMissingField:
      return errors::schema::missing_field(path_);
    case Kind::kInvalidEnum:
      return errors::schema::invalid_enum(path_, static_cast<int32_t>(number_));
  }
  return Error{"schema.unknown", "unknown schema error"};
}

}  // namespace velk::core
