# Product paths and system probes: a probe without a resource archive of its own
# (the built-in defaults), and the agent's command-line tool stand-in.
add_executable(runtime_probe ${CMAKE_CURRENT_SOURCE_DIR}/runtime_probe.cpp)
target_link_libraries(runtime_probe PRIVATE linux_install system_text_libraries)
add_dependencies(e2e.test_runtime_paths runtime_probe)
target_compile_definitions(e2e.test_runtime_paths PRIVATE
  RUNTIME_PROBE="$<TARGET_FILE:runtime_probe>"
  OMBRASTCMD_STAND_IN="${PROJECT_SOURCE_DIR}/sample_agent/MorvantideAgent/usr/sbin/ombrastcmd")
