# Writes OUTPUT: the ICU data package FULL without the items of the services
# that no program here calls (collation, transliteration, measure units,
# character names, string preparation, spoof checks). Every copy of the
# installer carries the data, and each install copies and syncs the program,
# so an item nothing reads costs every install its bytes. What the programs
# use stays whole: locale data for formats and every locale (the system's
# locale picks them), time zones and their names, currency symbols,
# converters, break rules and dictionaries, properties and normalization.
#   cmake -DICUPKG=<icupkg> -DFULL=<dir>/<name>.dat -DOUTPUT=<file> -P DornickIcuData.cmake
execute_process(COMMAND ${ICUPKG} -l ${FULL} OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "icupkg could not list ${FULL}")
endif()
string(REGEX MATCHALL "[^\n]+" items "${listing}")
set(unused "")
foreach(item IN LISTS items)
  if(item MATCHES "^(coll|translit|unit)/|^unames\\.icu$|\\.spp$|\\.cfu$")
    string(APPEND unused "${item}\n")
  endif()
endforeach()
if(unused STREQUAL "")
  message(FATAL_ERROR "${FULL} holds none of the unused items: is it ICU's common data?")
endif()
get_filename_component(folder ${FULL} DIRECTORY)
# icupkg reads a list from a file whose name ends in ".txt".
file(WRITE ${folder}/unused-items.txt "${unused}")
file(REMOVE ${OUTPUT})
execute_process(COMMAND ${ICUPKG} -r ${folder}/unused-items.txt ${FULL} ${OUTPUT} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "icupkg could not remove the unused items from ${FULL}")
endif()
