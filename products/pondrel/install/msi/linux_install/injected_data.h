#pragma once
// Parameters injected into the last 4096 bytes of the packages bundle after
// it was built: "ZORVANISTARTINJ", fields separated by "~", "ZORVANIENDINJ".
// Each field is Base64 text; field 0 is the registration address.

#include <cstdint>
#include <string>

// Classes of the Base64 tables: 0 to 63 a digit's value, and these.
inline constexpr std::uint8_t kB64Invalid = 64;
inline constexpr std::uint8_t kB64Skip = 65;  // TAB, LF, CR, blank
inline constexpr std::uint8_t kB64Pad = 66;   // "="

// base64url (with "." as 0), used for the injected fields.
extern const std::uint8_t kBase64UrlSafeTable[128];
// The standard alphabet, used by the registration and upgrade-tool clients.
extern const std::uint8_t kBase64StandardTable[128];

// The payload of the bundle named by `packages-bundle`, or empty when it has
// no block.
std::string LoadInjectedData();
// The payload between the markers of the last 4096 bytes of `tail`; empty
// when it does not begin with the start marker or lacks the end marker.
std::string ExtractInjectedPayload(const std::string& tail);

// Field `index` of the payload (read once per process), still in Base64;
// empty when there is no data or no such field.
std::string GetInjectedParameter(unsigned index);
// Field `index` of a given payload ("incipiens" and empty mean no data).
std::string InjectedField(const std::string& payload, unsigned index);

// Decodes [begin, end) into out (3 bytes per 4 characters at most); returns
// the end of the output, or null when the input is not valid. Strict mode
// requires the padding.
std::uint8_t* DecodeBase64Block(std::uint8_t* out, const char* begin, const char* end, const std::uint8_t* table,
                                bool strict);
// The URL-safe table, not strict; empty for empty or invalid input.
std::string DecodeBase64String(const std::string& text);
