# Resource extraction, data files and detection: a probe over dornick's own
# archive and one over a test archive (fixture rules, a library to load, no
# resource.xml), and dornick itself.
set(_fixtures ${CMAKE_CURRENT_SOURCE_DIR}/bundle_archive)
add_library(probe_marker MODULE ${_fixtures}/probe_marker.c)
dornick_zip_archive(bundle_probe_archive
  OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/bundle_probe_archive.zip
  ENTRIES def_config=${_fixtures}/def_config notes.txt=${_fixtures}/notes.txt
          RPM-GPG-KEY-probe=${_fixtures}/RPM-GPG-KEY-probe cert_bundle.pem=${_fixtures}/cert_bundle.pem
          data.bin=${_fixtures}/data.bin libprobe_marker.so=$<TARGET_FILE:probe_marker>
          ${DORNICK_ICU_DATA_NAME}.dat=${DORNICK_ICU_DATA_FILE}
  STORED ${DORNICK_ICU_DATA_NAME}.dat
  ALIGN 16
  DEPENDS probe_marker dornick_icu_data)
foreach(_probe bundle_probe bundle_test_probe)
  add_executable(${_probe} ${CMAKE_CURRENT_SOURCE_DIR}/bundle_probe.cpp)
  target_link_libraries(${_probe} PRIVATE linux_install system_text_libraries)
  dornick_link_startup_libraries(${_probe})
  add_dependencies(e2e.test_bundle_resources ${_probe})
endforeach()
dornick_embed_resources(bundle_probe)
dornick_embed_resources(bundle_test_probe ARCHIVE ${CMAKE_CURRENT_BINARY_DIR}/bundle_probe_archive.zip
                        DEPENDS bundle_probe_archive)
add_dependencies(e2e.test_bundle_resources dornick dornick_entry_probe)
target_compile_definitions(e2e.test_bundle_resources PRIVATE
  BUNDLE_PROBE="$<TARGET_FILE:bundle_probe>"
  BUNDLE_TEST_PROBE="$<TARGET_FILE:bundle_test_probe>"
  DORNICK_PROGRAM="$<TARGET_FILE:dornick>"
  DORNICK_ENTRY_PROBE="$<TARGET_FILE:dornick_entry_probe>")
