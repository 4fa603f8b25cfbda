# cmake -DCOMPILER=... -DSOURCE_DIR=... -DFILE=... -DEXPECT=fail|pass -P expect_compile.cmake
# Compiles FILE for syntax only with warnings as errors; a failure must name
# the dropped result, so that a broken include cannot pass for it.
execute_process(
  COMMAND ${COMPILER} -std=c++20 -fsyntax-only -Wall -Wextra -Werror -I${SOURCE_DIR} ${FILE}
  RESULT_VARIABLE result
  OUTPUT_VARIABLE output
  ERROR_VARIABLE output)
if(EXPECT STREQUAL "fail")
  if(result EQUAL 0)
    message(FATAL_ERROR "${FILE} compiled, but it drops a returned error")
  endif()
  if(NOT output MATCHES "nodiscard")
    message(FATAL_ERROR "${FILE} failed for another reason:\n${output}")
  endif()
elseif(NOT result EQUAL 0)
  message(FATAL_ERROR "${FILE} did not compile:\n${output}")
endif()
