# Installs into a scratch prefix and checks that the program and its man page arrived.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed")
endif()
foreach(f bin/pelmora share/man/man1/pelmora.1)
  if(NOT EXISTS "${PREFIX}/${f}")
    message(FATAL_ERROR "${f} was not installed")
  endif()
endforeach()
file(REMOVE_RECURSE "${PREFIX}")
