# A dropped Common::Error fails the build; the same call used compiles.
foreach(_check dropped_error:fail used_error:pass)
  string(REPLACE ":" ";" _parts ${_check})
  list(GET _parts 0 _file)
  list(GET _parts 1 _expect)
  add_test(NAME core_common.compile_${_file}
           COMMAND ${CMAKE_COMMAND} -DCOMPILER=${CMAKE_CXX_COMPILER} -DSOURCE_DIR=${CMAKE_SOURCE_DIR}
                   -DFILE=${CMAKE_CURRENT_SOURCE_DIR}/compile_checks/${_file}.cpp -DEXPECT=${_expect}
                   -P ${CMAKE_CURRENT_SOURCE_DIR}/compile_checks/expect_compile.cmake)
  dornick_test_environment(core_common.compile_${_file})
endforeach()
