# What the installer takes from outside: the program, the package container
# whose archive makes the shell bundles, and the stand-ins of an install run.
add_dependencies(e2e.test_outside_input_trust dornick pellhaus)
target_compile_definitions(e2e.test_outside_input_trust PRIVATE
  DORNICK_PROGRAM="$<TARGET_FILE:dornick>"
  PELLHAUS_PROGRAM="${PELLHAUS_PROGRAM}"
  STANDINS_DIR="${CMAKE_CURRENT_SOURCE_DIR}/standins"
  ENTRY_VARIANT_SCRIPT="${CMAKE_CURRENT_SOURCE_DIR}/make_package_entry_variant.py")
