# WriteBinaryFile on a full file system runs a probe inside the throw-away root.
add_executable(file_utils_probe ${CMAKE_CURRENT_SOURCE_DIR}/file_utils_probe.cpp)
target_link_libraries(file_utils_probe PRIVATE enterprise_file_utils)
target_link_libraries(enterprise_file_utils.test_file_utils PRIVATE e2e_support)
add_dependencies(enterprise_file_utils.test_file_utils file_utils_probe)
target_compile_definitions(enterprise_file_utils.test_file_utils PRIVATE
  FILE_UTILS_PROBE="$<TARGET_FILE:file_utils_probe>")
