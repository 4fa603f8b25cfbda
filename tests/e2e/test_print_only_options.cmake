# The print-only options: dornick itself, the package container, and the zip
# writer that builds companion archives for copies of dornick.
add_dependencies(e2e.test_print_only_options dornick pellhaus zip_writer)
target_compile_definitions(e2e.test_print_only_options PRIVATE
  DORNICK_PROGRAM="$<TARGET_FILE:dornick>"
  PELLHAUS_PROGRAM="${PELLHAUS_PROGRAM}"
  ZIP_WRITER="$<TARGET_FILE:zip_writer>")
