dornick_fuzz(fuzz_error_blob
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_error_blob.cpp
  LIBS core_foundation
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/fuzz_error_blob)
