#pragma once
// Where settings come from: a read-only source, and one that can also write.
#include <string>

#include "core/common/error.h"
#include "core/common/noncopyable.h"
#include "core/common/ustring.h"

namespace Settings {

class ConstAccessor : public Common::NonCopyable {
 public:
  virtual ~ConstAccessor() = default;
  // The accessor's class name, as the traces show it.
  virtual const char* ClassName() const = 0;
  // Kept for accessors that cache; nothing in this program calls it.
  virtual void Refresh() = 0;
  // Reads the setting `name` (normalised, parts separated by "/").
  virtual Common::Error Get(const std::string& name, Common::UString& value) = 0;
};

class Accessor : public ConstAccessor {
 public:
  virtual Common::Error Set(const std::string& name, const Common::UString& value) = 0;
};

}  // namespace Settings
