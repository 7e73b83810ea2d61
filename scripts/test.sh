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
# Each pytest process has VELOCANE_TEST_TIME_LIMIT seconds (default 1200, far above the minute
# or two a shard takes; 0: no limit). On expiry it gets SIGABRT, on which pytest's fault handler
# prints every thread's Python stack into its output, and the run fails with a line that says so.
limit="${VELOCANE_TEST_TIME_LIMIT:-1200}"
pytest_run() {
  local rc=0
  PYTHONPATH="${VELOCANE_BUILD}/python:${VELOCANE_ROOT}/velocane/python/tests/stubs" \
    timeout --foreground --signal=ABRT --kill-after=30 "$limit" \
    "${VELOCANE_VENV}/bin/python" -m pytest -q "${VELOCANE_ROOT}/velocane/python/tests" "$@" || rc=$?
  if [ "$rc" -eq 124 ] || [ "$rc" -eq 137 ]; then
    echo "pytest${VELOCANE_TEST_SHARD:+ part ${VELOCANE_TEST_SHARD}}: still running after ${limit}s, stopped (the threads' stacks are above)"
  fi
  return "$rc"
}
# The suite in VELOCANE_TEST_SHARDS processes side by side (default VELOCANE_JOBS), each running
# every n-th test; their outputs follow one another once all have ended.
shards="${VELOCANE_TEST_SHARDS:-$VELOCANE_JOBS}"
if [ "$shards" -le 1 ]; then
  pytest_run "$@"
else
  logs=$(mktemp -d)
  pids=()
  for ((k = 0; k < shards; k++)); do
    VELOCANE_TEST_SHARD="$k/$shards" pytest_run -p no:cacheprovider --basetemp="${logs}/tmp${k}" "$@" \
      > "${logs}/${k}.log" 2>&1 &
    pids+=($!)
  done
  failed=0
  for ((k = 0; k < shards; k++)); do
    wait "${pids[k]}" || failed=1
    echo "-- pytest, part $((k + 1)) of ${shards}"
    cat "${logs}/${k}.log"
  done
  rm -rf "$logs"
  [ "$failed" -eq 0 ] || exit 1
fi
t4=$SECONDS
echo "times: setup $((t1 - t0))s, build $((t2 - t1))s, ctest $((t3 - t2))s, pytest $((t4 - t3))s"
