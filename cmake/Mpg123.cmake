# libmpg123 as the target sonfold_mpg123, from the first of these that applies:
#   -DSONFOLD_SYSTEM_MPG123=ON    the system's shared library (pkg-config libmpg123)
#   -DSONFOLD_MPG123_SOURCE=DIR   an unpacked mpg123 source tree, built here; nothing is fetched
#   -DSONFOLD_FETCH_MPG123=ON     Debian's source package, downloaded by scripts/fetch-mpg123
#                                 into SONFOLD_CACHE_DIR and built here (scripts/ pass this)
#   otherwise                     the system's shared library, as with SONFOLD_SYSTEM_MPG123
# A source tree is built as a static, position-independent library with hidden symbols, the
# way the released libraries are. Configuring never downloads anything unless asked to.
option(SONFOLD_SYSTEM_MPG123 "Link the system's libmpg123 (pkg-config) even when a source is given"
       OFF)
set(SONFOLD_MPG123_SOURCE "" CACHE PATH "An unpacked mpg123 source tree to build")
option(SONFOLD_FETCH_MPG123 "Download Debian's mpg123 source package (scripts/fetch-mpg123)" OFF)
set(SONFOLD_CACHE_DIR "${PROJECT_SOURCE_DIR}/build/cache" CACHE PATH
    "Downloads shared by every build folder")

add_library(sonfold_mpg123 INTERFACE)

# The configure message names the choice and the ways to the other two.
set(mpg123_use_source "-DSONFOLD_MPG123_SOURCE=DIR (an unpacked mpg123 source, built offline)")
set(mpg123_use_fetch "-DSONFOLD_FETCH_MPG123=ON (Debian's source package, downloaded)")
set(mpg123_use_system "-DSONFOLD_SYSTEM_MPG123=ON (the system's, through pkg-config)")
# The name SONFOLD_MPG123_SOURCE_DIR of earlier versions still works.
set(mpg123_source "${SONFOLD_MPG123_SOURCE}")
if(NOT mpg123_source AND SONFOLD_MPG123_SOURCE_DIR)
  set(mpg123_source "${SONFOLD_MPG123_SOURCE_DIR}")
endif()
if(SONFOLD_SYSTEM_MPG123 OR (NOT mpg123_source AND NOT SONFOLD_FETCH_MPG123))
  find_package(PkgConfig)
  if(PkgConfig_FOUND)
    pkg_check_modules(MPG123 QUIET IMPORTED_TARGET libmpg123)
  endif()
  if(NOT MPG123_FOUND)
    message(FATAL_ERROR "libmpg123: no system library found through pkg-config (on Debian: "
                        "apt-get install pkg-config libmpg123-dev). Or build one: "
                        "${mpg123_use_source} or ${mpg123_use_fetch}.")
  endif()
  message(STATUS "libmpg123: the system's ${MPG123_VERSION} (pkg-config), a shared library. "
                 "Or build one: ${mpg123_use_source} or ${mpg123_use_fetch}.")
  target_link_libraries(sonfold_mpg123 INTERFACE PkgConfig::MPG123)
  # Seen by the rest of the project (the .pc file, the tests).
  set(SONFOLD_SYSTEM_MPG123 ON)
  return()
endif()

if(mpg123_source)
  set(mpg123_origin "SONFOLD_MPG123_SOURCE")
else()
  set(mpg123_origin "SONFOLD_FETCH_MPG123: scripts/fetch-mpg123")
  execute_process(COMMAND "${PROJECT_SOURCE_DIR}/scripts/fetch-mpg123" "${SONFOLD_CACHE_DIR}"
                  OUTPUT_VARIABLE fetched OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE fetch_result)
  if(NOT fetch_result EQUAL 0)
    message(FATAL_ERROR "libmpg123: scripts/fetch-mpg123 failed. Instead: ${mpg123_use_source} "
                        "or ${mpg123_use_system}.")
  endif()
  string(REGEX REPLACE ".*\n" "" mpg123_source "${fetched}")
endif()
if(NOT EXISTS "${mpg123_source}/ports/cmake/CMakeLists.txt")
  message(FATAL_ERROR "libmpg123: ${mpg123_source} holds no mpg123 source with ports/cmake")
endif()
set(SONFOLD_MPG123_BUILT_SOURCE "${mpg123_source}")  # for the tests
message(STATUS "libmpg123: built here from ${mpg123_source} (${mpg123_origin}), linked "
               "statically. Instead: ${mpg123_use_system}.")
# libmpg123 is LGPL 2.1: its terms travel with every installed tree that holds it.
if(SONFOLD_INSTALL)
  include(GNUInstallDirs)
  install(FILES "${mpg123_source}/COPYING" DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/sonfold"
          RENAME libmpg123-COPYING)
endif()

