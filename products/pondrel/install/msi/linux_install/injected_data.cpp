/*
 * Reads parameters from the last 4096 bytes of the packages bundle and decodes Base64.
 * LoadInjectedData reads the block and cuts out the payload between two markers;
 * GetInjectedParameter keeps that payload for the whole process and hands out single fields, still
 * encoded. DecodeBase64Block does the decoding with a table the caller picks, and
 * DecodeBase64String wraps it for the URL-safe alphabet. Missing or unusable data ends as an empty
 * string, with the reason in the log when the bundle itself cannot be used.
 */
#include "products/pondrel/install/msi/linux_install/injected_data.h"

#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "core/common/error_text.h"
#include "core/common/text_conversion.h"
#include "core/file/unix/native_name.h"
#include "core/file/unix/posixsp.h"
#include "products/pondrel/install/msi/linux_install/install_log.h"
#include "products/pondrel/install/msi/linux_install/installer_options.h"

namespace {

constexpr char kStartMarker[] = "ZORVANISTARTINJ";
constexpr char kEndMarker[] = "ZORVANIENDINJ";
// A payload that begins with this word counts as no data, whatever follows it.
constexpr char kNoDataPayload[] = "incipiens";
constexpr std::uint64_t kBlockSize = 4096;

// Runs at compile time. Every entry starts as invalid, so only the characters named below are
// accepted.
constexpr std::array<std::uint8_t, 128> MakeTable(bool urlSafe) {
  std::array<std::uint8_t, 128> table{};
  for (auto& entry : table) entry = kB64Invalid;
  for (int i = 0; i < 26; ++i) {
    table['A' + i] = static_cast<std::uint8_t>(i);
    table['a' + i] = static_cast<std::uint8_t>(26 + i);
  }
  for (int i = 0; i < 10; ++i) table['0' + i] = static_cast<std::uint8_t>(52 + i);
  table[urlSafe ? '-' : '+'] = 62;
  table[urlSafe ? '_' : '/'] = 63;
  // The dot is a real digit of value 0, not padding: it counts towards a group of four and adds
  // zero bits to the output.
  if (urlSafe) table['.'] = 0;
  table['\t'] = table['\n'] = table['\r'] = table[' '] = kB64Skip;
  table['='] = kB64Pad;
  return table;
}

constexpr std::array<std::uint8_t, 128> kUrlSafe = MakeTable(true);
constexpr std::array<std::uint8_t, 128> kStandard = MakeTable(false);

std::string ChainText(const Common::Error& error) {
  Common::UString text = FormatErrorChain(error);
  std::string utf8;
  Utf16ToUtf8(utf8, text.c_str(), text.size());
  return utf8;
}

}  // namespace

// The macro spells out eight entries per row, and sixteen rows fill the 128 entries from the table
// computed above.
const std::uint8_t kBase64UrlSafeTable[128] = {
#define ROW(i)                                                                                                       \
  kUrlSafe[i], kUrlSafe[i + 1], kUrlSafe[i + 2], kUrlSafe[i + 3], kUrlSafe[i + 4], kUrlSafe[i + 5], kUrlSafe[i + 6], \
      kUrlSafe[i + 7]
    ROW(0),  ROW(8),  ROW(16), ROW(24), ROW(32), ROW(40),  ROW(48),  ROW(56),
    ROW(64), ROW(72), ROW(80), ROW(88), ROW(96), ROW(104), ROW(112), ROW(120),
#undef ROW
};

const std::uint8_t kBase64StandardTable[128] = {
#define ROW(i)                                                                                            \
  kStandard[i], kStandard[i + 1], kStandard[i + 2], kStandard[i + 3], kStandard[i + 4], kStandard[i + 5], \
      kStandard[i + 6], kStandard[i + 7]
    ROW(0),  ROW(8),  ROW(16), ROW(24), ROW(32), ROW(40),  ROW(48),  ROW(56),
    ROW(64), ROW(72), ROW(80), ROW(88), ROW(96), ROW(104), ROW(112), ROW(120),
#undef ROW
};

namespace {

// Where the payload of a block lies: after the start marker, up to the first
// end marker (which cannot begin inside the start marker).
bool FindPayload(const std::string& tail, size_t& length) {
  if (tail.compare(0, strlen(kStartMarker), kStartMarker) != 0) return false;
  size_t end = tail.find(kEndMarker);
  if (end == std::string::npos) return false;
  // For "ZORVANISTARTINJa~bZORVANIENDINJ" the end marker is found at 18 and the start marker is 15
  // long, which leaves the 3 characters "a~b".
  length = end - strlen(kStartMarker);
  return true;
}

}  // namespace

// The start marker must be at the very beginning of the given text; it is not searched for further
// in.
std::string ExtractInjectedPayload(const std::string& tail) {
  size_t length = 0;
  return FindPayload(tail, length) ? tail.substr(strlen(kStartMarker), length) : std::string();
}

