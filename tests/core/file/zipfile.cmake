# The zip reader's fuzz target over whole archives.
dornick_fuzz(fuzz_zipfile SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_zipfile.cpp LIBS core_file
             CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/fuzz_zipfile)
