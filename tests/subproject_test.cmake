# Builds tests/subproject, a project that adds this source tree with add_subdirectory, with the
# network cut off where `unshare -rn` works, and runs its program on a fixture:
#   - setting nothing, it gets the system's libmpg123, no -Werror, no download, and none of
#     the tests, the program or the install rules;
#   - with -DSONFOLD_MPG123_SOURCE=DIR (when MPG123_SOURCE is given) it builds that source.
#   cmake -DSOURCE=... -DWORK=... -DEXAMPLE=... -DFIXTURE=... [-DMPG123_SOURCE=...] -P ...
set(offline "")
execute_process(COMMAND unshare -rn true RESULT_VARIABLE unshare_result OUTPUT_QUIET ERROR_QUIET)
if(unshare_result EQUAL 0)
  set(offline unshare -rn)
else()
  message(STATUS "unshare -rn does not work here: the builds run with the network")
endif()

cmake_host_system_information(RESULT jobs QUERY NUMBER_OF_LOGICAL_CORES)
if(jobs GREATER 4)
  set(jobs 4)
endif()

function(build_consumer name expected_line)
  set(dir "${WORK}/${name}")
  file(REMOVE_RECURSE "${dir}")
  execute_process(
    COMMAND ${offline} "${CMAKE_COMMAND}" -S "${SOURCE}/tests/subproject" -B "${dir}"
            -DCMAKE_BUILD_TYPE=Release -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
            "-DSONFOLD_SOURCE=${SOURCE}" "-DSONFOLD_CONSUMER_SOURCE=${EXAMPLE}" ${ARGN}
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${name}: configuring failed:\n${out}\n${err}")
  endif()
  if(NOT out MATCHES "${expected_line}")
    message(FATAL_ERROR "${name}: no line \"${expected_line}\" in:\n${out}")
  endif()
  if("${out}${err}" MATCHES "fetch-mpg123")
    message(FATAL_ERROR "${name}: configuring ran scripts/fetch-mpg123:\n${out}\n${err}")
  endif()
  file(READ "${dir}/compile_commands.json" commands)
  if(commands MATCHES "-Werror|/WX")
    message(FATAL_ERROR "${name}: the build has warnings as errors")
  endif()
  foreach(part tests tools)
    if(EXISTS "${dir}/sonfold/${part}")
      message(FATAL_ERROR "${name}: the build holds Sonfold's ${part}")
    endif()
  endforeach()
  execute_process(COMMAND ${offline} "${CMAKE_COMMAND}" --build "${dir}" --target consumer
                          --parallel ${jobs}
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${name}: building failed:\n${out}\n${err}")
  endif()
  if(EXISTS "${dir}/sonfold/cmake_install.cmake")
    file(STRINGS "${dir}/sonfold/cmake_install.cmake" rules REGEX "file\\(INSTALL")
    if(rules)
      message(FATAL_ERROR "${name}: the build holds Sonfold's install rules")
    endif()
  endif()
  execute_process(COMMAND "${dir}/consumer" "${FIXTURE}" "${dir}/out.wav"
                  RESULT_VARIABLE result ERROR_VARIABLE err)
  if(NOT result EQUAL 0 OR NOT EXISTS "${dir}/out.wav")
    message(FATAL_ERROR "${name}: the program failed (${result}): ${err}")
  endif()
  message(STATUS "${name}: built and converted ${FIXTURE}")
endfunction()

build_consumer(default "libmpg123: the system's")
if(MPG123_SOURCE)
  build_consumer(source "libmpg123: built here from .*\\(SONFOLD_MPG123_SOURCE\\)"
                 "-DSONFOLD_MPG123_SOURCE=${MPG123_SOURCE}")
endif()
