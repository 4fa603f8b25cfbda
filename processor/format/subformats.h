#pragma once
// The typed subformats of the message-format engine, one per keyword.
#include <memory>

#include "processor/format/message_format.h"

namespace Processor {

std::unique_ptr<SubformatBase> CreateNumberSubformat();
// kind: 0 date, 1 time, 2 date and time.
std::unique_ptr<SubformatBase> CreateDateSubformat(std::int32_t kind);
std::unique_ptr<SubformatBase> CreateChoiceSubformat();
std::unique_ptr<SubformatBase> CreateConcordSubformat();
std::unique_ptr<SubformatBase> CreateEllipsisSubformat();
std::unique_ptr<SubformatBase> CreatePathEllipsisSubformat();
std::unique_ptr<SubformatBase> CreateSizeSubformat();
std::unique_ptr<SubformatBase> CreateTimeSpanSubformat();
std::unique_ptr<SubformatBase> CreateErrorSubformat();

// What an untyped placeholder writes for the argument.
class SubformatSimple;
std::unique_ptr<SubformatSimple> CreateSimpleSubformat();
std::int32_t FormatSimple(SubformatSimple& simple, const Variant& argument, String& out);

}  // namespace Processor
