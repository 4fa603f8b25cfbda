# The restore side of the backup chunk stream, over chunk sequences.
dornick_fuzz(fuzz_restore SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_restore.cpp LIBS core_file
             CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/fuzz_restore)
