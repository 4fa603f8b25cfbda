# Fuzz targets of the installer's parsers of outside input: the bundle's
# head, the injected block and "def_config".
foreach(_fuzz bundle_head injected_block def_config)
  dornick_fuzz(fuzz_${_fuzz} SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_${_fuzz}.cpp LIBS linux_install
               CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${_fuzz})
endforeach()
# The account API's and the OAuth2 server's replies.
dornick_fuzz(fuzz_account_replies SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_account_replies.cpp LIBS linux_install
             CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/fuzz_account_replies)
