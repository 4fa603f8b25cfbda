#pragma once
// An error chain as a multi-line text: each node's message, code, named
// properties and source location, then its reasons.
#include <memory>

#include "core/common/error.h"
#include "processor/utils/string16.h"

namespace Processor {

class ErrorFormat {
 public:
  // out becomes the rendering of the whole chain; its length.
  virtual std::int32_t Format(String& out, const Common::Error& error) = 0;
  virtual ~ErrorFormat() = default;
};

std::unique_ptr<ErrorFormat> CreateErrorFormat();

// The head's text, or else the catalogue text of a file-layer code; empty
// for an empty error or a code without text.
String ErrorCodeText(const Common::Error& error);

}  // namespace Processor
