# Kernel-module routes inside the throw-away root: the probe runs one step
# with the stand-ins of tests/e2e/standins and the sample
# agent's dkms stand-in placed at the tools' paths.
add_executable(trelmod_probe ${CMAKE_CURRENT_SOURCE_DIR}/trelmod_probe.cpp)
target_link_libraries(trelmod_probe PRIVATE linux_install)
foreach(_t e2e.test_trelmod_dkms e2e.test_trelmod_weak_modules e2e.test_trelmod_secure_boot)
  if(NOT TARGET ${_t})
    continue()
  endif()
  add_dependencies(${_t} trelmod_probe)
  target_compile_definitions(${_t} PRIVATE
    TRELMOD_PROBE="$<TARGET_FILE:trelmod_probe>"
    STANDINS_DIR="${CMAKE_CURRENT_SOURCE_DIR}/standins"
    DKMS_STAND_IN="${PROJECT_SOURCE_DIR}/sample_agent/dkms/usr/sbin/dkms")
endforeach()

# The build output loop's benchmark (scripts/bench.sh), not a test.
add_executable(bench_trelmod_build ${CMAKE_CURRENT_SOURCE_DIR}/bench_trelmod_build.cpp)
target_link_libraries(bench_trelmod_build PRIVATE core_foundation)
add_dependencies(bench_trelmod_build trelmod_probe)
target_compile_definitions(bench_trelmod_build PRIVATE
  TRELMOD_PROBE="$<TARGET_FILE:trelmod_probe>"
  THROWAWAY_ROOT="${PROJECT_SOURCE_DIR}/scripts/throwaway-root"
  STANDINS_DIR="${CMAKE_CURRENT_SOURCE_DIR}/standins"
  DKMS_STAND_IN="${PROJECT_SOURCE_DIR}/sample_agent/dkms/usr/sbin/dkms")
set_target_properties(bench_trelmod_build PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
