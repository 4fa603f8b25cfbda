# Builds a zip archive in the form the zip reader accepts: entries listed in
# LIST ("<entry>=<file>" lines), copied into STAGE, then zipped in list order
# with their folders first. Files are deflated; folders and ".dat" entries are
# stored. No extra fields, no comment, and (the output being a file) no data
# descriptors.
# Arguments: -DZIP=<zip program> -DLIST=<file> -DSTAGE=<dir> -DOUTPUT=<zip>
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${STAGE})
file(MAKE_DIRECTORY ${STAGE})
file(REMOVE ${OUTPUT})
file(STRINGS ${LIST} lines)
set(names)
set(dirs)
foreach(line IN LISTS lines)
  string(FIND "${line}" "=" eq)
  if(eq LESS 1)
    message(FATAL_ERROR "bad archive entry '${line}'")
  endif()
  string(SUBSTRING "${line}" 0 ${eq} entry)
  math(EXPR after "${eq} + 1")
  string(SUBSTRING "${line}" ${after} -1 src)
  if(entry MATCHES "(^/|\\.\\.)")
    message(FATAL_ERROR "archive entry '${entry}' leaves the archive")
  endif()
  get_filename_component(dir "${entry}" DIRECTORY)
  if(dir AND NOT dir IN_LIST dirs)
    list(APPEND dirs ${dir})
    list(APPEND names ${dir})
  endif()
  get_filename_component(dest "${STAGE}/${entry}" DIRECTORY)
  file(MAKE_DIRECTORY ${dest})
  file(COPY_FILE ${src} ${STAGE}/${entry})
  list(APPEND names ${entry})
endforeach()
execute_process(COMMAND ${ZIP} -q -X -n .dat ${OUTPUT} ${names}
                WORKING_DIRECTORY ${STAGE} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "zip failed (${rc})")
endif()
