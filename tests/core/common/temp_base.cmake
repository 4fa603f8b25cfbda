# The test that the harness's TMPDIR is the build tree's test-tmp.
target_compile_definitions(core_common.test_temp_base PRIVATE DORNICK_TEST_TMPDIR="${DORNICK_TEST_TMPDIR}")
