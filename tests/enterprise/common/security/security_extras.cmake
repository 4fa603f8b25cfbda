# The oracle test learns the build's scrambler settings and its script.
if(TARGET enterprise_security.test_scrambler_oracle)
  target_compile_definitions(enterprise_security.test_scrambler_oracle PRIVATE
    ORACLE_SCRIPT="${CMAKE_CURRENT_SOURCE_DIR}/scrambler_oracle.py"
    SCRAMBLER_DEFAULT_SEED="${DORNICK_SCRAMBLER_DEFAULT_SEED}"
    SCRAMBLER_KEY="${DORNICK_SCRAMBLER_KEY}"
    SCRAMBLER_IV="${DORNICK_SCRAMBLER_IV}")
endif()
# The tests that build records with the library's own cipher call OpenSSL
# directly as well.
if(TARGET enterprise_security.test_scrambler)
  target_link_libraries(enterprise_security.test_scrambler PRIVATE OpenSSL::Crypto)
endif()
dornick_fuzz(fuzz_scrambler_container
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_scrambler_container.cpp
  LIBS enterprise_security
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/fuzz_scrambler_container)
dornick_fuzz(fuzz_session_meta
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_session_meta.cpp
  LIBS enterprise_security
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/fuzz_session_meta)
