#include "enterprise/tools/register_agent/registration_rest_api/server_api.h"

#include <cstdlib>
#include <memory>

#include <json/reader.h>

Json::Value ParseJsonReply(const std::string& body) {
  if (body.empty()) return Json::Value();
  try {
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    if (!reader->parse(body.data(), body.data() + body.size(), &root, &errors)) return Json::Value();
    return root;
  } catch (const std::exception&) {
    // The reader throws past its nesting limit; a reply like that is no reply.
    return Json::Value();
  }
}

std::pair<std::int32_t, std::string> SplitNumberPrefix(const std::string& text) {
  const std::size_t semicolon = text.find(';');
  if (semicolon == std::string::npos) return {0, text};
  const std::string digits = text.substr(0, semicolon);
  const auto number = static_cast<std::int32_t>(static_cast<std::uint32_t>(std::strtoull(digits.c_str(), nullptr, 10)));
  return {number, text.substr(semicolon + 1)};
}

Json::Value JsonMember(const Json::Value& value, const char* name) {
  if (!value.isObject()) return Json::Value();
  const Json::Value* member = value.find(name, name + std::char_traits<char>::length(name));
  return member != nullptr ? *member : Json::Value();
}

std::string JsonMemberText(const Json::Value& value, const char* name) {
  const Json::Value member = JsonMember(value, name);
  if (member.isString()) return member.asString();
  if (member.isBool()) return member.asBool() ? "true" : "false";
  return std::string();
}
