# The installer object's survey: dornick itself and a probe that selects
# components, against the package tools' stand-ins.
add_executable(survey_probe ${CMAKE_CURRENT_SOURCE_DIR}/survey_probe.cpp)
target_link_libraries(survey_probe PRIVATE linux_install)
dornick_link_startup_libraries(survey_probe)
dornick_embed_resources(survey_probe)
add_dependencies(e2e.test_survey dornick survey_probe pellhaus)
target_compile_definitions(e2e.test_survey PRIVATE
  DORNICK_PROGRAM="$<TARGET_FILE:dornick>"
  SURVEY_PROBE="$<TARGET_FILE:survey_probe>"
  PELLHAUS_PROGRAM="${PELLHAUS_PROGRAM}"
  STANDINS_DIR="${CMAKE_CURRENT_SOURCE_DIR}/standins")
