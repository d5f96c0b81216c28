/*
 * Carries text and byte blocks across a C interface. Incoming strings are copied and checked as
 * UTF-8; outgoing text and non-empty buffers are malloc'd blocks that the caller then owns. The
 * handle check looks for null before it reads the poisoned flag.
 */
#include "core/api/boundary.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "core/base/error_codes.h"
#include "core/base/utf8.h"

namespace velk::api {
namespace {

// Stands for an empty buffer: never read, never freed (velk_core_bytes_free ignores length 0).
uint8_t empty_buffer[1];

}  // namespace

Result<std::string> ffi_read_c_string(const char* text, std::string_view argument_name) {
  if (text == nullptr) return errors::ffi::null_pointer(argument_name);
  // Copied before the check, so the bytes tested are the bytes returned.
  std::string copy(text);
  if (auto fault = find_utf8_fault(copy)) {
    return errors::ffi::invalid_utf8(argument_name, describe_utf8_fault(*fault));
  }
  return copy;
}

void ffi_set_error(char** err_out, std::string_view text) noexcept {
  if (err_out == nullptr) return;
  try {
    const std::string clean = to_c_string_text(text);
    // One byte more for the terminator: a text of 3 bytes takes 4.
    char* out = static_cast<char*>(std::malloc(clean.size() + 1));
    if (out == nullptr) return;
    std::memcpy(out, clean.data(), clean.size());
    out[clean.size()] = '\0';
    *err_out = out;
  } catch (...) {
    // Out of memory while building the text: the result still reports the failure.
  }
}

void ffi_buffer_from_vec(const Bytes& bytes, uint8_t** output, size_t* output_len) {
  if (bytes.empty()) {
    *output = empty_buffer;
    *output_len = 0;
    return;
  }
  auto* block = static_cast<uint8_t*>(std::malloc(bytes.size()));
  // Thrown before either output is written, so the caller's variables keep their values.
  if (block == nullptr) throw std::bad_alloc();
  std::memcpy(block, bytes.data(), bytes.size());
  *output = block;
  *output_len = bytes.size();
}

void ffi_buffer_from_block(MallocBytes bytes, uint8_t** output, size_t* output_len) {
  if (bytes.size() == 0) {
    *output = empty_buffer;
    *output_len = 0;
    return;
  }
  *output_len = bytes.size();
  *output = bytes.release();
}

Status ffi_check_handle(CoreHandle handle) {
  if (handle == nullptr) return errors::ffi::null_handle();
  if (handle->poisoned != 0) return errors::ffi::poisoned();
  return Status::Ok();
}

}  // namespace velk::api
