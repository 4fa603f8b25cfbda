# Fuzz targets of the command-line splitter and of strict Base64 decoding.
dornick_fuzz(fuzz_cmdline
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_cmdline.cpp
  LIBS core_foundation
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/fuzz_cmdline)
dornick_fuzz(fuzz_base64
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_base64.cpp
  LIBS core_foundation
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/fuzz_base64)
