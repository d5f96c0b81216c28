#include "core/schema/schema_error.h"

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
  e.number_ = value;
  return e;
}

std::string SchemaError::code() const {
  switch (kind_) {
    case Kind::kTooLarge:
      return "schema.too_large";
    case Kind::kDecodeFailed:
      return "schema.decode_failed";
    case Kind::kInvalidUuid:
      return "schema.invalid_uuid:" + path_;
    case Kind::kInvalidIp:
      return "schema.invalid_ip";
    case Kind::kInvalidPort:
      return "schema.invalid_port";
    case Kind::kMissingField:
      return "schema.missing_field:" + path_;
    case Kind::kInvalidEnum:
      return "schema.invalid_enum:" + path_;
  }
  return "schema.unknown";
}

std::string SchemaError::message() const {
  switch (kind_) {
    case Kind::kTooLarge:
      return "observation exceeds the 1 MiB size limit";
    case Kind::kDecodeFailed:
      return "protobuf decoding failed: " + decode_error_.text();
    case Kind::kInvalidUuid:
      return "invalid UUID in " + path_ + ": " + text_;
    case Kind::kInvalidIp:
      return "invalid IP address: " + text_;
    case Kind::kInvalidPort:
      return "invalid port: " + std::to_string(number_);
    case Kind::kMissingField:
      return "required field is missing: " + path_;
    case Kind::kInvalidEnum:
      return "unsupported enum value for " + path_ + ": " + std::to_string(number_);
  }
  return "unknown schema error";
}

}  // namespace velk::core