std::string LoadInjectedData() {
  const char* path = TheInstallerOptions.packages_bundle;
  LogInfo("LoadInjectedData called with bundle %s", path != nullptr ? path : "<NULL>");
  if (path == nullptr) {
    LogInfo("LoadInjectedData: no bundle -> no data");
    return {};
  }
  std::unique_ptr<posix_dir> current(OpenCurrentDir());
  std::unique_ptr<ri_file> bundle(current != nullptr ? current->OpenI(ConvertFromNative(path).c_str(), true) : nullptr);
  if (bundle == nullptr) {
    Common::Error error = current != nullptr ? TakeFileError(*current) : Common::Error();
    LogInfo("LoadInjectedData: failed to open bundle. Error:\n%s", ChainText(error).c_str());
    return {};
  }
  const std::uint64_t size = bundle->Size();
  // The file object holds on to a failure, so a failed Size skips this check and the read, and is
  // reported by the common test below. The check also keeps size - kBlockSize from wrapping: a
  // bundle of 5000 bytes is read from offset 904.
  if (!bundle->HoldsFailure() && size < kBlockSize) {
    LogInfo("LoadInjectedData: bundle is too small: %u < %u", static_cast<unsigned>(size),
            static_cast<unsigned>(kBlockSize));
    return {};
  }
  std::vector<char> block(kBlockSize, '\0');
  if (!bundle->HoldsFailure()) bundle->ReadAt(size - kBlockSize, block.data(), kBlockSize);
  if (bundle->HoldsFailure()) {
    LogInfo("LoadInjectedData: failed to read data. Error:\n%s", ChainText(TakeFileError(*bundle)).c_str());
    return {};
  }
  LogInfo("LoadInjectedData: read data OK, checking for header/footer");
  const std::string tail(block.data(), block.size());
  size_t length = 0;
  if (!FindPayload(tail, length)) {
    LogInfo("LoadInjectedData: no data found");
    return {};
  }
  LogInfo("LoadInjectedData: Success");
  return tail.substr(strlen(kStartMarker), length);
}

// Counts separators and collects the characters between number index and the next one: index 1 of
// "a~b~c" gives "b". An index past the last field gives an empty string, the same as an empty
// field.
std::string InjectedField(const std::string& payload, unsigned index) {
  std::string field;
  unsigned separators = 0;
  for (char c : payload) {
    if (c == '~') {
      if (++separators > index) break;
      continue;
    }
    if (separators == index) field.push_back(c);
  }
  return field;
}

std::string GetInjectedParameter(unsigned index) {
  // The bundle is read at the first call, so packages_bundle must be set by then. An empty result
  // is kept as well and not tried again.
  static const std::string payload = LoadInjectedData();
  const bool hasData = !payload.empty() && payload.compare(0, strlen(kNoDataPayload), kNoDataPayload) != 0;
  LogInfo("GetInjectedParameter called for index %u, hasData: %s", index, hasData ? "true" : "false");
  if (!hasData) return {};
  std::string field = InjectedField(payload, index);
  LogInfo("GetInjectedParameter returning %s for index %u", field.c_str(), index);
  return field;
}

// Gathers 6 bits per digit and writes 3 bytes for each 4 digits, then handles a short last group.
// Output already written stays in the buffer when a later character makes the result null.
std::uint8_t* DecodeBase64Block(std::uint8_t* out, const char* begin, const char* end, const std::uint8_t* table,
                                bool strict) {
  std::uint32_t accumulator = 0;
  int digits = 0;
  const char* at = begin;
  auto classOf = [table](char c) -> std::uint8_t {
    unsigned char byte = static_cast<unsigned char>(c);
    // The table has 128 entries, so a byte above that range must not be used as an index.
    return byte >= 128 ? kB64Invalid : table[byte];
  };
  for (; at != end; ++at) {
    std::uint8_t value = classOf(*at);
    if (value == kB64Invalid) return nullptr;
    if (value == kB64Skip) continue;
    if (value == kB64Pad) break;
    accumulator = (accumulator << 6) | value;
    if (++digits == 4) {
      *out++ = static_cast<std::uint8_t>(accumulator >> 16);
      *out++ = static_cast<std::uint8_t>(accumulator >> 8);
      *out++ = static_cast<std::uint8_t>(accumulator);
      accumulator = 0;
      digits = 0;
    }
  }
  if (at == end) {
    if (digits == 0) return out;
    // One digit holds only 6 bits and cannot make a byte. Two or three digits without padding pass
    // only when not strict.
    if (digits == 1 || strict) return nullptr;
  } else {
    // At a padding character.
    if (digits < 2) return nullptr;
    ++at;
    if (digits == 2) {
      // A second padding character: required in strict mode, else optional.
      const char* next = at;
      while (next != end && classOf(*next) == kB64Skip) ++next;
      if (next != end && classOf(*next) == kB64Pad) {
        at = next + 1;
      } else if (strict) {
        return nullptr;
      }
    }
    // After the padding only blanks may follow, so "TQ===" is refused at its third padding
    // character.
    for (; at != end; ++at) {
      if (classOf(*at) != kB64Skip) return nullptr;
    }
  }
  // Two or three digits are left here. "TQ==" gathers 1232, and 1232 >> 4 is 77, "M"; "TWE="
  // gathers 79236, whose shifts by 10 and 2 give 77 and 97, "Ma".
  if (digits == 2) {
    *out++ = static_cast<std::uint8_t>(accumulator >> 4);
  } else {
    *out++ = static_cast<std::uint8_t>(accumulator >> 10);
    *out++ = static_cast<std::uint8_t>(accumulator >> 2);
  }
  return out;
}

std::string DecodeBase64String(const std::string& text) {
  if (text.empty()) return {};
  // Four characters give at most three bytes, and the added 6 rounds the size up: 6 characters get
  // 6 bytes and need at most 4.
  std::vector<std::uint8_t> buffer((text.size() * 3 + 6) / 4, 0);
  std::uint8_t* end =
      DecodeBase64Block(buffer.data(), text.data(), text.data() + text.size(), kBase64UrlSafeTable, false);
  if (end == nullptr) return {};
  return std::string(reinterpret_cast<const char*>(buffer.data()), static_cast<size_t>(end - buffer.data()));
}
