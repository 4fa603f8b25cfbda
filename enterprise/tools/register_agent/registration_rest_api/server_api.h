#pragma once
// Lenient readers of the registration server's replies.
#include <cstdint>
#include <string>
#include <utility>

#include <json/value.h>

// The parsed document, or null for an empty body, text that is not JSON or
// nesting deeper than the reader allows. Never throws.
Json::Value ParseJsonReply(const std::string& body);

// "<status>;<body>": the decimal before the first ";" (truncated to 32
// bits, 0 without digits) and the rest; {0, text} when there is no ";".
std::pair<std::int32_t, std::string> SplitNumberPrefix(const std::string& text);

// Type-checked member reads: the member's text when it is a string, "true"
// or "false" for a boolean, else empty (missing, null, numbers, arrays,
// objects, and any member of a value that is no object).
std::string JsonMemberText(const Json::Value& value, const char* name);
// The member, or null when the value is no object or lacks it.
Json::Value JsonMember(const Json::Value& value, const char* name);
