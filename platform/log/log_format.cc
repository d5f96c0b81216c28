/*
 * Turns a format string and its typed arguments into two texts in a single left-to-right pass: one
 * with every value shown, one with private values replaced by a marker. Each conversion is parsed
 * into an optional privacy attribute, a rebuilt printf spec and a conversion character; the next
 * argument is then formatted by its stored type, so a mismatch between format and argument never
 * reaches snprintf. Both texts are built side by side and capped at the end.
 */
#include "platform/log/log_format.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <limits>

namespace velk::platform {
namespace {

enum class Privacy { kDefault, kPublic, kPrivate };

// A double given for an integer conversion, truncated toward zero and held to the integer's
// range (NaN gives 0): a cast from a double outside the range is undefined behaviour.
template <class Integer>
Integer clamped_integer(double d) {
  using Limits = std::numeric_limits<Integer>;
  // NaN compares false with both bounds and would otherwise reach the cast.
  if (std::isnan(d)) return 0;
  if (d <= static_cast<double>(Limits::min())) return Limits::min();
  // For 64-bit integers the maximum rounds up to the next power of two as a double, so >= also
  // catches that first value out of range.
  if (d >= static_cast<double>(Limits::max())) return Limits::max();
  return static_cast<Integer>(d);
}

// The spec holds no length modifier: integers are widened to 64 bits and "ll" is added to match. A
// text given for a number is returned as it is, never used as a format.
std::string format_number(const std::string& spec, const LogArg& arg, char conversion) {
  char buffer[128];
  switch (conversion) {
    case 'd':
    case 'i': {
      long long v = 0;
      if (auto* s = std::get_if<int64_t>(&arg))
        v = *s;
      else if (auto* u = std::get_if<uint64_t>(&arg))
        v = static_cast<long long>(*u);
      else if (auto* d = std::get_if<double>(&arg))
        v = clamped_integer<long long>(*d);
      else
        return std::get<std::string>(arg);
      std::snprintf(buffer, sizeof buffer, (spec + "lld").c_str(), v);
      return buffer;
    }
    case 'u':
    case 'x':
    case 'X':
    case 'o': {
      // A signed -1 wraps to the largest unsigned value, so %x prints ffffffffffffffff.
      unsigned long long v = 0;
      if (auto* s = std::get_if<int64_t>(&arg))
        v = static_cast<unsigned long long>(*s);
      else if (auto* u = std::get_if<uint64_t>(&arg))
        v = *u;
      else if (auto* d = std::get_if<double>(&arg))
        v = clamped_integer<unsigned long long>(*d);
      else
        return std::get<std::string>(arg);
      std::snprintf(buffer, sizeof buffer, (spec + "ll" + conversion).c_str(), v);
      return buffer;
    }
    case 'f':
    case 'F':
    case 'e':
    case 'E':
    case 'g':
    case 'G': {
      double v = 0;
      if (auto* s = std::get_if<int64_t>(&arg))
        v = static_cast<double>(*s);
      else if (auto* u = std::get_if<uint64_t>(&arg))
        v = static_cast<double>(*u);
      else if (auto* d = std::get_if<double>(&arg))
        v = *d;
      else
        return std::get<std::string>(arg);
      std::snprintf(buffer, sizeof buffer, (spec + conversion).c_str(), v);
      return buffer;
    }
    case 'c':
      if (auto* s = std::get_if<int64_t>(&arg)) return std::string(1, static_cast<char>(*s));
      if (auto* u = std::get_if<uint64_t>(&arg)) return std::string(1, static_cast<char>(*u));
      break;
    default:
      break;
  }
  // Texts, objects and unknown conversions end here, as does a real given for %c; the spec is not
  // applied.
  if (auto* text = std::get_if<std::string>(&arg)) return *text;
  if (auto* s = std::get_if<int64_t>(&arg)) return std::to_string(*s);
  if (auto* u = std::get_if<uint64_t>(&arg)) return std::to_string(*u);
  std::snprintf(buffer, sizeof buffer, "%g", std::get<double>(arg));
  return buffer;
}

bool is_flag(char c) { return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0'; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_length(char c) {
  return c == 'l' || c == 'h' || c == 'q' || c == 'z' || c == 'j' || c == 't' || c == 'L';
}

void cap(std::string& text) {
  if (text.size() <= kMaxLogMessageBytes) return;
  // text[end] is the first byte dropped. If it continues a character, the cut moves back to that
  // character's lead byte, which goes too.
  size_t end = kMaxLogMessageBytes;
  // Never cut a UTF-8 sequence in half.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  text += "\xE2\x80\xA6";
}

}  // namespace

RenderedMessage render_log_message(std::string_view format, const std::vector<LogArg>& args) {
  RenderedMessage out;
  size_t next_arg = 0;
  size_t i = 0;
  while (i < format.size()) {
    char c = format[i];
    if (c != '%') {
      out.full += c;
      out.redacted += c;
      ++i;
      continue;
    }
    if (i + 1 < format.size() && format[i + 1] == '%') {
      out.full += '%';
      out.redacted += '%';
      i += 2;
      continue;
    }
    size_t j = i + 1;
    Privacy privacy = Privacy::kDefault;
    if (j < format.size() && format[j] == '{') {
      size_t close = format.find('}', j);
      if (close == std::string_view::npos) break;  // malformed: the rest is dropped
      std::string_view attributes = format.substr(j + 1, close - j - 1);
      // Tested first, so an attribute list naming both private and public stays private.
      if (attributes.find("private") != std::string_view::npos ||
          attributes.find("sensitive") != std::string_view::npos) {
        privacy = Privacy::kPrivate;
      } else if (attributes.find("public") != std::string_view::npos) {
        privacy = Privacy::kPublic;
      }
      j = close + 1;
    }
    // Flags, width and precision, in that order and of bounded length, so the spec handed to
    // snprintf is always well formed; anything else ends the spec.
    std::string spec = "%";
    auto take = [&](auto accept, size_t max) {
      for (size_t n = 0; n < max && j < format.size() && accept(format[j]); ++n)
        spec += format[j++];
    };
    // "%5.2f" leaves "%5.2" in the spec and 'f' as the conversion.
    take(is_flag, 5);
    take(is_digit, 3);
    if (j < format.size() && format[j] == '.') {
      spec += format[j++];
      take(is_digit, 3);
    }
    while (j < format.size() && is_length(format[j])) ++j;  // the argument's own type decides
    // A spec without a conversion character is dropped with its % and takes no argument.
    if (j >= format.size()) break;
    const char conversion = format[j];
    i = j + 1;

    std::string value;
    // An unknown conversion uses up an argument too.
    if (next_arg < args.size()) {
      value = format_number(spec, args[next_arg++], conversion);
    } else {
      value = "<missing>";
    }
    const bool is_object_like = conversion == 's' || conversion == '@' || conversion == 'S';
    const bool hidden =
        privacy == Privacy::kPrivate || (privacy == Privacy::kDefault && is_object_like);
    out.full += value;
    out.redacted += hidden ? std::string(kPrivateMarker) : value;
  }
  // Capped separately, since a long private value can push only the full text over the limit.
  cap(out.full);
  cap(out.redacted);
  return out;
}

}  // namespace velk::platform
