// Decoding of the upgrade tool's messages: which receiver call each message
// makes, and which the readers refuse.
#include <gtest/gtest.h>
#include <json/reader.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "enterprise/tools/upgrade/client/source/json_stream.h"
#include "tests/enterprise/tools/upgrade/client/payload.h"
#include "tests/enterprise/tools/upgrade/client/recording_ipc_control.h"

namespace {

using UpgradeTesting::Payload;
using Calls = std::vector<std::string>;

// Has no braces, so that it can be spliced into a larger object or wrapped in braces by itself, as
// the type_missing row does.
const std::string kAw = R"("Action":"a","Workflow":"w")";

// Message(5, kAw) gives {"CtrlType":5,"Action":"a","Workflow":"w"}. The comma is always written,
// so members must not be empty; rows without further members, or with a type that is not a plain
// int, spell out their JSON instead.
std::string Message(int type, const std::string& members) {
  return "{\"CtrlType\":" + std::to_string(type) + "," + members + "}";
}

TEST(IpcBridge, DispatchTable) {
  // Base64 text holds no quotes or backslashes, so it can stand between JSON quotes without
  // escaping.
  const std::string chain = Payload(UpgradeTesting::SampleChain());
  const std::string quoted = "\"" + chain + "\"";
  // A blob the reader refuses: version 2.
  const unsigned char version2[16] = {2, 1, 0, 4, 0};
  const std::string refused = "\"" + UpgradeTesting::Base64(version2, sizeof version2) + "\"";
  // Several rows sit where a careless conversion would give a valid message. 4294967301 is 2^32 +
  // 5 and would become type 5, scheduled, if cut to 32 bits. JSON true counts as 1 and null as 0,
  // and 2.9 is cut to 2, while the text "5" is not taken as a number. "QUJD" is valid Base64 but
  // decodes to just three bytes, too few for an error blob.
  const struct {
    const char* name;
    std::string json;
    // The exact calls in order; an empty list means that the message is dropped. A completion
    // makes two calls, the receiver's first and the trap's second, both with the same error.
    // Statuses 1 and 3 bring an error code of their own, whereas status 2 takes its error from the
    // payload and is dropped without a usable one.
    Calls calls;
  } rows[] = {
      // "CtrlType" outside 1 to 8, or not usable: nothing.
      {"type_0", Message(0, kAw), {}},
      {"type_9", Message(9, kAw), {}},
      {"type_negative", R"({"CtrlType":-1,"Action":"a","Workflow":"w"})", {}},
      {"type_text", R"({"CtrlType":"five","Action":"a","Workflow":"w"})", {}},
      {"type_number_as_text", R"({"CtrlType":"5","Action":"a","Workflow":"w"})", {}},
      {"type_beyond_32_bits", R"({"CtrlType":4294967301,"Action":"a","Workflow":"w"})", {}},
      {"type_missing", "{" + kAw + "}", {}},
      {"type_null_is_0", R"({"CtrlType":null,"Action":"a","Workflow":"w"})", {}},
      // 1: completion.
      {"completion_0", Message(1, R"("CompletionStatus":0)"), {"completion 0 0", "trap 0"}},
      {"completion_1", Message(1, R"("CompletionStatus":1)"), {"completion 1 0x28C0004", "trap 0x28C0004"}},
      {"completion_2_payload",
       Message(1, R"("CompletionStatus":2,"ErrorPayload":)" + quoted),
       {"completion 2 0x40001>0x40011", "trap 0x40001>0x40011"}},
      {"completion_2_no_payload", Message(1, R"("CompletionStatus":2)"), {}},
      {"completion_2_refused_payload", Message(1, R"("CompletionStatus":2,"ErrorPayload":)" + refused), {}},
      {"completion_3", Message(1, R"("CompletionStatus":3)"), {"completion 3 0x28C0003", "trap 0x28C0003"}},
      {"completion_4", Message(1, R"("CompletionStatus":4)"), {}},
      {"completion_no_status", R"({"CtrlType":1})", {"completion 0 0", "trap 0"}},
      {"completion_status_negative_counts_as_none",
       Message(1, R"("CompletionStatus":-1)"),
       {"completion 0 0", "trap 0"}},
      {"completion_type_true",
       R"({"CtrlType":true,"CompletionStatus":1})",
       {"completion 1 0x28C0004", "trap 0x28C0004"}},
      // 2: message.
      {"message", Message(2, kAw + R"(,"Details":"copying")"), {"message a/w copying"}},
      {"message_without_details", Message(2, kAw), {}},
      {"message_without_workflow", Message(2, R"("Action":"a","Details":"d")"), {}},
      {"message_details_null", Message(2, kAw + R"(,"Details":null)"), {"message a/w "}},
      {"message_details_array", Message(2, kAw + R"(,"Details":["d"])"), {}},
      // 3: progress.
      {"progress", Message(3, kAw + R"(,"ProgressCurrent":3,"ProgressTotal":4)"), {"progress a/w 3/4"}},
      {"progress_without_total", Message(3, kAw + R"(,"ProgressCurrent":3)"), {}},
      {"progress_negative", Message(3, kAw + R"(,"ProgressCurrent":-3,"ProgressTotal":4)"), {}},
      {"progress_reals_and_boolean",
       Message(3, kAw + R"(,"ProgressCurrent":2.9,"ProgressTotal":true)"),
       {"progress a/w 2/1"}},
      {"progress_numbers_as_text", Message(3, kAw + R"(,"ProgressCurrent":"3","ProgressTotal":"4")"), {}},
      {"progress_null_is_0", Message(3, kAw + R"(,"ProgressCurrent":null,"ProgressTotal":4)"), {"progress a/w 0/4"}},
      // 4: issue, payload required.
      {"issue", Message(4, kAw + R"(,"ErrorPayload":)" + quoted), {"issue a/w 0x40001>0x40011"}},
      {"issue_no_payload", Message(4, kAw), {}},
      {"issue_empty_payload", Message(4, kAw + R"(,"ErrorPayload":"")"), {}},
      {"issue_invalid_base64", Message(4, kAw + R"(,"ErrorPayload":"@@@@")"), {}},
      {"issue_unpadded_base64", Message(4, kAw + R"(,"ErrorPayload":"QUI")"), {}},
      {"issue_blob_too_short", Message(4, kAw + R"(,"ErrorPayload":"QUJD")"), {}},
      {"issue_refused_blob", Message(4, kAw + R"(,"ErrorPayload":)" + refused), {}},
      // 5: scheduled; names that are numbers or booleans become their text.
      {"scheduled", Message(5, kAw), {"scheduled a/w"}},
      {"scheduled_real_type", R"({"CtrlType":5.0,"Action":"a","Workflow":"w"})", {"scheduled a/w"}},
      {"scheduled_converted_names", Message(5, R"("Action":12,"Workflow":false)"), {"scheduled 12/false"}},
      {"scheduled_null_names", Message(5, R"("Action":null,"Workflow":null)"), {"scheduled /"}},
      {"scheduled_object_name", Message(5, R"("Action":{},"Workflow":"w")"), {}},
      // 6: skipped, payload optional.
      {"skipped", Message(6, kAw), {"skipped a/w 0"}},
      {"skipped_payload", Message(6, kAw + R"(,"ErrorPayload":)" + quoted), {"skipped a/w 0x40001>0x40011"}},
      {"skipped_invalid_payload", Message(6, kAw + R"(,"ErrorPayload":"!")"), {"skipped a/w 0"}},
      // 7: in interest.
      {"in_interest", Message(7, kAw + R"(,"Details":"\u0416\u0443\u043a")"), {"in a/w \u0416\u0443\u043a"}},
      {"in_interest_without_details", Message(7, kAw), {}},
      // 8: out of interest, status 0 to 2.
      {"out_of_interest", Message(8, kAw + R"(,"CompletionStatus":0)"), {"out a/w 0 0"}},
      {"out_of_interest_payload",
       Message(8, kAw + R"(,"CompletionStatus":2,"ErrorPayload":)" + quoted),
       {"out a/w 2 0x40001>0x40011"}},
      {"out_of_interest_status_3", Message(8, kAw + R"(,"CompletionStatus":3)"), {}},
      {"out_of_interest_no_status", Message(8, kAw), {}},
  };
  for (const auto& row : rows) {
    // A new recording, bridge and stream for each row, so that neither calls nor leftover bytes
    // reach the next one.
    auto recording = std::make_shared<UpgradeTesting::Recording>();
    // The same object goes in twice, as the shared receiver and as a raw pointer to the trap. The
    // local shared pointer is declared first and so outlives both the bridge and the stream.
    EnterpriseUpgrade::IpcBridge bridge(recording, recording.get());
    EnterpriseUpgrade::JsonStream stream(&bridge);
    stream.Write(row.json.data(), row.json.size());
    // Compared straight after the write, so the calls have to be made within Write. Comparing the
    // whole list also catches a call too many.
    EXPECT_EQ(recording->calls, row.calls) << row.name << ": " << row.json;
  }
}

// What each field reader makes of one message, or "threw". Through the stream
// a throwing reader would only look like a refusal, so they are called here
// directly.
std::string ReadEveryField(const std::string& json) {
  Json::Value message;
  std::istringstream in(json);
  // The builder's defaults accept a root that is no object, which the "[1]" and "\"CtrlType\""
  // inputs below rely on. "unparsed" keeps a mistake in a test's JSON apart from a reader's
  // refusal.
  if (!Json::parseFromStream(Json::CharReaderBuilder(), in, &message, nullptr)) return "unparsed";
  try {
    EnterpriseUpgrade::ActionInfo action;
    Common::UString details;
    EnterpriseUpgrade::ActionProgress progress;
    std::uint32_t status = 9;
    // Starts at a value that no row expects, so the 0 in "completion=1:0:0" shows that the reader
    // stored it.
    std::uint32_t completion = 9;
    Common::Error completionError;
    Common::Error payload;
    // Called ahead of the return expression, because C++ does not fix the order in which the
    // operands of + are evaluated: completion and completionError could otherwise be printed
    // before they are filled.
    const bool completed = EnterpriseUpgrade::ReadCompletion(message, completion, completionError);
    return "type=" + std::to_string(EnterpriseUpgrade::ReadCtrlType(message)) +
           " action=" + std::to_string(EnterpriseUpgrade::ReadAction(message, action)) +
           " details=" + std::to_string(EnterpriseUpgrade::ReadDetails(message, details)) +
           " progress=" + std::to_string(EnterpriseUpgrade::ReadProgress(message, progress)) +
           " status=" + std::to_string(EnterpriseUpgrade::ReadCompletionStatus(message, status)) +
           " completion=" + std::to_string(completed) + ":" + std::to_string(completion) + ":" +
           UpgradeTesting::Codes(completionError) +
           " payload=" + std::to_string(EnterpriseUpgrade::ReadErrorPayload(message, payload));
  } catch (...) {
    return "threw";
  }
}

// Every member set to one value of a type its reader cannot take: refused
// (numbers and texts still convert to strings), and nothing thrown.
TEST(IpcBridge, ReadersRefuseOtherTypesWithoutThrowing) {
  // The completion reader succeeds even here: an unusable status counts as none and reads as
  // status 0 without an error. The other fields show 0 because their reader returned false or, for
  // the type, the number 0.
  const char kRefusedAll[] = "type=0 action=0 details=0 progress=0 status=0 completion=1:0:0 payload=0";
  // Numbers and texts convert to strings, so the action names and the details are accepted. The
  // payload still fails for the text "7", since one character is no complete Base64 group of four.
  const char kTextsOnly[] = "type=0 action=1 details=1 progress=0 status=0 completion=1:0:0 payload=0";
  // Each value probes another way to miss an unsigned 32-bit number: -0.5 would become 0 if merely
  // cut, 4294967296 is one past the largest value, and 1e300 fits no integer type. The array and
  // the object cannot become strings either.
  const struct {
    const char* value;
    const char* fields;
  } rows[] = {
      {"-1", kTextsOnly},    {"-0.5", kTextsOnly}, {"4294967296", kTextsOnly}, {"1e300", kTextsOnly},
      {"\"7\"", kTextsOnly}, {"[1]", kRefusedAll}, {"{\"a\":1}", kRefusedAll},
  };
  for (const auto& row : rows) {
    std::string json = "{";
    // Puts the same value under all the names, giving {"CtrlType":-1,"Action":-1, and so on. The
    // text is longer than its opening brace once a member has been added, which decides whether a
    // comma comes first.
    for (const char* name : {"CtrlType", "Action", "Workflow", "Details", "ProgressCurrent", "ProgressTotal",
                             "CompletionStatus", "ErrorPayload"})
      json += std::string(json.size() > 1 ? "," : "") + "\"" + name + "\":" + row.value;
    json += "}";
    EXPECT_EQ(ReadEveryField(json), row.fields) << json;
  }
  // A message that is no object has no members.
  EXPECT_EQ(ReadEveryField("[1]"), kRefusedAll);
  // The text equals a member's name but is still no object; jsoncpp throws on a lookup by name in
  // a string, so each reader has to check for an object first.
  EXPECT_EQ(ReadEveryField("\"CtrlType\""), kRefusedAll);
}

}  // namespace
