/*
 * Feeds AiAnswerReader scripted head lines and body pieces in the order a transfer delivers them,
 * then compares what finish() returns. The table test builds a new reader for each case through
 * read(), so no state passes from one row to the next. The second test drives one reader by hand
 * to show that a refusal lasts through later input.
 */
#include "app/ai/ai_answer_reader.h"

#include <gtest/gtest.h>

#include <vector>

namespace velk::app::ai {
namespace {

using Outcome = std::variant<std::string, AiTransportError>;

// The default limit of 16 bytes lets the table reach the boundary with short bodies: pieces of 10
// and 6 bytes add up to 16 and are returned, while 10 and 7 make 17 and are refused.
Outcome read(const std::vector<std::string>& head, const std::vector<std::string>& pieces,
             std::size_t limit = 16) {
  AiAnswerReader reader(limit);
  for (const auto& line : head) reader.headLine(line);
  for (const auto& piece : pieces) {
    // A false return means the answer is already refused, so the remaining pieces are not offered;
    // finish() still reports the reason.
    if (!reader.body(piece)) break;
  }
  return reader.finish();
}

TEST(AiAnswerReaderTest, HeadAndBodyCases) {
  const std::string ok = "HTTP/1.1 200 OK\r\n";
  const std::string json = "Content-Type: application/json\r\n";
  const std::string end = "\r\n";
  const auto invalid = AiTransportError::invalidResponse;
  const auto large = AiTransportError::responseTooLarge;
  // Rows without pieces never call body(), so their expected errors have to come out of finish()
  // alone. An accepted head with no pieces yields an empty string, which the variant keeps apart
  // from an error.
  struct Case {
    const char* name;
    std::vector<std::string> head;
    std::vector<std::string> pieces;
    Outcome expected;
  } cases[] = {
      {"plain answer", {ok, json, end}, {"{\"a\":", "1}"}, std::string("{\"a\":1}")},
      {"empty body", {ok, json, end}, {}, std::string()},
      {"header names in any case, value blanks trimmed",
       {ok, "content-TYPE:   Application/Json;charset=UTF-8 \r\n", end},
       {"{}"},
       std::string("{}")},
      {"no status line", {json, end}, {"{}"}, invalid},
      {"malformed status", {"HTTP/1.1 2x0 OK\r\n", json, end}, {"{}"}, invalid},
      {"status 204", {"HTTP/1.1 204 No Content\r\n", json, end}, {}, invalid},
      {"redirect", {"HTTP/1.1 302 Found\r\n", "Location: /x\r\n", json, end}, {"{}"}, invalid},
      {"interim answer, then the real head",
       {"HTTP/1.1 100 Continue\r\n", end, ok, json, end},
       {"{}"},
       std::string("{}")},
      {"real head, then a head from an earlier answer is not kept",
       {"HTTP/1.1 200 OK\r\n", json, "HTTP/1.1 500 Oops\r\n", json, end},
       {"{}"},
       invalid},
      {"missing content type", {ok, end}, {"{}"}, invalid},
      {"text/json", {ok, "Content-Type: text/json\r\n", end}, {"{}"}, invalid},
      {"json only as a suffix", {ok, "Content-Type: x-application/json\r\n", end}, {"{}"}, invalid},
      {"two content types", {ok, json, "Content-Type: text/html\r\n", end}, {"{}"}, invalid},
      {"declared at the limit",
       {ok, json, "Content-Length: 16\r\n", end},
       {std::string(16, 'x')},
       std::string(16, 'x')},
      {"declared past the limit", {ok, json, "Content-Length: 17\r\n", end}, {"x"}, large},
      {"declared past the limit, no byte came",
       {ok, json, "Content-Length: 17\r\n", end},
       {},
       large},
      {"huge declared length",
       {ok, json, "Content-Length: 99999999999999999999\r\n", end},
       {},
       invalid},
      {"negative length", {ok, json, "Content-Length: -1\r\n", end}, {}, invalid},
      {"conflicting lengths",
       {ok, json, "Content-Length: 2\r\n", "Content-Length: 3\r\n", end},
       {"{}"},
       invalid},
      {"undeclared, read to the limit",
       {ok, json, end},
       {std::string(10, 'x'), std::string(6, 'x')},
       std::string(16, 'x')},
      {"undeclared, one byte past",
       {ok, json, end},
       {std::string(10, 'x'), std::string(7, 'x')},
       large},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read(c.head, c.pieces), c.expected) << c.name;
  }
}

TEST(AiAnswerReaderTest, RefusedAnswerStaysRefused) {
  // With a limit of 4, "abcd" fills the allowance exactly and "e" is the fifth byte that goes past
  // it.
  AiAnswerReader reader(4);
  reader.headLine("HTTP/1.1 200 OK\r\n");
  reader.headLine("Content-Type: application/json\r\n");
  EXPECT_TRUE(reader.body("abcd"));
  EXPECT_FALSE(reader.body("e"));
  // An empty piece adds no bytes, so false here can only come from the earlier refusal being
  // remembered.
  EXPECT_FALSE(reader.body(""));
  // A line arriving after the body must not clear the stored error or replace it with another one.
  reader.headLine("X-Trailer: 1\r\n");
  EXPECT_EQ(reader.finish(), Outcome(AiTransportError::responseTooLarge));
}

}  // namespace
}  // namespace velk::app::ai
