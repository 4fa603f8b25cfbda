# Console-text cases fix the converter and the language once per process:
# each runs in a child of its own.
add_executable(console_text_probe ${CMAKE_CURRENT_SOURCE_DIR}/console_text_probe.cpp)
# slang is linked to set the screen's columns that newt reports.
find_library(SLANG_LIBRARY slang REQUIRED)
target_link_libraries(console_text_probe PRIVATE linux_install system_text_libraries ${SLANG_LIBRARY})
add_dependencies(linux_install.test_console_text console_text_probe)
target_compile_definitions(linux_install.test_console_text PRIVATE
  CONSOLE_TEXT_PROBE="$<TARGET_FILE:console_text_probe>")
