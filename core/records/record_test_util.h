#pragma once

// Helpers shared by the record families' tests: reading a text as any record, the
// message of a read error without its position, and the stored examples under testdata/.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <span>
#include <sstream>
#include <string>
#include <string_view>

#include "core/records/json_reader.h"
#include "core/records/json_writer.h"

namespace velk::core::testing {

// The message of a read error without " at line L column C".
inline std::string without_position(const std::string& message) {
  const size_t at = message.rfind(" at line ");
  return at == std::string::npos ? message : message.substr(0, at);
}

// One row of a reading table: `error` empty means the text must read; an `error` ending in
// "..." is matched as a prefix (for messages whose tail another component words).
struct ReadCase {
  const char* name;
  std::string text;
  std::string error;
};

// Reads every text of `cases` as a T (the record reader at the top level, with nothing
// but whitespace after it) and checks the outcome.
template <class T>
void expect_reads(std::span<const ReadCase> cases) {
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    Result<T> read = records::read_record_json<T>(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(read.ok()) << read.error().message;
    } else if (read.ok()) {
      ADD_FAILURE() << "read, expected: " << c.error;
    } else if (c.error.ends_with("...")) {
      const std::string prefix = c.error.substr(0, c.error.size() - 3);
      EXPECT_EQ(without_position(read.error().message).substr(0, prefix.size()), prefix);
    } else {
      EXPECT_EQ(without_position(read.error().message), c.error);
    }
  }
}

// Reads `text` as a T, failing the test when it does not read.
template <class T>
T read_ok(std::string_view text) {
  Result<T> read = records::read_record_json<T>(text);
  EXPECT_TRUE(read.ok()) << read.error().message << "\n  text: " << text;
  return read.ok() ? std::move(read).value() : T{};
}

// The message (without position) of reading `text` as a T; empty when it reads.
template <class T>
std::string read_error(std::string_view text) {
  Result<T> read = records::read_record_json<T>(text);
  return read.ok() ? std::string() : without_position(read.error().message);
}

template <class T>
std::string write(const T& value) {
  return records::write_record_json(value);
}

// The content of core/records/testdata/<name>, each file one stored text.
inline std::string testdata(std::string_view name) {
  const std::filesystem::path path =
      std::filesystem::path(__FILE__).parent_path() / "testdata" / std::string(name);
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << "cannot open " << path;
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// Replaces the one occurrence of `from` in `text`; fails the test when it is not there,
// so an edited example never silently stays unchanged.
inline std::string replace_once(std::string text, std::string_view from, std::string_view to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << "not found: " << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

}  // namespace velk::core::testing
