# Cross toolchain for the Windows programs: x86_64-w64-mingw32 with POSIX
# threads (winpthread), Debian's g++-mingw-w64-x86-64-posix. Tests run under
# Wine on the build machine.
#
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64-posix.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(QV_MINGW_TRIPLE x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${QV_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QV_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${QV_MINGW_TRIPLE}-windres)
set(QV_WINDMC ${QV_MINGW_TRIPLE}-windmc)  # CMake has no message-compiler language
set(CMAKE_AR ${QV_MINGW_TRIPLE}-ar)
set(CMAKE_RANLIB ${QV_MINGW_TRIPLE}-ranlib)

# Libraries and headers from the target's sysroot only; programs from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${QV_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config would otherwise answer with the build machine's Linux packages.
set(ENV{PKG_CONFIG_LIBDIR} /usr/${QV_MINGW_TRIPLE}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# Windows 7 API level (Asio on Winsock); the wide Win32 entry points.
add_compile_definitions(_WIN32_WINNT=0x0601 WINVER=0x0601 UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)
# No libgcc, libstdc++ or winpthread DLL beside the .exe: it imports Windows' own DLLs only.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Tests run through Wine (ctest, gtest_discover_tests).
find_program(QV_WINE NAMES wine wine64 PATHS /usr/lib/wine)
set(CMAKE_CROSSCOMPILING_EMULATOR ${QV_WINE})
