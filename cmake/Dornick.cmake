# Build-wide flags and the helpers that every folder's CMakeLists.txt uses.

set(DORNICK_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wno-unused-parameter)
if(DORNICK_WERROR)
  list(APPEND DORNICK_WARNINGS -Werror)
endif()
add_compile_options(${DORNICK_WARNINGS})

# The programs carry no path of the machine they were built on: __FILE__ and
# the debug information name files relative to the tree ("core/xml/binary.cpp",
# "./generated/..."). The build tree comes last, so that it is tried first when
# it lies inside the source tree.
add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}/= -ffile-prefix-map=${PROJECT_BINARY_DIR}=.)

# make test keeps three build trees with debug information; compressed debug
# sections make them several times smaller, and gdb and the sanitizers'
# symbolizer read them as they are.
add_compile_options(-gz)
add_link_options(-gz)

if(DORNICK_SANITIZE)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "DORNICK_SANITIZE needs clang (the fuzz targets use libFuzzer)")
  endif()
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# The ThreadSanitizer build: every library instrumented, and only the
# threaded test programs (names matching DORNICK_TSAN_TESTS) built, by the
# target tsan_tests, and registered with the label "tsan".
set(DORNICK_TSAN_TESTS
    "\\.(test_threads|test_tls|test_recursive_lock|test_filelock|test_child_process|test_create_process|test_zipfile|test_guid|test_native_name|test_utils|test_secured_store|test_transport_threads|test_lazy_binding)$")
# The upgrade tool's control: Interrupt from one thread while another waits.
string(APPEND DORNICK_TSAN_TESTS "|\\.test_upgrade_interrupt$")
# The OAuth2 device poller: its thread, the stop event and the dialog.
string(APPEND DORNICK_TSAN_TESTS "|\\.test_oauth2_helpers$")
# Resources opened from several threads over the one shared archive.
string(APPEND DORNICK_TSAN_TESTS "|\\.test_resource_threads$")
if(DORNICK_TSAN)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang" OR DORNICK_SANITIZE)
    message(FATAL_ERROR "DORNICK_TSAN needs clang, without DORNICK_SANITIZE")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
  add_custom_target(tsan_tests)
endif()

# Test programs that read the system registry on the way (the HTTP system
# settings): opening it makes its directory below /etc, so they run inside
# the throw-away root, as ctest's discovery of their tests does.
set(DORNICK_THROWAWAY_TESTS "\\.(test_device_grant|test_oauth2_helpers)$")

