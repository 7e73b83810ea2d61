# Shared settings of the project scripts; sourced, not run.
VELOCANE_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
VELOCANE_VENV="${VELOCANE_ROOT}/.venv"
VELOCANE_BUILD="${VELOCANE_BUILD:-${VELOCANE_ROOT}/build}"
VELOCANE_CACHE="${VELOCANE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/velocane}"
VELOCANE_JOBS="${VELOCANE_JOBS:-$(nproc)}"
export CCACHE_DIR="${CCACHE_DIR:-${VELOCANE_CACHE}/ccache}"
# Compiler cache hits across clones of the project (paths below the root are made relative).
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-${VELOCANE_ROOT}}"
# Units built with precompiled headers are cached too (the headers' time stamps and the PCH's
# macros are left out of the cache key; the PCH's own content is in it).
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}"
