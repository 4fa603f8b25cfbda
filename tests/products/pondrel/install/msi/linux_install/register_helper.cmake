# The registration probe carries a test archive whose "cert_bundle.pem" is
# the CA of the account tests' peers, made at build time.
set(_account_certs ${CMAKE_CURRENT_BINARY_DIR}/account_certs)
add_custom_command(OUTPUT ${_account_certs}/ca.pem ${_account_certs}/server.pem ${_account_certs}/server.key
  COMMAND /bin/sh ${CMAKE_CURRENT_SOURCE_DIR}/make_account_certs.sh ${_account_certs}
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/make_account_certs.sh
  COMMENT "Making the account tests' certificates"
  VERBATIM)
add_custom_target(account_test_certs DEPENDS ${_account_certs}/ca.pem ${_account_certs}/server.pem
                                             ${_account_certs}/server.key)
dornick_zip_archive(register_probe_archive
  OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/register_probe_archive.zip
  ENTRIES cert_bundle.pem=${_account_certs}/ca.pem ${DORNICK_ICU_DATA_NAME}.dat=${DORNICK_ICU_DATA_FILE}
  STORED ${DORNICK_ICU_DATA_NAME}.dat
  ALIGN 16
  DEPENDS account_test_certs dornick_icu_data)

add_executable(register_probe ${CMAKE_CURRENT_SOURCE_DIR}/register_probe.cpp)
target_link_libraries(register_probe PRIVATE linux_install system_text_libraries)
dornick_embed_resources(register_probe ARCHIVE ${CMAKE_CURRENT_BINARY_DIR}/register_probe_archive.zip
                        DEPENDS register_probe_archive)
target_link_libraries(linux_install.test_register_runs PRIVATE e2e_support)
add_dependencies(linux_install.test_register_runs register_probe)
target_compile_definitions(linux_install.test_register_runs PRIVATE
  REGISTER_PROBE="$<TARGET_FILE:register_probe>"
  STAND_IN_DIR="${PROJECT_SOURCE_DIR}/sample_agent/MorvantideAgent")

dornick_fuzz(fuzz_registration_reply SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_registration_reply.cpp LIBS linux_install
             CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/fuzz_registration_reply)
