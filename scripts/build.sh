#!/usr/bin/env bash
# Configures (once) and builds: with no arguments everything (the libraries, their tests, the
# velocane_ext module and the operation reference); arguments go to `cmake --build`, such as
# `--target velocane_ext` for the module and the libraries it links only.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"

build_type="${VELOCANE_BUILD_TYPE:-Release}"
if [ ! -f "${VELOCANE_BUILD}/build.ninja" ]; then
  cmake -S "$VELOCANE_ROOT" -B "$VELOCANE_BUILD" -G Ninja \
    -DCMAKE_BUILD_TYPE="$build_type" \
    -DPython_EXECUTABLE="${VELOCANE_VENV}/bin/python" \
    -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache \
    ${VELOCANE_CMAKE_ARGS:-}
fi
cmake --build "$VELOCANE_BUILD" -j "$VELOCANE_JOBS" "$@"
