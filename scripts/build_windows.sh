#!/bin/sh
# Cross-builds the module for 64-bit Windows, build-windows/VEK.mexw64, with
# Debian's MinGW-w64, and the checks that run it under Wine:
#   sh scripts/build_windows.sh && ctest --test-dir build-windows -L windows
# BUILD_DIR names another folder; VEK_ARCH=avx2 builds for machines with
# AVX2 and FMA only (the default, baseline, runs on any x86-64).
set -eu
cd "$(dirname "$0")/.."

sh scripts/install_deps.sh cmake make g++ libeigen3-dev googletest \
    g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine wine64

BUILD_DIR=${BUILD_DIR:-build-windows}
cmake -S hosts/windows/mexw64 -B "$BUILD_DIR" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchain-mingw64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DVEK_ARCH="${VEK_ARCH:-baseline}"
cmake --build "$BUILD_DIR" -j "$(nproc)"
echo "built $BUILD_DIR/VEK.mexw64"
