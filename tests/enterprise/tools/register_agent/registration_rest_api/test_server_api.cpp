/*
 * Pins down how a server's text reply is taken apart: a number before the first semicolon, a JSON
 * body, and single members read as text. Each test feeds literal replies and expects a neutral
 * value (0, null or an empty string) where the input does not fit, instead of an exception. The
 * tests share no state.
 */
#include "enterprise/tools/register_agent/registration_rest_api/server_api.h"

#include <gtest/gtest.h>

namespace {

TEST(ServerReplies, SplitNumberPrefix) {
  const struct {
    std::string text;
    std::int32_t number;
    std::string rest;
  } cases[] = {
      {"12;word", 12, "word"},  {"no separator", 0, "no separator"},
      {";after", 0, "after"},   {"404;{\"a\":1};x", 404, "{\"a\":1};x"},
      {"4294967297;x", 1, "x"},  // truncated to 32 bits
      {"abc;x", 0, "x"},        {"", 0, ""},
  };
  for (const auto& c : cases) {
    const auto [number, rest] = SplitNumberPrefix(c.text);
    EXPECT_EQ(number, c.number) << c.text;
    EXPECT_EQ(rest, c.rest) << c.text;
  }
}

TEST(ServerReplies, ParseJsonReplyGivesNullForNonJson) {
  for (const std::string body : {"", "plain text", "{\"a\":", "[1,2"})
    EXPECT_TRUE(ParseJsonReply(body).isNull()) << body;
  EXPECT_EQ(ParseJsonReply("{\"a\":\"b\"}")["a"].asString(), "b");
  EXPECT_TRUE(ParseJsonReply("\"text\"").isString());
}

TEST(ServerReplies, DeepNestingIsNullNotAnException) {
  // jsoncpp's readers throw once nesting passes their stack limit, 1000 by default; 5000 levels go
  // beyond it, 100 stay well within.
  const std::string deep = std::string(5000, '[') + std::string(5000, ']');
  EXPECT_TRUE(ParseJsonReply(deep).isNull());
  const std::string shallow = std::string(100, '[') + std::string(100, ']');
  EXPECT_TRUE(ParseJsonReply(shallow).isArray());
}

TEST(ServerReplies, MemberTextIsTypeChecked) {
  const Json::Value reply = ParseJsonReply(R"({"s":"x","t":true,"f":false,"n":5,"a":[1],"o":{},"z":null})");
  // Only strings and booleans have a text: the number 5 gives the same empty string as a missing
  // member.
  const std::pair<const char*, std::string> cases[] = {{"s", "x"}, {"t", "true"}, {"f", "false"}, {"n", ""},
                                                       {"a", ""},  {"o", ""},     {"z", ""},      {"missing", ""}};
  for (const auto& [name, text] : cases) EXPECT_EQ(JsonMemberText(reply, name), text) << name;
  // jsoncpp throws on a lookup by name in an array or number, so the type has to be checked first.
  EXPECT_EQ(JsonMemberText(ParseJsonReply("[1]"), "s"), "");
  EXPECT_EQ(JsonMemberText(ParseJsonReply("7"), "s"), "");
  EXPECT_TRUE(JsonMember(ParseJsonReply("\"s\""), "s").isNull());
}

}  // namespace
