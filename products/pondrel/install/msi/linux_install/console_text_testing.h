#pragma once
// For test programs only: the shipped program never sets this, and nothing
// it reads (arguments, files, environment) can.
//
// ICU on Linux always answers UTF-8 for its default converter, so the switch
// to English and the fall-back to UTF-8 can only be reached by giving
// InitTextConverter another default converter. The factory replaces
// Processor::CreateConverter(0); null from it counts as a converter that
// could not be created.

#include <memory>

#include "processor/convert/converter.h"

using DefaultConverterFactory = std::unique_ptr<Processor::Converter> (*)();
void SetDefaultConverterFactoryForTesting(DefaultConverterFactory factory);
