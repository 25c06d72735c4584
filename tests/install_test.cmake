# Installs the build into a fresh prefix and runs the installed program from there, with no
# library path set, on a fixture: it must find the installed libsonfold by itself.
#   cmake -DBUILD_DIR=... -DPREFIX=... -DFIXTURE=... -P install_test.cmake
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                OUTPUT_QUIET RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install ${BUILD_DIR} --prefix ${PREFIX} failed: ${result}")
endif()
unset(ENV{LD_LIBRARY_PATH})
execute_process(COMMAND "${PREFIX}/bin/sonfold" convert "${FIXTURE}" "${PREFIX}/out.wav"
                RESULT_VARIABLE result ERROR_VARIABLE errors)
if(NOT result EQUAL 0 OR NOT EXISTS "${PREFIX}/out.wav")
  message(FATAL_ERROR "the installed ${PREFIX}/bin/sonfold failed (${result}): ${errors}")
endif()
