# The resource archive of dornick and the step that puts it into a program.
#
#   dornick_add_resource(<entry> <file> [STORED] [DEPENDS <targets...>])
#       Adds <file> to dornick's resource archive under the entry name <entry>
#       ("resource.xml", "de/dornick_Fennwave.msg", "install.xml"). Call it from
#       any folder; the archive is assembled once every folder has been read.
#       Files are deflated unless STORED, directories stored, the ICU data
#       entry stored with its data 16-byte aligned, so that ICU can use it
#       where it lies.
#
#   dornick_embed_resources(<target> [ARCHIVE <zip>] [DEPENDS <targets...>])
#       After <target> (an executable) is linked, its ".zip" section is set to
#       the archive (dornick's resource archive unless ARCHIVE names another zip
#       built by DEPENDS). The program is relinked when the archive changes.
#       The target also gets core_resource, a start-up step that installs the
#       catalogue loader and opens the archive before main, and ICU linked
#       statically without its built-in data: its ICU reads the data from the
#       archive's "icudtNNl.dat" entry. The section is 16-byte aligned in the
#       file.
#
#   dornick_zip_archive(<name> OUTPUT <zip> ENTRIES <entry>=<file>...
#                       [STORED <entry>...] [ALIGN <n>] [DEPENDS <targets...>])
#       Builds a zip with tools/zip_writer in the form the zip reader accepts
#       (files deflated, directories and empty files stored, no data
#       descriptors, no extra fields, no comment) and a target <name>. Entries
#       keep their order; each folder gets its directory entry before its first
#       file. The entries named by STORED are kept uncompressed; with ALIGN
#       their data starts at a multiple of <n> bytes from the archive's start.
#
#   dornick_catalogue_archive(<name> OUTPUT <zip> TRANSLATIONS <lang>=<file>...)
#       Builds, as target <name>, an archive for a test program that holds the
#       catalogue of each translation ("<lang>/dornick_Fennwave.msg", generated
#       from resources/messages/messages.txt by msggen) and ICU's data, stored
#       and 16-byte aligned as in dornick's own archive. Give it to
#       dornick_embed_resources(... ARCHIVE <zip> DEPENDS <name>).
#
# Variables: DORNICK_RESOURCE_ARCHIVE (the path of dornick's archive),
# DORNICK_ICU_DATA_NAME ("icudt72l"), DORNICK_ICU_DATA_FILE (that file, extracted
# from the system's ICU data at build time, without the items of the services
# no program here calls: cmake/DornickIcuData.cmake).

find_program(DORNICK_OBJCOPY NAMES objcopy REQUIRED)
find_program(DORNICK_AR NAMES ar REQUIRED)

set(DORNICK_RESOURCE_ARCHIVE ${PROJECT_BINARY_DIR}/resources/dornick_resources.zip)

