# Custom files from a test archive beside a copy of the probe.
add_executable(custom_file_probe ${CMAKE_CURRENT_SOURCE_DIR}/custom_file_probe.cpp)
target_link_libraries(custom_file_probe PRIVATE linux_install)
target_link_libraries(linux_install.test_custom_file PRIVATE e2e_support)
add_dependencies(linux_install.test_custom_file custom_file_probe dornick)
target_compile_definitions(linux_install.test_custom_file PRIVATE
  CUSTOM_FILE_PROBE="$<TARGET_FILE:custom_file_probe>" DORNICK_PROGRAM="$<TARGET_FILE:dornick>")
