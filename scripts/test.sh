#!/usr/bin/env bash
# Sets up, builds and runs every test: the C++ units under ctest, the module under pytest.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"

t0=$SECONDS
bash "${VELOCANE_ROOT}/scripts/setup.sh"
t1=$SECONDS
bash "${VELOCANE_ROOT}/scripts/build.sh"
t2=$SECONDS
echo "== ctest"
ctest --test-dir "$VELOCANE_BUILD" --output-on-failure -j "$VELOCANE_JOBS"
t3=$SECONDS
echo "== pytest"
PYTHONPATH="${VELOCANE_BUILD}/python:${VELOCANE_ROOT}/velocane/python/tests/stubs" \
  "${VELOCANE_VENV}/bin/python" -m pytest -q "${VELOCANE_ROOT}/velocane/python/tests" "$@"
t4=$SECONDS
echo "times: setup $((t1 - t0))s, build $((t2 - t1))s, ctest $((t3 - t2))s, pytest $((t4 - t3))s"
