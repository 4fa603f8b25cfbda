# Fuzz targets of the installer's parsers of outside input: the bundle's
# head, the injected block, "def_config" and the package lists of install.xml.
foreach(_fuzz bundle_head injected_block def_config package_list)
  dornick_fuzz(fuzz_${_fuzz} SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_${_fuzz}.cpp LIBS linux_install
               CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${_fuzz})
endforeach()
# The package tools' output: "yum info" and "apt-cache show".
dornick_fuzz(fuzz_package_tool_output SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_package_tool_output.cpp LIBS linux_install
             CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/package_tool_output)
# The options file and the masking of its lines.
dornick_fuzz(fuzz_options_file SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_options_file.cpp LIBS linux_install
             CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/options_file)
# The account API's and the OAuth2 server's replies.
dornick_fuzz(fuzz_account_replies SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_account_replies.cpp LIBS linux_install
             CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/fuzz_account_replies)
