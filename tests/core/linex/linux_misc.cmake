# The program-path and close-policy cases start the probe program of
# tests/core/common (core_probe.cmake); executable search and the network
# mount cases use the throw-away root.
add_dependencies(core_linex.test_linux_misc core_common_probe)
target_compile_definitions(core_linex.test_linux_misc PRIVATE
  CORE_PROBE_PATH="$<TARGET_FILE:core_common_probe>"
  THROWAWAY_ROOT="${PROJECT_SOURCE_DIR}/scripts/throwaway-root")
