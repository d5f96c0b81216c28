/*
 * Turns XML property-list text into a PlistValue tree by recursive descent over Qt's pull parser.
 * read_xml_plist checks the size and then makes a Reader for one document, whose methods share a
 * single stream position: next_start steps to a child, and read_value picks the kind by element
 * name and consumes the element, calling itself for array and dict members. Failures are held in
 * two places, the reader's own error_ and the stream's error state. read_document looks at both at
 * the end, so no partial tree is handed out.
 */
#include "platform/bundle/xml_plist.h"

#include <QByteArray>
#include <QDateTime>
#include <QTimeZone>
#include <QXmlStreamReader>
#include <cmath>
#include <limits>

namespace velk::platform {
namespace {

class Reader {
 public:
  // QByteArray copies the bytes here, so the caller's buffer need not outlive the reader.
  explicit Reader(std::string_view bytes)
      : xml_(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()))) {}

  std::optional<PlistValue> read_document(std::string* error) {
    std::optional<PlistValue> result;
    if (!next_start()) {
      fail("no <plist> element");
    } else if (xml_.name() != u"plist") {
      fail("the root element is not <plist>");
    } else if (!next_start()) {
      fail("<plist> holds no value");
    } else {
      result = read_value(1);
      // After the value only the closing </plist> may follow.
      if (result && next_start()) fail("more than one value in <plist>");
    }
    // A false next_start can mean a plain end or a failure, so both error states decide. The
    // parser's text is used only when the reader gave no reason of its own.
    if (!error_.empty() || xml_.hasError()) {
      if (error) *error = error_.empty() ? xml_.errorString().toStdString() : error_;
      return std::nullopt;
    }
    return result;
  }

 private:
  // Advances to the next start element; false at the end of the enclosing element, at the
  // end of the document or on an error.
  bool next_start() {
    while (!xml_.atEnd()) {
      switch (xml_.readNext()) {
        case QXmlStreamReader::StartElement:
          return true;
        case QXmlStreamReader::EndElement:
        case QXmlStreamReader::Invalid:
          return false;
        case QXmlStreamReader::Characters:
          if (!xml_.isWhitespace()) {
            fail("text outside an element");
            return false;
          }
          break;
        // The XML declaration, the DOCTYPE and comments land here and are passed over.
        default:
          break;
      }
    }
    return false;
  }

  // The first reason wins, so the callers' broader messages cannot hide it. For "<plist>text",
  // next_start reports text outside an element, and the later "<plist> holds no value" is dropped.
  void fail(std::string reason) {
    if (error_.empty()) error_ = std::move(reason);
  }

  // Consumes the element through its end tag, so the following next_start sees a sibling or the
  // parent's end. A child element becomes a stream error; an empty element gives an empty text.
  std::optional<std::string> element_text() {
    QString text = xml_.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
    if (xml_.hasError()) return std::nullopt;
    return text.toStdString();
  }

  // Expects the stream on a start element and, on success, leaves it on the matching end. The top
  // value has depth 1 and each array or dict adds one, which bounds the recursion: 64 nested
  // arrays pass and a 65th is refused.
  std::optional<PlistValue> read_value(int depth) {
    if (depth > kMaxXmlPlistDepth) {
      fail("nesting too deep");
      return std::nullopt;
    }
    // A copy is needed because name() is a view into the parser that further reading invalidates,
    // and the name is used again after element_text.
    const QString name = xml_.name().toString();
    if (name == u"string") {
      auto text = element_text();
      if (!text) return std::nullopt;
      return PlistValue{std::move(*text)};
    }
    if (name == u"true" || name == u"false") {
      // Read only to move past the end tag; the value comes from the element name.
      auto text = element_text();
      if (!text) return std::nullopt;
      return PlistValue{name == u"true"};
    }
    if (name == u"integer") return read_integer();
    if (name == u"real") {
      auto text = element_text();
      if (!text) return std::nullopt;
      bool ok = false;
      double value = QString::fromStdString(*text).trimmed().toDouble(&ok);
      if (!ok) {
        fail("invalid <real>");
        return std::nullopt;
      }
      return PlistValue{value};
    }
    if (name == u"date") {
      auto text = element_text();
      if (!text) return std::nullopt;
      // The trailing Z makes Qt take the time as UTC: 2024-01-02T03:04:05Z becomes 1704164645.
      QDateTime date = QDateTime::fromString(QString::fromStdString(*text).trimmed(), Qt::ISODate);
      if (!date.isValid()) {
        fail("invalid <date>");
        return std::nullopt;
      }
      return PlistValue{PlistDate{date.toSecsSinceEpoch()}};
    }
    if (name == u"data") {
      auto text = element_text();
      if (!text) return std::nullopt;
      // Base64 text is often wrapped and indented, and the strict decoding below would reject that
      // white space.
      QByteArray compact;
      for (char c : *text) {
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') compact.append(c);
      }
      auto decoded =
          QByteArray::fromBase64Encoding(compact, QByteArray::AbortOnBase64DecodingErrors);
      if (!decoded) {
        fail("invalid <data>");
        return std::nullopt;
      }
      PlistData data;
      data.bytes.assign(decoded.decoded.begin(), decoded.decoded.end());
      return PlistValue{std::move(data)};
    }
    if (name == u"array") {
      PlistArray array;
      while (next_start()) {
        auto element = read_value(depth + 1);
        if (!element) return std::nullopt;
        array.push_back(std::move(*element));
      }
      // Tells a closed array from one that next_start left because of an error.
      if (!error_.empty() || xml_.hasError()) return std::nullopt;
      return PlistValue{std::move(array)};
    }
    if (name == u"dict") {
      PlistDict dict;
      // Each turn takes two start elements, the <key> and then its value.
      while (next_start()) {
        if (xml_.name() != u"key") {
          fail("a <dict> entry without <key>");
          return std::nullopt;
        }
        auto key = element_text();
        if (!key) return std::nullopt;
        if (!next_start()) {
          fail("a <key> without a value");
          return std::nullopt;
        }
        auto element = read_value(depth + 1);
        if (!element) return std::nullopt;
        // When a key is repeated, the later value replaces the earlier one.
        dict.insert_or_assign(std::move(*key), std::move(*element));
      }
      if (!error_.empty() || xml_.hasError()) return std::nullopt;
      return PlistValue{std::move(dict)};
    }
    fail("unknown element <" + name.toStdString() + ">");
    return std::nullopt;
  }

