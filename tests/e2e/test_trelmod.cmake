# Kernel-module routes inside the throw-away root: the probe runs one step
# with the stand-ins of tests/e2e/kernel_module_stand_ins and the sample
# agent's dkms stand-in placed at the tools' paths.
add_executable(trelmod_probe ${CMAKE_CURRENT_SOURCE_DIR}/trelmod_probe.cpp
  ${PROJECT_SOURCE_DIR}/tests/products/pondrel/install/msi/linux_install/trelmod_interim_dependencies.cpp)
target_link_libraries(trelmod_probe PRIVATE linux_install)
foreach(_t e2e.test_trelmod_dkms e2e.test_trelmod_weak_modules e2e.test_trelmod_secure_boot)
  if(NOT TARGET ${_t})
    continue()
  endif()
  add_dependencies(${_t} trelmod_probe)
  target_compile_definitions(${_t} PRIVATE
    TRELMOD_PROBE="$<TARGET_FILE:trelmod_probe>"
    KERNEL_MODULE_STAND_IN="${CMAKE_CURRENT_SOURCE_DIR}/kernel_module_stand_ins/stand_in"
    DKMS_STAND_IN="${PROJECT_SOURCE_DIR}/sample_agent/dkms/usr/sbin/dkms")
endforeach()
