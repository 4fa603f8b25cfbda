# The tables are built before main: the test reads them in a probe child.
add_executable(meta_info_probe ${CMAKE_CURRENT_SOURCE_DIR}/meta_info_probe.cpp)
target_link_libraries(meta_info_probe PRIVATE enterprise_serialize)
if(TARGET enterprise_serialize.test_meta_info)
  target_compile_definitions(enterprise_serialize.test_meta_info PRIVATE
    META_INFO_PROBE="$<TARGET_FILE:meta_info_probe>")
  add_dependencies(enterprise_serialize.test_meta_info meta_info_probe)
endif()
dornick_fuzz(fuzz_unobscure
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_unobscure.cpp
  LIBS enterprise_serialize
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/fuzz_unobscure)
