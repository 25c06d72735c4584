# libmpg123 as the target sonfold_mpg123: by default built here from Debian's source package
# (scripts/fetch-mpg123) as a static, position-independent library with hidden symbols;
# with SONFOLD_SYSTEM_MPG123=ON the system's shared library found through pkg-config.
option(SONFOLD_SYSTEM_MPG123 "Link the system's libmpg123 (pkg-config) instead of building it" OFF)
set(SONFOLD_MPG123_SOURCE_DIR "" CACHE PATH
    "An unpacked mpg123 source tree to build (default: fetched by scripts/fetch-mpg123)")
set(SONFOLD_CACHE_DIR "${PROJECT_SOURCE_DIR}/build/cache" CACHE PATH
    "Downloads shared by every build folder")

add_library(sonfold_mpg123 INTERFACE)

if(SONFOLD_SYSTEM_MPG123)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(MPG123 REQUIRED IMPORTED_TARGET libmpg123)
  target_link_libraries(sonfold_mpg123 INTERFACE PkgConfig::MPG123)
  return()
endif()

set(mpg123_source "${SONFOLD_MPG123_SOURCE_DIR}")
if(NOT mpg123_source)
  execute_process(COMMAND "${PROJECT_SOURCE_DIR}/scripts/fetch-mpg123" "${SONFOLD_CACHE_DIR}"
                  OUTPUT_VARIABLE fetched OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE fetch_result)
  if(NOT fetch_result EQUAL 0)
    message(FATAL_ERROR "scripts/fetch-mpg123 failed; pass -DSONFOLD_MPG123_SOURCE_DIR=<unpacked "
                        "source> or -DSONFOLD_SYSTEM_MPG123=ON")
  endif()
  string(REGEX REPLACE ".*\n" "" mpg123_source "${fetched}")
endif()
if(NOT EXISTS "${mpg123_source}/ports/cmake/CMakeLists.txt")
  message(FATAL_ERROR "${mpg123_source} holds no mpg123 source with ports/cmake")
endif()
message(STATUS "libmpg123 from ${mpg123_source}")
# libmpg123 is LGPL 2.1: its terms travel with every installed tree that holds it.
include(GNUInstallDirs)
install(FILES "${mpg123_source}/COPYING" DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/sonfold"
        RENAME libmpg123-COPYING)

# A separate CMake project: it gets the toolchain and compiler but none of our warning or
# sanitizer options. Its C flags are the ones mpg123's own configure adds in Debian's build;
# -ffast-math among them changes the output of the C synthesis paths, so they are needed for
# the same bytes. mpg123_zeroed_heap.h makes its small heap blocks start zeroed, so that a damaged
# frame cannot turn what an earlier conversion left in the heap into output. The decoders
# picked at run time (SSE and AVX on x86-64, NEON on ARM64) are the port's defaults, the same
# set as Debian's.
include(ExternalProject)
set(mpg123_prefix "${CMAKE_BINARY_DIR}/mpg123")
set(mpg123_library
    "${mpg123_prefix}/lib/${CMAKE_STATIC_LIBRARY_PREFIX}mpg123${CMAKE_STATIC_LIBRARY_SUFFIX}")
set(mpg123_args
    -DCMAKE_BUILD_TYPE=Release
    "-DCMAKE_C_FLAGS_RELEASE=-O2 -fomit-frame-pointer -funroll-all-loops -finline-functions -ffast-math -include ${CMAKE_CURRENT_LIST_DIR}/mpg123_zeroed_heap.h"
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
