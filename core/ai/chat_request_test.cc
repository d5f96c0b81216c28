#include "core/ai/chat_request.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace velk::ai {
namespace {

Configuration byos(std::string model = "m") {
  Configuration c = ai_configuration_default();
  c.enabled = true;
  c.provider = core::AiProvider::kByos;
  c.endpoint = "https://api.example.com/v1";
  c.model_id = std::move(model);
  return c;
}

// Member names of every object, in the order written, checked to be in byte order; the
// oracle keeps insertion order.
void ExpectMembersInByteOrder(const nlohmann::ordered_json& value, const std::string& where) {
  if (value.is_object()) {
    std::string previous;
    bool first = true;
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (!first) {
        EXPECT_LT(previous, it.key()) << where;
      }
      previous = it.key();
      first = false;
      ExpectMembersInByteOrder(it.value(), where + "." + it.key());
    }
  } else if (value.is_array()) {
    for (const auto& item : value) ExpectMembersInByteOrder(item, where + "[]");
  }
}

TEST(ChatRequestTest, SystemPromptAndSchemaTexts) {
  const std::string_view prompt = ai_wire_system_prompt();
  EXPECT_EQ(prompt.size(), 2295u);
  std::vector<size_t> lengths;
  size_t start = 0;
  for (size_t i = 0; i < prompt.size(); ++i) {
    if (prompt[i] == '\n') {
      lengths.push_back(i - start);
      start = i + 1;
    }
  }
  EXPECT_EQ(start, prompt.size()) << "the last line ends with a line feed";
  EXPECT_EQ(lengths, (std::vector<size_t>{296, 365, 662, 425, 0, 273, 115, 151}));
  EXPECT_EQ(prompt.find_first_of("\"\\<>"), std::string_view::npos);
  EXPECT_TRUE(prompt.starts_with("You explain structured device-security metadata."));

  const std::string_view schema = ai_wire_answer_schema();
  EXPECT_EQ(schema.size(), 757u);
  const auto parsed = nlohmann::ordered_json::parse(schema);
  EXPECT_EQ(parsed.dump(), schema) << "compact";
  ExpectMembersInByteOrder(parsed, "schema");
  EXPECT_EQ(
      parsed["required"],
      nlohmann::ordered_json::parse(
          R"(["verdict","confidence","benign_explanations","concerns","verification_steps"])"));
  EXPECT_EQ(parsed["properties"]["verdict"]["enum"],
            nlohmann::ordered_json::parse(R"(["benign","suspicious","unknown"])"));
  const auto& concern = parsed["properties"]["concerns"]["items"];
  EXPECT_EQ(concern["required"], nlohmann::ordered_json::parse(R"(["text","evidence_refs"])"));
  EXPECT_EQ(concern["properties"]["evidence_refs"]["items"]["pattern"], "^[er][1-9][0-9]{0,3}$");
  EXPECT_EQ(concern["properties"]["evidence_refs"]["maxItems"], 20);
  EXPECT_EQ(parsed["additionalProperties"], false);
}

TEST(ChatRequestTest, BodyBytes) {
  const std::string case_json = R"({"a":"x\y","b":"é"})"
                                "\n";
  AiResult<std::string> body = ai_wire_build_chat_request(byos("gpt-4o"), case_json);
  ASSERT_TRUE(body.ok());
  std::string prompt_escaped;
  append_chat_json_string(prompt_escaped, ai_wire_system_prompt());
  EXPECT_EQ(prompt_escaped.size(), 2303u + 2);
  const std::string expected =
      R"({"messages":[{"content":)" + prompt_escaped +
      R"(,"role":"system"},{"content":"{\"a\":\"x\\y\",\"b\":\"é\"}\n","role":"user"}],)"
      R"("model":"gpt-4o","response_format":{"json_schema":{"name":"velk_assessment","schema":)" +
      std::string(ai_wire_answer_schema()) +
      R"(,"strict":true},"type":"json_schema"},"stream":false})";
  EXPECT_EQ(body.value(), expected);

  // The oracle reads it back to the same inputs, members in byte order everywhere.
  const auto parsed = nlohmann::ordered_json::parse(body.value());
  ExpectMembersInByteOrder(parsed, "body");
  EXPECT_EQ(parsed["messages"][0]["content"], std::string(ai_wire_system_prompt()));
  EXPECT_EQ(parsed["messages"][1]["content"], case_json);
  EXPECT_EQ(parsed["messages"][1]["role"], "user");
  EXPECT_EQ(parsed["stream"], false);

  AiResult<std::string> again = ai_wire_build_chat_request(byos("gpt-4o"), case_json);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again.value(), body.value());
}

TEST(ChatRequestTest, StringEscapes) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"plain/solidus", R"("plain/solidus")"},
      {"q\"b\\", R"("q\"b\\")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7f\xC3\xA9\xF0\x9F\x98\x80", "\"\x7f\xC3\xA9\xF0\x9F\x98\x80\""},
      {"<>&'", R"("<>&'")"},
      {"", R"("")"},
  };
  for (const Case& c : cases) {
    std::string out;
    append_chat_json_string(out, c.in);
    EXPECT_EQ(out, c.out);
  }
}

TEST(ChatRequestTest, SizeCapAtExactly65536Bytes) {
  // 62,269 bytes that need no escaping plus the fixed members and model "m" make 65,536.
  const std::string fits(62'269, 'a');
  AiResult<std::string> body = ai_wire_build_chat_request(byos("m"), fits);
  ASSERT_TRUE(body.ok());
  EXPECT_EQ(body->size(), 65'536u);
  EXPECT_EQ(ai_wire_build_chat_request(byos("m"), fits + "a").error(),
            AiErrorCode::kInvalidRequest);

  // Escapes count as written: one quotation mark less in the text, two bytes in the body.
  std::string escaped(62'268, 'a');
  escaped[100] = '"';
  body = ai_wire_build_chat_request(byos("m"), escaped);
  ASSERT_TRUE(body.ok());
  EXPECT_EQ(body->size(), 65'536u);
  escaped[101] = '\n';
  EXPECT_EQ(ai_wire_build_chat_request(byos("m"), escaped).error(), AiErrorCode::kInvalidRequest);

  EXPECT_EQ(ai_wire_build_chat_request(byos("m"), std::string(1 << 20, '"')).error(),
            AiErrorCode::kInvalidRequest);
}

TEST(ChatRequestTest, GateComesFirst) {
  Configuration off = byos();
  off.enabled = false;
  off.endpoint = "http://192.168.1.1";
  EXPECT_EQ(ai_wire_build_chat_request(off, "{}").error(), AiErrorCode::kDisabled);
  Configuration velk = byos();
  velk.provider = core::AiProvider::kVelk;
  EXPECT_EQ(ai_wire_build_chat_request(velk, "{}").error(), AiErrorCode::kServiceUnavailable);
  Configuration bad = byos();
  bad.endpoint = "http://192.168.1.1";
  EXPECT_EQ(ai_wire_build_chat_request(bad, "{}").error(), AiErrorCode::kInvalidRequest);
  EXPECT_EQ(ai_error_text(AiErrorCode::kInvalidRequest),
            "ai.invalid_request: outbound validation failed");
}

}  // namespace
}  // namespace velk::ai
