# Run-time libraries: dornick itself (its links), the entry probe over
# dornick's archive, and the entry probe over two test archives: one without
# "libgcc_s.so.1" (the installed copy) and one whose "libpopt.so" is no
# library.
find_library(_runtime_gcc_s NAMES libgcc_s.so.1 REQUIRED NO_CACHE)
dornick_zip_archive(runtime_installed_archive
  OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/runtime_installed_archive.zip
  ENTRIES resource.xml=${PROJECT_SOURCE_DIR}/resources/archive/resource.xml
          ${DORNICK_ICU_DATA_NAME}.dat=${DORNICK_ICU_DATA_FILE}
  STORED ${DORNICK_ICU_DATA_NAME}.dat
  ALIGN 16
  DEPENDS dornick_icu_data)
dornick_zip_archive(runtime_bad_popt_archive
  OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/runtime_bad_popt_archive.zip
  ENTRIES resource.xml=${PROJECT_SOURCE_DIR}/resources/archive/resource.xml
          libgcc_s.so.1=${_runtime_gcc_s}
          libpopt.so=${CMAKE_CURRENT_SOURCE_DIR}/runtime_archive/not_a_library
          ${DORNICK_ICU_DATA_NAME}.dat=${DORNICK_ICU_DATA_FILE}
  STORED ${DORNICK_ICU_DATA_NAME}.dat
  ALIGN 16
  DEPENDS dornick_icu_data)
foreach(_variant installed bad_popt)
  set(_probe dornick_entry_probe_${_variant})
  add_executable(${_probe} ${CMAKE_CURRENT_SOURCE_DIR}/dornick_entry_probe.cpp)
  target_link_libraries(${_probe} PRIVATE linux_install)
  dornick_link_startup_libraries(${_probe})
  dornick_embed_resources(${_probe} ARCHIVE ${CMAKE_CURRENT_BINARY_DIR}/runtime_${_variant}_archive.zip
                          DEPENDS runtime_${_variant}_archive)
  add_dependencies(e2e.test_runtime_libraries ${_probe})
endforeach()
add_dependencies(e2e.test_runtime_libraries dornick dornick_entry_probe)
target_compile_definitions(e2e.test_runtime_libraries PRIVATE
  DORNICK_PROGRAM="$<TARGET_FILE:dornick>"
  DORNICK_ENTRY_PROBE="$<TARGET_FILE:dornick_entry_probe>"
  INSTALLED_COPY_PROBE="$<TARGET_FILE:dornick_entry_probe_installed>"
  BAD_POPT_PROBE="$<TARGET_FILE:dornick_entry_probe_bad_popt>")
