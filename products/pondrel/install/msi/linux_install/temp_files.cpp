#include "products/pondrel/install/msi/linux_install/temp_files.h"

#include <cstdlib>
#include <cstring>
#include <string>

char* ReadWholeFile(FILE* stream) {
  if (stream == nullptr) return nullptr;
  rewind(stream);
  std::string text;
  char* line = nullptr;
  size_t capacity = 0;
  ssize_t length;
  while ((length = getline(&line, &capacity, stream)) > 0) {
    size_t skip = strspn(line, " \t");
    text.append(line + skip, static_cast<size_t>(length) - skip);
    text.push_back('\n');
  }
  free(line);
  char* result = static_cast<char*>(malloc(text.size() + 1));
  if (result != nullptr) memcpy(result, text.c_str(), text.size() + 1);
  return result;
}
