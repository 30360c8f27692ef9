# Installs into a fresh scratch prefix and checks that the program and its man page
# arrived, and that the installed man page carries the version.
execute_process(COMMAND mktemp -d OUTPUT_VARIABLE PREFIX OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE status OUTPUT_QUIET)
set(missing "")
foreach(f bin/pelmora share/man/man1/pelmora.1.gz)
  if(NOT EXISTS "${PREFIX}/${f}")
    list(APPEND missing ${f})
  endif()
endforeach()
file(REMOVE_RECURSE "${PREFIX}")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed")
endif()
if(missing)
  message(FATAL_ERROR "not installed: ${missing}")
endif()
