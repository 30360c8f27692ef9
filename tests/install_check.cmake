# Installs into a fresh scratch prefix and checks that the program and its man page
# arrived.
# A build of the program alone (as scripts/demo.sh makes) is enough to install:
# the man page is made with it.
file(REMOVE "${BUILD_DIR}/pelmora.1.gz")
execute_process(COMMAND ${CMAKE_COMMAND} --build "${BUILD_DIR}" --target pelmora
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status EQUAL 0 OR NOT EXISTS "${BUILD_DIR}/pelmora.1.gz")
  message(FATAL_ERROR "building the program alone made no man page:\n${out}")
endif()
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
