#!/usr/bin/env bash
# Installs everything the project needs on a fresh machine; quick when all is present.
#   - Debian packages (MLIR/LLVM 19, abseil, nsync, tl-expected, GoogleTest, CMake, Ninja, ccache)
#   - CPython 3.13 (an existing one, else built once from Debian's source package into a cache)
#   - the project venv .venv with the pinned requirements
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"

DEB_PACKAGES=(libmlir-19-dev mlir-19-tools llvm-19-dev libabsl-dev nlohmann-json3-dev libnsync-dev
              libexpected-dev libgtest-dev libgmock-dev cmake ninja-build ccache libsnappy-dev)

missing_debs() {
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || echo "$p"
  done
}

apt_install() {
  local missing
  missing=$(missing_debs "$@")
  [ -z "$missing" ] && return 0
  echo "setup: installing Debian packages:" $missing
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  # shellcheck disable=SC2086
  apt-get install -y -qq --no-install-recommends $missing >/dev/null
}

# A usable interpreter: CPython 3.13, GIL build, with headers and venv.
usable_python() {
  local py="$1"
  [ -x "$py" ] || return 1
  "$py" - <<'PY' 2>/dev/null
import os, sys, sysconfig
ok = (sys.version_info[:2] == (3, 13)
      and not sysconfig.get_config_var("Py_GIL_DISABLED")
      and os.path.exists(os.path.join(sysconfig.get_paths()["include"], "Python.h")))
import venv, ensurepip  # noqa: F401
sys.exit(0 if ok else 1)
PY
}

build_python_from_debian_source() {
  local prefix="$1" src="${VELOCANE_CACHE}/python-src"
  echo "setup: building CPython 3.13 from Debian's source package into ${prefix}"
  # The Debian release that carries 3.13; only its sources are used.
  local list=/etc/apt/sources.list.d/velocane-python-src.list
  if [ ! -f "$list" ]; then
    echo "deb-src http://deb.debian.org/debian trixie main" > "$list"
  fi
  apt-get update -qq
  apt_install libssl-dev zlib1g-dev libffi-dev libbz2-dev liblzma-dev libsqlite3-dev uuid-dev \
              libreadline-dev libncurses-dev xz-utils make gcc
  rm -rf "$src" && mkdir -p "$src"
  (cd "$src" && apt-get source --download-only python3.13 >/dev/null)
  local tarball
  tarball=$(ls "$src"/python3.13_*.orig.tar.* | head -n 1)
  tar -C "$src" -xf "$tarball"
  local dir
  dir=$(find "$src" -maxdepth 1 -mindepth 1 -type d -name 'Python-3.13*' -o -maxdepth 1 -mindepth 1 -type d -name 'python3.13*' | head -n 1)
  (cd "$dir" && ./configure --prefix="$prefix" --enable-shared LDFLAGS="-Wl,-rpath,${prefix}/lib" >/dev/null \
     && make -j"${VELOCANE_JOBS}" >/dev/null && make install >/dev/null)
}

find_python() {
  local cand
  if [ -n "${VELOCANE_PYTHON:-}" ] && usable_python "$VELOCANE_PYTHON"; then echo "$VELOCANE_PYTHON"; return; fi
  for cand in "${PYENV_ROOT:-$HOME/.pyenv}"/versions/3.13.*/bin/python3.13 \
              /usr/bin/python3.13 /usr/local/bin/python3.13 \
              "${VELOCANE_CACHE}/python3.13/bin/python3.13"; do
    case "$cand" in *t/bin/*) continue ;; esac   # free-threaded pyenv builds
    if usable_python "$cand"; then echo "$cand"; return; fi
  done
  return 1
}

apt_install "${DEB_PACKAGES[@]}"

PY=$(find_python || true)
if [ -z "$PY" ]; then
  build_python_from_debian_source "${VELOCANE_CACHE}/python3.13"
  PY=$(find_python) || { echo "setup: no usable CPython 3.13" >&2; exit 1; }
fi

# The venv is remade when the interpreter or the requirements change.
stamp="${VELOCANE_VENV}/.velocane-stamp"
want="$(realpath "$PY") $(sha256sum "${VELOCANE_ROOT}/requirements.txt" | cut -d' ' -f1)"
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$want" ] || [ ! -x "${VELOCANE_VENV}/bin/python" ]; then
  echo "setup: creating ${VELOCANE_VENV} on $("$PY" -V)"
  rm -rf "$VELOCANE_VENV"
  "$PY" -m venv "$VELOCANE_VENV"
  "${VELOCANE_VENV}/bin/python" -m pip install -q --disable-pip-version-check -r "${VELOCANE_ROOT}/requirements.txt"
  # Unversioned names of the wheel's Arrow libraries, to link against.
  "${VELOCANE_VENV}/bin/python" -c "import pyarrow; pyarrow.create_library_symlinks()"
  echo "$want" > "$stamp"
fi
mkdir -p "$CCACHE_DIR"
