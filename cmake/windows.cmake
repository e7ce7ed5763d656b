# What the 32-bit Windows build (cmake --preset windows-x86) does differently
# from the default build: no SDL (DirectSound and the Win32 dialog instead),
# static programs that need nothing but the DLLs Windows ships, GoogleTest
# from Debian's sources, test programs run under Wine, and a song compiler
# for the build machine to embed the song.

# Sources that belong to one platform only. On Windows: *_win32.cpp and the
# DirectSound device; elsewhere: *_posix.cpp and the SDL device.
function(nuvrak_platform_sources list_var)
  set(sources ${${list_var}})
  if(WIN32)
    list(FILTER sources EXCLUDE REGEX "(_posix(_test)?\\.cpp|/sdl_[^/]*\\.cpp)$")
  else()
    list(FILTER sources EXCLUDE REGEX "(_win32(_test)?\\.cpp|/direct_sound_[^/]*\\.cpp)$")
  endif()
  set(${list_var} ${sources} PARENT_SCOPE)
endfunction()

# The player's own code leaves out what drags the C++ runtime in on
# Windows: it throws nothing and asks no type at run time. It is optimised
# for size (the executable is what a production carries; the song still
# renders some 25 times faster than it plays), and every function gets a
# section of its own so that the player's link drops what it never reaches.
# Not -fdata-sections: this linker puts the per-object zero-filled sections
# into .data, which would write the engine's megabytes of state into the file.
# The arithmetic flags stay those of every build, so the bytes do too.
set(NUVRAK_LEAN_OPTIONS -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables -fno-threadsafe-statics
    -Os -ffunction-sections)
function(nuvrak_lean_product)
  if(WIN32)
    foreach(target ${ARGN})
      target_compile_options(${target} PRIVATE ${NUVRAK_LEAN_OPTIONS})
      get_target_property(type ${target} TYPE)
      if(type STREQUAL "EXECUTABLE")
        target_link_options(${target} PRIVATE -Wl,--gc-sections)
      endif()
    endforeach()
  endif()
endfunction()

if(NOT WIN32)
  return()
endif()

enable_language(RC)

# The plugin's CLAP and VST3 modules for Windows hosts; they need the
# libsamplerate source that scripts/setup.sh fetches.
option(NUVRAK_WINDOWS_PLUGIN "Also build the plugin's CLAP and VST3 modules" OFF)

# No C++ runtime DLLs: libgcc, libstdc++ and winpthread are linked in.
add_link_options(-static)

# GoogleTest, built from the sources Debian ships for exactly this.
if(NUVRAK_TESTS AND NOT TARGET GTest::gtest)
  set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endif()

# The song compiler that runs at build time must run on the build machine:
# a given one (NUVRAK_HOST_SONGC), or one built here from the same sources
# with the machine's own compiler.
set(NUVRAK_HOST_SONGC "" CACHE FILEPATH "songc built for the build machine (empty: build one)")
if(NUVRAK_HOST_SONGC)
  set(NUVRAK_SONGC_COMMAND ${NUVRAK_HOST_SONGC})
  set(NUVRAK_SONGC_DEPENDS ${NUVRAK_HOST_SONGC})
else()
  include(ExternalProject)
  set(host_dir ${CMAKE_BINARY_DIR}/host-tools)
  ExternalProject_Add(host_tools
    SOURCE_DIR ${CMAKE_SOURCE_DIR}
    BINARY_DIR ${host_dir}
    CMAKE_GENERATOR Ninja
    CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release -DNUVRAK_TESTS=OFF -DNUVRAK_BENCH=OFF
    BUILD_COMMAND ${CMAKE_COMMAND} --build ${host_dir} --target songc
    BUILD_BYPRODUCTS ${host_dir}/tools/songc
    BUILD_ALWAYS ON
    INSTALL_COMMAND "")
  set(NUVRAK_SONGC_COMMAND ${host_dir}/tools/songc)
  set(NUVRAK_SONGC_DEPENDS host_tools ${host_dir}/tools/songc)
endif()
