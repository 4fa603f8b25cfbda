# The token parser's fuzz target.
dornick_fuzz(fuzz_token_parser
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_token_parser.cpp
  LIBS core_foundation
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/fuzz_token_parser)
