# The probe program: dornick's resource archive in its ".zip" section, and
# the test that starts it once per case. Two test translations give the
# catalogues that the cases place into companion ".dat" files.
add_executable(resource_probe ${CMAKE_CURRENT_SOURCE_DIR}/resource_probe.cpp)
dornick_embed_resources(resource_probe)

set(_cat ${CMAKE_CURRENT_BINARY_DIR}/probe_catalogues)
set(_tr ${CMAKE_CURRENT_SOURCE_DIR}/translations)
add_custom_command(OUTPUT ${_cat}/de/${DORNICK_MESSAGE_CATALOGUE} ${_cat}/fr/${DORNICK_MESSAGE_CATALOGUE}
  COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0 $<TARGET_FILE:msggen>
          --source ${PROJECT_SOURCE_DIR}/resources/messages/messages.txt --stamp ${DORNICK_MESSAGE_STAMP}
          --catalogue ${DORNICK_MESSAGE_CATALOGUE} --header ${_cat}/message_ids.h --image ${_cat}/message_image.cpp
          --archive-dir ${_cat} --translation de=${_tr}/de.txt --translation fr=${_tr}/fr.txt
  DEPENDS msggen ${PROJECT_SOURCE_DIR}/resources/messages/messages.txt ${_tr}/de.txt ${_tr}/fr.txt
  COMMENT "Generating the probe's test catalogues"
  VERBATIM)
add_custom_target(probe_catalogues DEPENDS ${_cat}/de/${DORNICK_MESSAGE_CATALOGUE} ${_cat}/fr/${DORNICK_MESSAGE_CATALOGUE})

add_dependencies(core_resource.test_resource_probe resource_probe probe_catalogues dornick_icu_data)
target_compile_definitions(core_resource.test_resource_probe PRIVATE
  RESOURCE_PROBE="$<TARGET_FILE:resource_probe>"
  PROBE_CATALOGUES="${_cat}"
  RESOURCE_XML="${PROJECT_SOURCE_DIR}/resources/archive/resource.xml"
  ICU_DATA_FILE="${DORNICK_ICU_DATA_FILE}"
  ICU_DATA_ENTRY="${DORNICK_ICU_DATA_NAME}.dat")

# A program that only links ICU and asks it for its data: the start-up
# benchmark's peer (tests/products/pondrel/install/msi/linux_install).
add_executable(icu_only ${CMAKE_CURRENT_SOURCE_DIR}/icu_only.cpp)
target_link_libraries(icu_only PRIVATE ICU::uc)

# The archive's own form, read from the file the build wrote.
add_dependencies(core_resource.test_archive_form dornick_resources)
target_compile_definitions(core_resource.test_archive_form PRIVATE
  DORNICK_RESOURCE_ARCHIVE="${DORNICK_RESOURCE_ARCHIVE}" ICU_DATA_ENTRY="${DORNICK_ICU_DATA_NAME}.dat")

# The catalogue acceptance check's fuzz target.
dornick_fuzz(fuzz_catalogue SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_catalogue.cpp LIBS core_resource
             CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/fuzz_catalogue)