# ICU's common data, taken from the system's static data library; the
# package keeps its name (icupkg requires it) in a folder of its own until
# the unused items are taken out.
string(REGEX MATCH "^[0-9]+" _icu_major "${ICU_VERSION}")
set(DORNICK_ICU_DATA_NAME icudt${_icu_major}l)
set(DORNICK_ICU_DATA_FILE ${PROJECT_BINARY_DIR}/resources/${DORNICK_ICU_DATA_NAME}.dat)
find_library(DORNICK_ICU_DATA_STATIC NAMES libicudata.a REQUIRED)
find_library(DORNICK_ICU_UC_STATIC NAMES libicuuc.a REQUIRED)
find_library(DORNICK_ICU_I18N_STATIC NAMES libicui18n.a REQUIRED)
find_program(DORNICK_ICUPKG NAMES icupkg REQUIRED)
set(_icu_full ${PROJECT_BINARY_DIR}/resources/icu-full/${DORNICK_ICU_DATA_NAME}.dat)
add_custom_command(OUTPUT ${DORNICK_ICU_DATA_FILE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/resources/icu-full
  COMMAND ${DORNICK_AR} p ${DORNICK_ICU_DATA_STATIC} ${DORNICK_ICU_DATA_NAME}_dat.o > ${_icu_full}.o
  COMMAND ${DORNICK_OBJCOPY} -O binary --only-section=.rodata ${_icu_full}.o ${_icu_full}
  COMMAND ${CMAKE_COMMAND} -E rm -f ${_icu_full}.o
  COMMAND ${CMAKE_COMMAND} -DICUPKG=${DORNICK_ICUPKG} -DFULL=${_icu_full} -DOUTPUT=${DORNICK_ICU_DATA_FILE}
          -P ${PROJECT_SOURCE_DIR}/cmake/DornickIcuData.cmake
  DEPENDS ${DORNICK_ICU_DATA_STATIC} ${PROJECT_SOURCE_DIR}/cmake/DornickIcuData.cmake
  COMMENT "Extracting ICU data ${DORNICK_ICU_DATA_NAME}.dat"
  VERBATIM)
add_custom_target(dornick_icu_data DEPENDS ${DORNICK_ICU_DATA_FILE})

# ICU for programs that serve its data from their archive: the static libraries
# and a data entry point that holds nothing, so no data is built in.
add_library(dornick_icu_nodata STATIC ${PROJECT_SOURCE_DIR}/core/common/resource/start/icu_nodata.c)
add_library(dornick_icu_static INTERFACE)
target_link_libraries(dornick_icu_static INTERFACE
  ${DORNICK_ICU_I18N_STATIC} ${DORNICK_ICU_UC_STATIC} dornick_icu_nodata ${CMAKE_DL_LIBS} Threads::Threads)
target_include_directories(dornick_icu_static INTERFACE ${ICU_INCLUDE_DIRS})

function(dornick_add_resource entry file)
  cmake_parse_arguments(R "STORED" "" "DEPENDS" ${ARGN})
  if(NOT IS_ABSOLUTE "${file}")
    set(file ${CMAKE_CURRENT_SOURCE_DIR}/${file})
  endif()
  set_property(GLOBAL APPEND PROPERTY DORNICK_RESOURCE_ENTRIES "${entry}=${file}")
  if(R_STORED)
    set_property(GLOBAL APPEND PROPERTY DORNICK_RESOURCE_STORED ${entry})
  endif()
  set_property(GLOBAL APPEND PROPERTY DORNICK_RESOURCE_DEPENDS ${R_DEPENDS})
endfunction()

function(dornick_zip_archive name)
  cmake_parse_arguments(Z "" "OUTPUT;ALIGN" "ENTRIES;STORED;DEPENDS" ${ARGN})
  if(NOT Z_ALIGN)
    set(Z_ALIGN 1)
  endif()
  set(files)
  set(dirs)
  set(content)
  foreach(e IN LISTS Z_ENTRIES)
    string(FIND "${e}" "=" eq)
    if(eq LESS 1)
      message(FATAL_ERROR "bad archive entry '${e}'")
    endif()
    string(SUBSTRING "${e}" 0 ${eq} entry)
    math(EXPR after "${eq} + 1")
    string(SUBSTRING "${e}" ${after} -1 f)
    # The folders leading to the entry, outermost first.
    string(REPLACE "/" ";" parts "${entry}")
    list(POP_BACK parts)
    set(dir)
    foreach(part IN LISTS parts)
      string(APPEND dir "${part}/")
      if(NOT dir IN_LIST dirs)
        list(APPEND dirs "${dir}")
        string(APPEND content "${dir}\n")
      endif()
    endforeach()
    if(entry IN_LIST Z_STORED)
      string(APPEND content "${entry}\t${f}\tstored\n")
    else()
      string(APPEND content "${entry}\t${f}\n")
    endif()
    list(APPEND files ${f})
  endforeach()
  set(list_file ${Z_OUTPUT}.list)
  file(GENERATE OUTPUT ${list_file} CONTENT "${content}")
  add_custom_command(OUTPUT ${Z_OUTPUT}
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0
            $<TARGET_FILE:zip_writer> --list ${list_file} --output ${Z_OUTPUT} --align ${Z_ALIGN}
    DEPENDS zip_writer ${files} ${list_file} ${Z_DEPENDS}
    COMMENT "Building zip archive ${name}"
    VERBATIM)
  add_custom_target(${name} DEPENDS ${Z_OUTPUT})
endfunction()

function(dornick_catalogue_archive name)
  cmake_parse_arguments(A "" "OUTPUT" "TRANSLATIONS" ${ARGN})
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${name}_catalogues)
  set(messages ${PROJECT_SOURCE_DIR}/resources/messages/messages.txt)
  set(args)
  set(sources)
  set(catalogues)
  set(entries)
  foreach(t IN LISTS A_TRANSLATIONS)
    if(NOT t MATCHES "^([^=]+)=(.+)$")
      message(FATAL_ERROR "bad translation '${t}'")
    endif()
    set(entry ${CMAKE_MATCH_1}/${DORNICK_MESSAGE_CATALOGUE})
    list(APPEND args --translation ${t})
    list(APPEND sources ${CMAKE_MATCH_2})
    list(APPEND catalogues ${dir}/${entry})
    list(APPEND entries ${entry}=${dir}/${entry})
  endforeach()
  add_custom_command(OUTPUT ${catalogues}
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0 $<TARGET_FILE:msggen>
            --source ${messages} --stamp ${DORNICK_MESSAGE_STAMP}
            --catalogue ${DORNICK_MESSAGE_CATALOGUE} --header ${dir}/message_ids.h --image ${dir}/message_image.cpp
            --archive-dir ${dir} ${args}
    DEPENDS msggen ${messages} ${sources}
    COMMENT "Generating the catalogues of ${name}"
    VERBATIM)
  add_custom_target(${name}_catalogues DEPENDS ${catalogues})
  dornick_zip_archive(${name}
    OUTPUT ${A_OUTPUT}
    ENTRIES ${entries} ${DORNICK_ICU_DATA_NAME}.dat=${DORNICK_ICU_DATA_FILE}
    STORED ${DORNICK_ICU_DATA_NAME}.dat
    ALIGN 16
    DEPENDS ${name}_catalogues dornick_icu_data)
