add_executable(register_probe ${CMAKE_CURRENT_SOURCE_DIR}/register_probe.cpp)
target_link_libraries(register_probe PRIVATE linux_install system_text_libraries)
target_link_libraries(linux_install.test_register_runs PRIVATE e2e_support)
add_dependencies(linux_install.test_register_runs register_probe)
target_compile_definitions(linux_install.test_register_runs PRIVATE
  REGISTER_PROBE="$<TARGET_FILE:register_probe>"
  STAND_IN_DIR="${PROJECT_SOURCE_DIR}/sample_agent/MorvantideAgent")

dornick_fuzz(fuzz_registration_reply SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_registration_reply.cpp LIBS linux_install
             CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/fuzz_registration_reply)
