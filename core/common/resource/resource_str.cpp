/*
 * Copies a product string out for the caller, or throws error 25 with the requested name when the
 * lookup gives null.
 */
#include "core/common/resource/message_table.h"
#include "core/common/resource/xml_resource.h"
#include "core/common/token_enum.h"

Common::UString GetStringResource(const char* name) {
  if (const unsigned short* value = GetResourceValue(name)) return value;
  throw Common::ErrorImpl(25, GetMessageText(MSG_RESOURCE_STRING_NOT_FOUND), name ? name : "",
                          Common::MakeErrorLocation("core/common/resource_str", "GetStringResource", 21));
}