endfunction()

function(dornick_embed_resources target)
  cmake_parse_arguments(E "" "ARCHIVE" "DEPENDS" ${ARGN})
  if(NOT E_ARCHIVE)
    set(E_ARCHIVE ${DORNICK_RESOURCE_ARCHIVE})
    set(E_DEPENDS dornick_resources)
  endif()
  add_dependencies(${target} ${E_DEPENDS})
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${E_ARCHIVE})
  set_property(TARGET ${target} PROPERTY DORNICK_STATIC_ICU ON)
  target_link_libraries(${target} PRIVATE core_resource)
  target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/core/common/resource/start/archive_start.cpp)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${DORNICK_OBJCOPY} --add-section .zip=${E_ARCHIVE} --set-section-flags .zip=contents,readonly
            $<TARGET_FILE:${target}>
    # objcopy aligns only a section it did not add in the same run.
    COMMAND ${DORNICK_OBJCOPY} --set-section-alignment .zip=16 $<TARGET_FILE:${target}>
    VERBATIM)
endfunction()

# dornick's archive, assembled after every folder has added its entries.
function(_dornick_build_resource_archive)
  get_property(entries GLOBAL PROPERTY DORNICK_RESOURCE_ENTRIES)
  get_property(deps GLOBAL PROPERTY DORNICK_RESOURCE_DEPENDS)
  get_property(stored GLOBAL PROPERTY DORNICK_RESOURCE_STORED)
  list(APPEND entries "${DORNICK_ICU_DATA_NAME}.dat=${DORNICK_ICU_DATA_FILE}")
  dornick_zip_archive(dornick_resources
    OUTPUT ${DORNICK_RESOURCE_ARCHIVE}
    ENTRIES ${entries}
    STORED ${DORNICK_ICU_DATA_NAME}.dat ${stored}
    ALIGN 16
    DEPENDS dornick_icu_data ${deps})
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL _dornick_build_resource_archive)
