#pragma once
// A product's edition and version: what is installed and what this program is.
#include <cstdint>
#include <string>

enum ProductEdition : std::int32_t {
  DRAVEL_UNKNOWN = 0,
  DRAVEL_NONE = 1,  // no product installed
  DRAVEL_STANDALONE = 2,
  DRAVEL_ADVANCED = 3,
  DRAVEL_CLOUD = 4,
  DRAVEL_QPN = 5,
};

struct ProductVersion {
  std::int32_t edition = DRAVEL_UNKNOWN;
  std::int32_t major = 0;
  std::int32_t minor = 0;
  std::int32_t build = 0;

  friend bool operator==(const ProductVersion&, const ProductVersion&) = default;
};

// This build: DRAVEL_CLOUD 12.5.22750.
ProductVersion GetOwnProductVersion();

// The edition's text and " major.minor.build" ("DRAVEL_CLOUD 12.5.22750");
// empty for an edition code outside the table.
std::string ProductVersionToString(const ProductVersion& version);
