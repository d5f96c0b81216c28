#pragma once

// The shared steps of every boundary function: reading C strings, handing out error strings
// and output buffers, and the handle check.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/api/bytes.h"
#include "core/api/handle.h"
#include "core/base/result.h"

namespace velk::api {

// Copies a caller's C string, which must be non-NULL ("ffi.null_pointer" "<name> is null")
// and valid UTF-8 ("ffi.invalid_utf8" "<name>: <decoder description>").
Result<std::string> ffi_read_c_string(const char* text, std::string_view argument_name);

// Hands `text` out through `err_out` as a newly allocated C string, with NUL bytes and
// invalid UTF-8 replaced by U+FFFD. With a NULL `err_out` the text is dropped. Never throws:
// if the string cannot be allocated, the target stays NULL and the result alone reports the
// failure.
void ffi_set_error(char** err_out, std::string_view text) noexcept;

// Hands `bytes` out as an exactly sized block, or as a non-NULL pointer that must not be
// read with length 0 when there are none. Throws std::bad_alloc when memory runs out.
void ffi_buffer_from_vec(const Bytes& bytes, uint8_t** output, size_t* output_len);
// The same for a block that is already malloc'd: released to the caller, not copied.
void ffi_buffer_from_block(MallocBytes bytes, uint8_t** output, size_t* output_len);

// "ffi.null_handle" or "ffi.poisoned"; neither touches the engine.
Status ffi_check_handle(CoreHandle handle);

}  // namespace velk::api
