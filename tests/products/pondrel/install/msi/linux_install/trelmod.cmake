# Kernel-module tests.
foreach(_t linux_install.test_trelmod_unload linux_install.test_trelmod_parts)
  target_sources(${_t} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/trelmod_interim_dependencies.cpp)
endforeach()
target_link_libraries(linux_install.test_trelmod_parts PRIVATE e2e_support)