# Root of the folders whose headers are included as "core/common/error.h" etc.
include_directories(${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)

# The test programs' HOME and TMPDIR: folders of the build tree, so that
# nothing a test runs writes to the home of whoever runs the tests (rpm makes
# its database below HOME for any query) or to the machine's /tmp (the tests'
# scratch folders, tests/core/common/temp_base.h, and what the programs they
# run keep in TMPDIR; a test killed on the way leaves its folder here). The
# database is made once here, so that parallel tests find it made.
set(DORNICK_TEST_HOME ${PROJECT_BINARY_DIR}/test-home)
set(DORNICK_TEST_TMPDIR ${PROJECT_BINARY_DIR}/test-tmp)
file(MAKE_DIRECTORY ${DORNICK_TEST_TMPDIR})
file(CHMOD ${DORNICK_TEST_TMPDIR} DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
find_program(RPM_PROGRAM rpm REQUIRED)
if(NOT EXISTS ${DORNICK_TEST_HOME}/.rpmdb)
  file(MAKE_DIRECTORY ${DORNICK_TEST_HOME})
  execute_process(COMMAND ${CMAKE_COMMAND} -E env HOME=${DORNICK_TEST_HOME} ${RPM_PROGRAM} --initdb
                  COMMAND_ERROR_IS_FATAL ANY)
endif()
# The folder below which the HTTP tests' peers keep their files
# (tests/enterprise/common/http/http_peers.h).
set(DORNICK_HTTP_PEERS_SCRATCH ${PROJECT_BINARY_DIR}/http-peers-scratch)
# Every test's environment (a list, for the property ENVIRONMENT).
set(DORNICK_TEST_ENVIRONMENT "HOME=${DORNICK_TEST_HOME}" "TMPDIR=${DORNICK_TEST_TMPDIR}" "TZ=UTC")

# dornick_test_environment(<tests...>): gives tests made by add_test that
# environment.
function(dornick_test_environment)
  set_tests_properties(${ARGN} PROPERTIES ENVIRONMENT "${DORNICK_TEST_ENVIRONMENT}")
endfunction()

# dornick_test(<name> SOURCES <files...> LIBS <targets...> [PROPERTIES ...])
# One GoogleTest executable, registered with CTest test by test.
function(dornick_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  include(GoogleTest)
  if(DORNICK_TSAN)
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
    if(NOT name MATCHES "${DORNICK_TSAN_TESTS}")
      return()
    endif()
    add_dependencies(tsan_tests ${name})
    list(APPEND T_PROPERTIES LABELS tsan)
  endif()
  # The end-to-end programs' tests carry the label "e2e" (ctest -L e2e).
  if(name MATCHES "^e2e\\.")
    list(APPEND T_PROPERTIES LABELS e2e)
  endif()
  # The environment goes in the launcher, which every discovered test and the
  # discovery itself run through: a property given through
  # gtest_discover_tests takes one value (a list is split), and the list of
  # discovered tests leaves out names with brackets (parameterised tables).
  set(launcher /usr/bin/env ${DORNICK_TEST_ENVIRONMENT})
  if(name MATCHES "${DORNICK_THROWAWAY_TESTS}")
    list(APPEND launcher ${PROJECT_SOURCE_DIR}/scripts/throwaway-root --)
  endif()
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${launcher}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${T_PROPERTIES})
endfunction()

# dornick_fuzz(<name> SOURCES <files...> LIBS <targets...> CORPUS <dir>)
# A libFuzzer target, built only in the sanitizer build; CTest runs it briefly
# over its checked-in corpus, `make fuzz` runs it longer.
function(dornick_fuzz name)
  cmake_parse_arguments(F "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  if(NOT DORNICK_SANITIZE)
    return()
  endif()
  add_executable(${name} ${F_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${F_LIBS} -fsanitize=fuzzer)
  # Its files live below the build tree (tests/core/common/fuzz_scratch.h).
  target_compile_definitions(${name} PRIVATE DORNICK_FUZZ_SCRATCH="${CMAKE_CURRENT_BINARY_DIR}/${name}.scratch")
  # New inputs land in the first corpus folder, so the checked-in one stays untouched.
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${name}.corpus)
  file(MAKE_DIRECTORY ${work})
  add_test(NAME fuzz.${name}
           COMMAND ${name} -runs=5000 -max_total_time=15 -rss_limit_mb=1024 ${work} ${F_CORPUS})
  dornick_test_environment(fuzz.${name})
  # scripts/fuzz.sh reads them from <build>/fuzz-targets.txt (cmake/DornickLayers.cmake).
  set_property(GLOBAL APPEND PROPERTY DORNICK_FUZZ_TARGETS "${name}|${F_CORPUS}")
endfunction()

# ICU as the libraries see it: the system's shared ICU with its data, except in
# a program whose property DORNICK_STATIC_ICU is set (dornick_embed_resources,
# cmake/DornickResources.cmake), which links ICU statically without data and
# serves the data from its resource archive.
find_package(ICU 72 REQUIRED COMPONENTS uc i18n)
add_library(dornick_icu INTERFACE)
target_include_directories(dornick_icu INTERFACE ${ICU_INCLUDE_DIRS})
set(_static_icu "$<BOOL:$<TARGET_PROPERTY:DORNICK_STATIC_ICU>>")
target_link_libraries(dornick_icu INTERFACE
  "$<${_static_icu}:dornick_icu_static>"
  "$<$<NOT:${_static_icu}>:ICU::i18n>"
  "$<$<NOT:${_static_icu}>:ICU::uc>")

# dornick_glob_tests(<prefix> <libs...>): one test program per test_*.cpp in
# the calling folder, linked with <libs>. Special needs go into a *.cmake file
# beside the tests, which is included here.
macro(dornick_glob_tests prefix)
  file(GLOB _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/test_*.cpp)
  foreach(_t IN LISTS _tests)
    get_filename_component(_n ${_t} NAME_WE)
    dornick_test(${prefix}.${_n} SOURCES ${_t} LIBS ${ARGN})
  endforeach()
  file(GLOB _extras CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cmake)
  foreach(_e IN LISTS _extras)
    include(${_e})
  endforeach()
endmacro()

# dornick_rpm(<var> SPEC <spec> DIR <dir> WORK <dir> NAME <n> VERSION <v>
#             RELEASE <r> ARCH <a> SUMMARY <s> BUILDHOST <h>
#             [DEFINES "<macro> <value>"...] [DEPENDS <files...>])
# Builds <dir>/<n>-<v>-<r>.<a>.rpm from <spec> with rpmbuild and sets <var> to
# its path. The spec gets the macros pkg_name, pkg_version, pkg_release,
# pkg_arch, pkg_summary and file_list (a scratch file) and each of DEFINES.
# HOME, the database and the temporary files live below <work>, so the build
# touches nothing outside the build tree; a fixed SOURCE_DATE_EPOCH keeps the
# packages the same from build to build.
find_program(RPMBUILD rpmbuild REQUIRED)
function(dornick_rpm var)
  cmake_parse_arguments(PARSE_ARGV 1 _r "" "SPEC;DIR;WORK;NAME;VERSION;RELEASE;ARCH;SUMMARY;BUILDHOST"
                        "DEFINES;DEPENDS")
  set(_file ${_r_DIR}/${_r_NAME}-${_r_VERSION}-${_r_RELEASE}.${_r_ARCH}.rpm)
  set(_defines)
  foreach(_d IN LISTS _r_DEFINES)
    list(APPEND _defines --define "${_d}")
  endforeach()
  set(_w ${_r_WORK})
  add_custom_command(
    OUTPUT ${_file}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${_w}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_w}/top ${_w}/tmp ${_w}/db ${_r_DIR}
    COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=1767225600 HOME=${_w}
            ${RPMBUILD} -bb --quiet
            --dbpath ${_w}/db
            --define "_topdir ${_w}/top"
            --define "_tmppath ${_w}/tmp"
            --define "_rpmdir ${_r_DIR}"
            --define "_build_name_fmt %{NAME}-%{VERSION}-%{RELEASE}.%{ARCH}.rpm"
            --define "_buildhost ${_r_BUILDHOST}"
            --define "pkg_name ${_r_NAME}"
            --define "pkg_version ${_r_VERSION}"
            --define "pkg_release ${_r_RELEASE}"
            --define "pkg_arch ${_r_ARCH}"
            --define "pkg_summary ${_r_SUMMARY}"
            --define "file_list ${_w}/files.list"
            ${_defines}
            ${_r_SPEC}
    DEPENDS ${_r_SPEC} ${_r_DEPENDS}
    COMMENT "Building package ${_r_NAME}-${_r_VERSION}-${_r_RELEASE}.${_r_ARCH}.rpm"
    VERBATIM)
  set(${var} ${_file} PARENT_SCOPE)
endfunction()

include(DornickResources)
include(DornickDebugFile)

# The fuzz targets learn from the coverage of the parsers they call, so the
# sanitizer build instruments every library for libFuzzer (the sanitizer
# runtime supplies the hooks to programs that do not link libFuzzer).
if(DORNICK_SANITIZE)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
