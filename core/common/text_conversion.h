#pragma once
// Text at the system boundary: UTF-8 outside, UTF-16 inside the libraries.
// The UTF-8/UTF-16 converters do not use ICU and define exactly what becomes
// of bad input, so that names and texts survive a round trip.
#include <cstddef>
#include <string>
#include <utility>

#include "core/common/ustring.h"

// Converts up to `length` code units, or up to the first 0 unit (pass
// kUpToNul to stop only there). `out` is replaced. Unpaired surrogates are
// written as three-byte sequences, so the conversion never fails: the result
// is always true with the number of units consumed.
std::pair<bool, std::size_t> Utf16ToUtf8(std::string& out, const unsigned short* text, std::size_t length);

// Converts up to `length` bytes or up to the first 0 byte. `out` is replaced.
// Each invalid byte sequence becomes U+FFFD; overlong forms are decoded. The
// result is false when anything invalid or overlong was met; `out` holds the
// whole text all the same.
bool Utf8ToUtf16(Common::UString& out, const char* text, std::size_t length);

inline constexpr std::size_t kUpToNul = static_cast<std::size_t>(-1);

// UTF-8 to UTF-16 ignoring failure; null gives an empty text.
Common::UString ToUtf16(const char* text);

// Text of the user database (8-bit, in the language's OEM code page) to
// UTF-16 through ICU. False (and an empty result) when ICU fails.
bool LocalToUtf16(Common::UString& out, const char* text, std::size_t length);

// Full upper-case mapping in ICU's default locale. False, and the text left
// unchanged, when ICU fails.
bool ToUpperUtf16(Common::UString& text);

// The environment variable as UTF-16; empty when unset or not valid UTF-8.
Common::UString GetEnvW(const unsigned short* name);

// Copy without leading and trailing ASCII white space; bytes from 0x80 up
// always count as text.
std::string TrimCopy(const std::string& text);
