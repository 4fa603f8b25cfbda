# The program as shipped holds no path of the source or build tree (error
# locations, assertions and debug information name files by fixed names),
# nor does the debug file beside it. The sanitizer build is not shipped: its
# runtime names each unit by the path it was compiled from.
if(NOT DORNICK_SANITIZE AND NOT DORNICK_TSAN)
  # The debug file's sections are compressed: searched decompressed.
  add_test(NAME linux_install.dornick_holds_no_build_path
    COMMAND sh -c "objcopy --decompress-debug-sections \"$1.debug\" \"$4\" || exit 1; for f in \"$1\" \"$4\"; do ! strings -a \"$f\" | grep -F -e \"$2\" -e \"$3\" || exit 1; done" sh
            $<TARGET_FILE:dornick> ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}
            ${CMAKE_CURRENT_BINARY_DIR}/dornick.debug.plain)
  # Stripped, yet gdb finds the functions and their source lines through the
  # debug file the program names.
  add_test(NAME linux_install.dornick_debug_file_serves_gdb
    COMMAND sh -c "! readelf -SW \"$1\" | grep -q -e ' .debug_info ' -e ' .symtab ' &&
                   gdb -nx -batch -ex 'info line main' \"$1\" 2>&1 | grep -q 'Line [0-9]* of \"products/pondrel/install/msi/linux_install/main.cpp\"'" sh
            ${PROJECT_BINARY_DIR}/bin/dornick)
  dornick_test_environment(linux_install.dornick_holds_no_build_path linux_install.dornick_debug_file_serves_gdb)
endif()

# libcurl and its tree are loaded at the first request, not at start-up: a
# run that makes none does not map and relocate them (curl_library.cpp).
add_test(NAME linux_install.dornick_loads_libcurl_at_first_use
  COMMAND sh -c "readelf -dW \"$1\" | grep -q '(NEEDED).*libssl' && ! readelf -dW \"$1\" | grep -q '(NEEDED).*libcurl'" sh
          $<TARGET_FILE:dornick>)
dornick_test_environment(linux_install.dornick_loads_libcurl_at_first_use)
