// The TextFormat library in a program whose archive holds a ru catalogue
// (language number "0", its own unit texts). The probe switches the
// language to ru and shows the plural forms and that the size formatter
// keeps the unit texts of start-up.
#include <unicode/locid.h>

#include <cstdio>
#include <limits>
#include <string>

#include "core/common/language.h"
#include "core/common/resource/message_table.h"
#include "core/common/resource/resource_archive.h"
#include "text_format/formatters.h"
#include "text_format/message_format.h"

namespace {

void Print(const char* label, const Common::UString& text) {
  std::printf("%s", label);
  for (unsigned short unit : text) std::putchar(unit < 128 ? static_cast<char>(unit) : '?');
  std::putchar('\n');
}

}  // namespace

int main() {
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale::setDefault(icu::Locale("en_US"), status);
  ForceLanguage("ru");
  std::printf("catalogue %s, language number %s\n", GetCatalogueLanguage().c_str(),
              GetMessageText(MSG_LANGUAGE_NUMBER));
  Print("catalogue unit:", GetMessageText(MSG_SIZE_UNIT_KB));

  std::unique_ptr<TextFormat::MessageFormat> format;
  TextFormat::CreateMessageFormat(format);
  const TextFormat::FormatArgument size = std::int64_t{1536};
  Print("size: ", format->Format(Common::UString{'{', '0', ',', 's', 'i', 'z', 'e', '}'}, &size, 1));

  const std::string pattern = "{0}: {0,concord,0#one|1#few|2#many}";
  const Common::UString wide(pattern.begin(), pattern.end());
  const TextFormat::FormatArgument values[] = {
      std::int64_t{1},
      std::int64_t{21},
      std::int64_t{101},
      std::int64_t{2},
      std::int64_t{4},
      std::int64_t{22},
      std::int64_t{0},
      std::int64_t{5},
      std::int64_t{11},
      std::int64_t{20},
      std::int64_t{111},
      std::uint64_t{3},
      -21.0,
      2.5,
      std::numeric_limits<double>::infinity(),
  };
  for (const auto& value : values) Print("", format->Format(wide, &value, 1));
  return 0;
}
