# Cross build for 32-bit Windows with mingw-w64 (posix thread model).
#   cmake -S . -B build-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/i686-w64-mingw32.cmake \
#         -DASFSAVE_FFMPEG_PREFIX=build-win32-deps/ffmpeg
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(ASFSAVE_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_C_COMPILER ${ASFSAVE_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ASFSAVE_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${ASFSAVE_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${ASFSAVE_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The compiler's runtime (libgcc, libstdc++, winpthread) goes into every
# binary, so the DLL and the test host run without extra DLLs beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Tests of the Windows build run their programs under Wine.
find_program(ASFSAVE_WINE NAMES wine)
if(ASFSAVE_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ASFSAVE_WINE})
endif()