# A separate CMake project: it gets the toolchain and compiler but none of our warning or
# sanitizer options. Its C flags are the ones mpg123's own configure adds in Debian's build;
# -ffast-math among them changes the output of the C synthesis paths, so they are needed for
# the same bytes. mpg123_zeroed_heap.h makes its small heap blocks start zeroed, so that a damaged
# frame cannot turn what an earlier conversion left in the heap into output. The decoders
# picked at run time (SSE and AVX on x86-64, NEON on ARM64) are the port's defaults, the same
# set as Debian's.
# Clang has no -funroll-all-loops (it warned and ignored it, once per source), so it is left
# out there and the code is the same.
set(mpg123_c_flags "-O2 -fomit-frame-pointer -funroll-all-loops -finline-functions -ffast-math")
if(CMAKE_C_COMPILER_ID MATCHES "Clang")
  string(REPLACE " -funroll-all-loops" "" mpg123_c_flags "${mpg123_c_flags}")
endif()
include(ExternalProject)
set(mpg123_prefix "${PROJECT_BINARY_DIR}/mpg123")
set(mpg123_library
    "${mpg123_prefix}/lib/${CMAKE_STATIC_LIBRARY_PREFIX}mpg123${CMAKE_STATIC_LIBRARY_SUFFIX}")
set(mpg123_args
    -DCMAKE_BUILD_TYPE=Release
    "-DCMAKE_C_FLAGS_RELEASE=${mpg123_c_flags} -include ${CMAKE_CURRENT_LIST_DIR}/mpg123_zeroed_heap.h"
    -DBUILD_SHARED_LIBS=OFF
    -DCMAKE_POSITION_INDEPENDENT_CODE=ON
    -DCMAKE_C_VISIBILITY_PRESET=hidden
    -DBUILD_PROGRAMS=OFF
    -DBUILD_LIBOUT123=OFF
    -DNETWORK=OFF
    "-DCMAKE_C_COMPILER=${CMAKE_C_COMPILER}")
if(CMAKE_TOOLCHAIN_FILE)
  list(APPEND mpg123_args "-DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE}")
endif()
# On macOS the architecture and the oldest system to run on come from the outer build.
if(APPLE)
  list(APPEND mpg123_args "-DCMAKE_OSX_ARCHITECTURES=${CMAKE_OSX_ARCHITECTURES}"
       "-DCMAKE_OSX_DEPLOYMENT_TARGET=${CMAKE_OSX_DEPLOYMENT_TARGET}")
endif()
# A build folder per source tree: CMake refuses to reuse one for another source, as after a
# new Debian version.
string(MD5 mpg123_tree "${mpg123_source}")
string(SUBSTRING "${mpg123_tree}" 0 8 mpg123_tree)
# Under make the inner build joins the outer one's job server.
if(CMAKE_GENERATOR MATCHES "Make")
  set(mpg123_build_command "$(MAKE)" libmpg123)
else()
  set(mpg123_build_command ${CMAKE_COMMAND} --build <BINARY_DIR> --target libmpg123)
endif()
ExternalProject_Add(mpg123_build
  SOURCE_DIR "${mpg123_source}"
  SOURCE_SUBDIR ports/cmake
  PREFIX "${mpg123_prefix}/ep"
  BINARY_DIR "${mpg123_prefix}/build-${mpg123_tree}"
  CMAKE_ARGS ${mpg123_args}
  BUILD_COMMAND ${mpg123_build_command}
  INSTALL_COMMAND
    ${CMAKE_COMMAND} -E copy_if_different
      "<BINARY_DIR>/src/libmpg123/${CMAKE_STATIC_LIBRARY_PREFIX}mpg123${CMAKE_STATIC_LIBRARY_SUFFIX}"
      "${mpg123_prefix}/lib/"
  COMMAND ${CMAKE_COMMAND} -E copy_if_different "<BINARY_DIR>/src/libmpg123/mpg123.h"
          "${mpg123_source}/src/libmpg123/fmt123.h" "${mpg123_prefix}/include/"
  BUILD_BYPRODUCTS "${mpg123_library}"
  UPDATE_COMMAND ""
  DOWNLOAD_COMMAND "")

file(MAKE_DIRECTORY "${mpg123_prefix}/include" "${mpg123_prefix}/lib")
add_library(sonfold_mpg123_static STATIC IMPORTED GLOBAL)
set_target_properties(sonfold_mpg123_static PROPERTIES IMPORTED_LOCATION "${mpg123_library}")
target_include_directories(sonfold_mpg123_static INTERFACE "${mpg123_prefix}/include")
if(WIN32)
  target_link_libraries(sonfold_mpg123_static INTERFACE shlwapi)
else()
  target_link_libraries(sonfold_mpg123_static INTERFACE m)
endif()
add_dependencies(sonfold_mpg123_static mpg123_build)
target_link_libraries(sonfold_mpg123 INTERFACE sonfold_mpg123_static)
