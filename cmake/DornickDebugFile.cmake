# A shipped program without its debug information and symbol table: they go
# into "<program>.debug" beside it, which the program names in its
# .gnu_debuglink section, so gdb (and the symbolizers) find them there. The
# program copy the installer writes then carries only what runs. The
# sanitizer builds keep everything in the program: their runtimes symbolize
# from it.
#
# DORNICK_SYMBOLS_SUFFIX: what to add to such a program's path for the file
# that holds its symbol table ("" where nothing is split off).
if(DORNICK_SANITIZE OR DORNICK_TSAN)
  set(DORNICK_SYMBOLS_SUFFIX "")
else()
  set(DORNICK_SYMBOLS_SUFFIX ".debug")
endif()

function(dornick_split_debug_info target)
  if(DORNICK_SANITIZE OR DORNICK_TSAN)
    return()
  endif()
  set(_program $<TARGET_FILE:${target}>)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${DORNICK_OBJCOPY} --only-keep-debug --remove-section=.zip --compress-debug-sections=zlib
            ${_program} ${_program}.debug
    COMMAND ${DORNICK_OBJCOPY} --strip-all --add-gnu-debuglink=${_program}.debug ${_program}
    VERBATIM)
endfunction()
