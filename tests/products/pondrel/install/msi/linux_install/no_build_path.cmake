# The program as shipped holds no path of the source or build tree (error
# locations, assertions and debug information name files by fixed names).
# The sanitizer build is not shipped: its runtime names each unit by the path
# it was compiled from.
if(NOT DORNICK_SANITIZE)
  add_test(NAME linux_install.dornick_holds_no_build_path
    COMMAND sh -c "! strings -a \"$1\" | grep -F -e \"$2\" -e \"$3\"" sh
            $<TARGET_FILE:dornick> ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
endif()
