#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

namespace velk::app {

// Walks a text template once, left to right, and reports its pieces in order: runs of
// literal text and placeholders. A placeholder is "%@" (the next sequential argument) or
// "%N$@" with N >= 1 (argument N); the sequential counter moves only at "%@". Any other "%"
// is literal, including a doubled one and one at the end. Argument numbers count from 1.
// Kept in a header so that the build-time table check and `format` read templates alike.
template <typename OnLiteral, typename OnArgument>
void scanTemplate(std::string_view tmpl, OnLiteral&& on_literal, OnArgument&& on_argument) {
  int64_t next_sequential = 1;
  size_t pos = 0;
  while (pos < tmpl.size()) {
    const size_t percent = tmpl.find('%', pos);
    if (percent == std::string_view::npos) {
      on_literal(tmpl.substr(pos));
      return;
    }
    if (percent > pos) on_literal(tmpl.substr(pos, percent - pos));

    size_t cursor = percent + 1;
    const size_t digits_begin = cursor;
    int64_t number = 0;
    bool fits = true;
    while (cursor < tmpl.size() && tmpl[cursor] >= '0' && tmpl[cursor] <= '9') {
      const int digit = tmpl[cursor] - '0';
      if (number > (std::numeric_limits<int64_t>::max() - digit) / 10) {
        fits = false;
      } else if (fits) {
        number = number * 10 + digit;
      }
      ++cursor;
    }
    const bool has_digits = cursor > digits_begin;
    if (has_digits) {
      if (fits && number >= 1 && tmpl.substr(cursor, 2) == "$@") {
        on_argument(number);
        pos = cursor + 2;
        continue;
      }
    } else if (cursor < tmpl.size() && tmpl[cursor] == '@') {
      on_argument(next_sequential);
      // Saturates rather than wrapping on an absurdly long template.
      if (next_sequential < std::numeric_limits<int64_t>::max()) ++next_sequential;
      pos = cursor + 1;
      continue;
    }
    // Not a placeholder: the percent sign stays and the scan resumes right after it.
    on_literal(tmpl.substr(percent, 1));
    pos = percent + 1;
  }
}

}  // namespace velk::app