  // Decimal or 0x-hexadecimal with an optional sign; values beyond the signed 64-bit range
  // saturate.
  std::optional<PlistValue> read_integer() {
    auto text = element_text();
    if (!text) return std::nullopt;
    // A view into text, which stays alive until the method returns.
    std::string_view digits = *text;
    while (!digits.empty() && (digits.front() == ' ' || digits.front() == '\n' ||
                               digits.front() == '\t' || digits.front() == '\r')) {
      digits.remove_prefix(1);
    }
    while (!digits.empty() && (digits.back() == ' ' || digits.back() == '\n' ||
                               digits.back() == '\t' || digits.back() == '\r')) {
      digits.remove_suffix(1);
    }
    bool negative = false;
    if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) {
      negative = digits[0] == '-';
      digits.remove_prefix(1);
    }
    unsigned base = 10;
    // The sign is already gone, so "-0x10" gives -16. A bare "0x" is too short for this branch and
    // fails at the "x" as a decimal digit.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
      base = 16;
      digits.remove_prefix(2);
    }
    if (digits.empty()) {
      fail("invalid <integer>");
      return std::nullopt;
    }
    constexpr uint64_t kLimit = uint64_t{1} << 63;  // magnitude of INT64_MIN
    uint64_t magnitude = 0;
    for (char c : digits) {
      unsigned digit;
      if (c >= '0' && c <= '9') {
        digit = static_cast<unsigned>(c - '0');
      } else if (base == 16 && c >= 'a' && c <= 'f') {
        digit = static_cast<unsigned>(c - 'a' + 10);
      } else if (base == 16 && c >= 'A' && c <= 'F') {
        digit = static_cast<unsigned>(c - 'A' + 10);
      } else {
        fail("invalid <integer>");
        return std::nullopt;
      }
      // The test comes before the multiplication, so nothing can wrap. With 922337203685477580 so
      // far, a digit 8 gives exactly kLimit, while a 9 exceeds the quotient and is set to kLimit.
      // From there it stays at kLimit, but later characters are still checked.
      magnitude = magnitude > (kLimit - digit) / base ? kLimit : magnitude * base + digit;
    }
    int64_t value;
    // 2^63 does not fit a positive int64_t, so INT64_MIN is chosen directly instead of by
    // negation.
    if (negative) {
      value = magnitude >= kLimit ? std::numeric_limits<int64_t>::min()
                                  : -static_cast<int64_t>(magnitude);
    } else {
      value = magnitude >= kLimit ? std::numeric_limits<int64_t>::max()
                                  : static_cast<int64_t>(magnitude);
    }
    return PlistValue{value};
  }

  QXmlStreamReader xml_;
  // Empty until fail() is called; the parser's own errors stay in xml_.
  std::string error_;
};

}  // namespace

// The size is checked before the bytes are copied, and exactly kMaxXmlPlistBytes is still
// accepted. On success error is left untouched.
std::optional<PlistValue> read_xml_plist(std::string_view bytes, std::string* error) {
  if (bytes.size() > kMaxXmlPlistBytes) {
    if (error) *error = "property list too large";
    return std::nullopt;
  }
  return Reader(bytes).read_document(error);
}

}  // namespace velk::platform
