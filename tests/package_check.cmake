# Makes the DEB and TGZ packages in a fresh scratch folder, lists their contents and
# checks that each holds pelmora, its man page, the copyright file and the recipes,
# that the DEB depends on the JPEG library, and that the packaged program runs and
# tells its version.
execute_process(COMMAND mktemp -d OUTPUT_VARIABLE work OUTPUT_STRIP_TRAILING_WHITESPACE)

function(fail why)
  file(REMOVE_RECURSE "${work}")
  message(FATAL_ERROR "${why}")
endfunction()

execute_process(COMMAND cpack -G "DEB;TGZ" --config "${BUILD_DIR}/CPackConfig.cmake" -B "${work}"
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status EQUAL 0)
  fail("cpack failed:\n${out}")
endif()

file(GLOB deb "${work}/*.deb")
file(GLOB tgz "${work}/*.tar.gz")
if(NOT deb OR NOT tgz)
  fail("cpack made no .deb or no .tar.gz:\n${out}")
endif()

execute_process(COMMAND dpkg-deb --contents "${deb}" OUTPUT_VARIABLE deb_list)
execute_process(COMMAND dpkg-deb --field "${deb}" Package Version Depends OUTPUT_VARIABLE deb_fields)
execute_process(COMMAND tar -tzf "${tgz}" OUTPUT_VARIABLE tgz_list)
message(STATUS "${deb}:\n${deb_fields}${deb_list}")
message(STATUS "${tgz}:\n${tgz_list}")

foreach(f ./usr/bin/pelmora ./usr/share/man/man1/pelmora.1.gz ./usr/share/doc/pelmora/copyright
          ./usr/share/doc/pelmora/examples/pelmora-task.sh)
  string(FIND "${deb_list}" " ${f}\n" at)
  if(at EQUAL -1)
    fail("the DEB lacks ${f}")
  endif()
endforeach()
if(NOT deb_fields MATCHES "Version: ${VERSION}\n" OR NOT deb_fields MATCHES "Depends:[^\n]*libjpeg")
  fail("the DEB's fields are wrong:\n${deb_fields}")
endif()
# Every picture library the program links or loads is a dependency of the package
# (dpkg-shlibdeps finds libjpeg from the program; the loaded ones are named).
foreach(library libjpeg libspng libwebp libheif libtiff libjxl)
  if(NOT deb_fields MATCHES "Depends:[^\n]*${library}")
    fail("the DEB does not depend on ${library}:\n${deb_fields}")
  endif()
endforeach()
foreach(f bin/pelmora share/man/man1/pelmora.1.gz share/doc/pelmora/copyright
          share/doc/pelmora/examples/pelmora-task.sh)
  string(REGEX MATCH "[^\n]*/${f}\n" found "${tgz_list}")
  if(NOT found)
    fail("the TGZ lacks ${f}")
  endif()
endforeach()

# The task script keeps its executable bits, and the copyright file says whose
# pelmora is and on what terms.
execute_process(COMMAND dpkg-deb --fsys-tarfile "${deb}" COMMAND tar -tvf -
                OUTPUT_VARIABLE deb_long_list)
if(NOT deb_long_list MATCHES "-rwxr-xr-x[^\n]*/usr/share/doc/pelmora/examples/pelmora-task.sh\n")
  fail("the DEB's task script is not executable:\n${deb_long_list}")
endif()
execute_process(COMMAND dpkg-deb --fsys-tarfile "${deb}"
                COMMAND tar -xOf - ./usr/share/doc/pelmora/copyright OUTPUT_VARIABLE copyright)
if(NOT copyright MATCHES "Copyright: the pelmora developers\n" OR NOT copyright MATCHES "License: ")
  fail("the DEB's copyright file says:\n${copyright}")
endif()

# The packaged program, unpacked, runs and tells the version it was built as.
execute_process(COMMAND tar -xzf "${tgz}" -C "${work}")
file(GLOB_RECURSE packaged "${work}/*/bin/pelmora")
list(FILTER packaged EXCLUDE REGEX "_CPack_Packages")
execute_process(COMMAND ${packaged} --version OUTPUT_VARIABLE version_text RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT version_text MATCHES "^pelmora ${VERSION}\n")
  fail("the packaged pelmora says: ${version_text}")
endif()
file(REMOVE_RECURSE "${work}")
