# The version of this build: the VERSION file's number on a commit tagged v<number>, else
# <number>-dev.<commit count>+<short commit> from git, else <number>-dev.
# Included by the project, it sets SONFOLD_VERSION_FULL, writes sonfold_version.h (target
# sonfold_version) and configures again after a new commit, so the number stays current;
# -DSONFOLD_VERSION_STRING=... sets it outright (builds of one commit in several places).
# Run as a script (cmake -P cmake/Version.cmake, or scripts/version) it prints the version.

function(sonfold_git source out)
  execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${source}" ${ARGN}
                  OUTPUT_VARIABLE value OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE result ERROR_QUIET)
  if(result EQUAL 0)
    set(${out} "${value}" PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

# The full version of the tree at source; git_dir_out names git's folder for it, if any.
function(sonfold_compute_version source out git_dir_out)
  file(STRINGS "${source}/VERSION" number LIMIT_COUNT 1)
  set(${git_dir_out} "" PARENT_SCOPE)
  find_package(Git QUIET)
  if(GIT_FOUND)
    sonfold_git("${source}" count rev-list --count HEAD)
  endif()
  if(NOT count)
    set(${out} "${number}-dev" PARENT_SCOPE)
    return()
  endif()
  sonfold_git("${source}" git_dir rev-parse --absolute-git-dir)
  set(${git_dir_out} "${git_dir}" PARENT_SCOPE)
  sonfold_git("${source}" tag describe --tags --exact-match --match "v${number}" HEAD)
  if(tag)
    set(${out} "${number}" PARENT_SCOPE)
  else()
    sonfold_git("${source}" sha rev-parse --short HEAD)
    set(${out} "${number}-dev.${count}+${sha}" PARENT_SCOPE)
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  get_filename_component(source "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
  sonfold_compute_version("${source}" version git_dir)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E echo "${version}")
  return()
endif()

set(SONFOLD_VERSION_STRING "" CACHE STRING "The full version to build (default: VERSION and git)")
if(SONFOLD_VERSION_STRING)
  set(SONFOLD_VERSION_FULL "${SONFOLD_VERSION_STRING}")
else()
  sonfold_compute_version("${PROJECT_SOURCE_DIR}" SONFOLD_VERSION_FULL git_dir)
  if(git_dir AND EXISTS "${git_dir}/logs/HEAD")
    set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
                 "${git_dir}/logs/HEAD")
  endif()
endif()
message(STATUS "Sonfold ${SONFOLD_VERSION_FULL}")

# C and C++ code includes "sonfold_version.h" (target sonfold_version).
configure_file("${CMAKE_CURRENT_LIST_DIR}/sonfold_version.h.in"
               "${PROJECT_BINARY_DIR}/generated/sonfold_version.h" @ONLY)
add_library(sonfold_version INTERFACE)
target_include_directories(sonfold_version INTERFACE "${PROJECT_BINARY_DIR}/generated")
