# Cross-compiles for 32-bit Windows with Debian's mingw-w64 (i686). The
# posix flavour of the compilers carries the C++ thread support the tools
# and tests use; the player itself uses the Win32 primitives directly.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(NUVRAK_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_C_COMPILER ${NUVRAK_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${NUVRAK_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${NUVRAK_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${NUVRAK_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs run through Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
