# The probe program that the assertion and program-path tests start once per
# case (tests/core/linex starts it too).
add_executable(core_common_probe ${CMAKE_CURRENT_LIST_DIR}/core_probe.cpp)
target_link_libraries(core_common_probe PRIVATE core_foundation)
foreach(_probe_user core_common.test_assert core_common.test_stack_trace)
  if(TARGET ${_probe_user})
    add_dependencies(${_probe_user} core_common_probe)
    target_compile_definitions(${_probe_user} PRIVATE CORE_PROBE_PATH="$<TARGET_FILE:core_common_probe>")
  endif()
endforeach()
