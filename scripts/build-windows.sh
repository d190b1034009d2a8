#!/usr/bin/env bash
# Cross-builds the Windows programs with Debian's mingw-w64 (x86_64, POSIX
# threads) into build-windows/: build-windows/lbagent/qvalbservice.exe,
# build-windows/driveagent/qvdmp.exe and build-windows/tools/qvalb-client.exe
# (with the channel's test peer qvdmp-peer.exe), statically linked (they import
# only Windows' own DLLs); and the Remote Desktop client's addin
# build-windows/client/qvdmp-client.dll with its installer
# build-windows/client/qvdmp-client-setup.exe (NSIS). Installs the Debian
# packages it needs first.
# GoogleTest is built for the tests from Debian's sources with the same
# toolchain.
#
#   scripts/build-windows.sh [--tests] [extra cmake arguments]
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-tools wine64 wine \
  googletest libasio-dev cmake ninja-build nsis

build=${QV_WINDOWS_BUILD_DIR:-build-windows}
toolchain=$PWD/cmake/mingw-w64-x86_64-posix.cmake
tests=OFF
if [ "${1:-}" = "--tests" ]; then
  tests=ON
  shift
  # GoogleTest for the target, from /usr/src/googletest, once per build folder.
  gtest=$PWD/$build/googletest
  if [ ! -f "$gtest/lib/cmake/GTest/GTestConfig.cmake" ]; then
    cmake -S /usr/src/googletest -B "$build/googletest-build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
      -DCMAKE_BUILD_TYPE=Release -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON -DCMAKE_INSTALL_PREFIX="$gtest" >/dev/null
    cmake --build "$build/googletest-build" --target install -j2 >/dev/null
  fi
  set -- -DGTest_DIR="$gtest/lib/cmake/GTest" "$@"
fi

cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
  -DQV_BUILD_TESTS=$tests -DQV_WERROR=ON "$@"
cmake --build "$build" -j2

# The client addin's installer; its version is the packages' own.
version=$(dpkg-parsechangelog -l debian/changelog -S Version)
makensis -V2 -DDLL="$PWD/$build/client/qvdmp-client.dll" -DOUTFILE="$PWD/$build/client/qvdmp-client-setup.exe" \
  -DVERSION="$version" client/windows/qvdmp-client-setup.nsi
echo "built: $build/lbagent/qvalbservice.exe $build/driveagent/qvdmp.exe $build/tools/qvalb-client.exe" \
  "$build/client/qvdmp-client.dll $build/client/qvdmp-client-setup.exe"
