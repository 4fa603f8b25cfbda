# The test programs it runs again over the planted state.
add_dependencies(e2e.test_planted_product_state e2e.test_dornick_entry e2e.test_dornick_options)
target_compile_definitions(e2e.test_planted_product_state PRIVATE
  DORNICK_ENTRY_TESTS="$<TARGET_FILE:e2e.test_dornick_entry>"
  DORNICK_OPTIONS_TESTS="$<TARGET_FILE:e2e.test_dornick_options>")
