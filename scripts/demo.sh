#!/usr/bin/env bash
# Sets up, builds the module (not the tests) and runs the demo in examples/.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"

t0=$SECONDS
bash "${VELOCANE_ROOT}/scripts/setup.sh"
t1=$SECONDS
bash "${VELOCANE_ROOT}/scripts/build.sh" --target velocane_ext
t2=$SECONDS
PYTHONPATH="${VELOCANE_BUILD}/python" "${VELOCANE_VENV}/bin/python" "${VELOCANE_ROOT}/examples/demo.py" "$@"
echo "times: setup $((t1 - t0))s, build $((t2 - t1))s, demo $((SECONDS - t2))s"
