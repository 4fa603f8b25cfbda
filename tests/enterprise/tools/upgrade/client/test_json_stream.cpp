// Framing of the upgrade tool's output: which objects reach the consumer, in
// which order, whatever the sizes of the writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "enterprise/tools/upgrade/client/source/json_stream.h"

namespace {

// Records the "id" member of each object it gets.
class IdConsumer : public EnterpriseUpgrade::JsonConsumer {
 public:
  std::vector<int> ids;
  void Consume(const Json::Value& message) override {
    // An object without an integer id is recorded as -1, not skipped, so one that should have been
    // dropped still shows up in the comparison. The type is checked first because jsoncpp throws
    // on a named lookup in other values.
    ids.push_back(message.isObject() && message["id"].isInt() ? message["id"].asInt() : -1);
  }
};

std::string Repeat(const std::string& piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

struct Row {
  const char* name;
  std::string input;
  // Must not be 0, or the write loop would never advance.
  std::vector<std::size_t> writeSizes;  // each size is one run of the row
  std::vector<int> ids;
};

// The cap rows rest on a count: the text before the x's is 13 bytes and the end is 2, so the cap
// minus 15 x's makes an object of exactly the cap. The 5000 levels exceed jsoncpp's default
// nesting limit of 1000, yet their braces balance, so the object after them must still be found.
std::vector<Row> Rows() {
  const std::size_t all = std::string::npos;
  return {
      {"two_objects_in_one_write", R"({"id":1}{"id":2})", {all}, {1, 2}},
      {"one_object_byte_by_byte", R"({"id":1,"s":"a{b"})", {1}, {1}},
      {"text_and_line_feeds_around",
       "starting\n\n{\"id\":1}\nprogress: 10%\r\n{\"id\":2}\ndone\n",
       {1, 3, all},
       {1, 2}},
      {"stray_brace_and_quote_outside", "}\"{\"id\":1}\"}{\"id\":2}", {1, all}, {1, 2}},
      {"braces_and_escaped_quote_in_strings", R"({"id":1,"s":"}{\"}}"}{"id":2})", {1, 5, all}, {1, 2}},
      {"escaped_backslash_before_closing_quote", R"({"id":1,"s":"a\\"}{"id":2})", {1, all}, {1, 2}},
      {"broken_object_then_good", R"({"id":1 "x":2}{"id":2})", {1, all}, {2}},
      {"nested_5000_levels_then_good",
       Repeat("{\"a\":", 5000) + "1" + Repeat("}", 5000) + "{\"id\":2}",
       {1, 4096},
       {2}},
      {"object_over_the_cap_then_good",
       "{\"id\":1,\"s\":\"" + std::string(EnterpriseUpgrade::kMaxJsonObjectBytes, 'x') + "\"}{\"id\":2}",
       {4096},
       {2}},
      {"object_just_within_the_cap",
       "{\"id\":1,\"s\":\"" + std::string(EnterpriseUpgrade::kMaxJsonObjectBytes - 15, 'x') + "\"}",
       {4096},
       {1}},
  };
}

TEST(JsonStream, FramingTable) {
  for (const Row& row : Rows()) {
    for (std::size_t size : row.writeSizes) {
      IdConsumer consumer;
      EnterpriseUpgrade::JsonStream stream(&consumer);
      // Brings the npos of "all" down to the input's length, which makes a single write.
      const std::size_t step = std::min(size, row.input.size());
      for (std::size_t at = 0; at < row.input.size(); at += step) {
        const std::size_t n = std::min(step, row.input.size() - at);
        std::uint64_t written = 0;
        stream.Write(row.input.data() + at, n, written);
        // All bytes count as written even when the object they belong to is dropped.
        ASSERT_EQ(written, n) << row.name;
        // A dropped object must not leave the stream in a failed state.
        ASSERT_FALSE(stream.HoldsFailure()) << row.name;
      }
      EXPECT_EQ(consumer.ids, row.ids) << row.name << " in writes of " << step;
    }
  }
}

// A consumer that throws loses only its own object.
TEST(JsonStream, ThrowingConsumerLosesOnlyThatObject) {
  struct Throwing : EnterpriseUpgrade::JsonConsumer {
    int calls = 0;
    void Consume(const Json::Value&) override {
      // Counted before the throw, so a total of 2 proves that the second object arrived.
      if (++calls == 1) throw std::runtime_error("receiver failed");
    }
  } consumer;
  EnterpriseUpgrade::JsonStream stream(&consumer);
  const std::string input = R"({"id":1}{"id":2})";
  std::uint64_t written = 0;
  // Both objects come in one write, so the exception has to be caught between them inside Write.
  EXPECT_NO_THROW(stream.Write(input.data(), input.size(), written));
  EXPECT_EQ(consumer.calls, 2);
}

}  // namespace
