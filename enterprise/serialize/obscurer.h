#pragma once
// Hides secret field values behind a reversible transformation. Not
// encryption with a secret of the user's: it keeps values from casual reading.
#include <cstdint>
#include <memory>
#include <vector>

#include "core/common/ustring.h"

namespace Serialization {

class Obscurer {
 public:
  virtual ~Obscurer();
  virtual Common::UString Obscure(const Common::UString& text) = 0;
  // The text, or an empty text when the stored form is not valid.
  virtual Common::UString Unobscure(const Common::UString& stored) = 0;
  virtual std::vector<std::uint8_t> Encrypt(const std::vector<std::uint8_t>& bytes) = 0;
  virtual std::vector<std::uint8_t> Decrypt(const std::vector<std::uint8_t>& bytes) = 0;
};

// Blowfish CFB-64 with the scrambler's key and IV, a marker of 11 units in
// front of every text, Base64 for the stored form.
std::unique_ptr<Obscurer> CreateBlowfishObscurer();

// The process-wide default obscurer, made before main.
Obscurer& GetDefaultObscurer();

}  // namespace Serialization
