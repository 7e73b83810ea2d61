#!/usr/bin/env bash
# Sets up, builds and runs the demo in examples/.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"

bash "${VELOCANE_ROOT}/scripts/setup.sh"
bash "${VELOCANE_ROOT}/scripts/build.sh"
PYTHONPATH="${VELOCANE_BUILD}/python" "${VELOCANE_VENV}/bin/python" "${VELOCANE_ROOT}/examples/demo.py"
