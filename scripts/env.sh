# Shared settings of the project scripts; sourced, not run.
VELOCANE_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
VELOCANE_VENV="${VELOCANE_ROOT}/.venv"
VELOCANE_BUILD="${VELOCANE_BUILD:-${VELOCANE_ROOT}/build}"
VELOCANE_CACHE="${VELOCANE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/velocane}"
VELOCANE_JOBS="${VELOCANE_JOBS:-$(nproc)}"
export CCACHE_DIR="${CCACHE_DIR:-${VELOCANE_CACHE}/ccache}"
# Compiler cache hits across clones of the project (paths below the root are made relative).
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-${VELOCANE_ROOT}}"
