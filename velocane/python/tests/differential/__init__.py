"""The pandas differential matrix: every operation family against pandas on hostile columns.

- `columns.py`: the dtype families and their hostile values (one line per family).
- `compare.py`: the comparer of two answers (values, dtypes, labels, errors, internal texts).
- `matrix.py`: cases, the fixed table, the marks, the hypothesis test.
- `test_<family>.py`: one table of cases per operation family (one line per row); its known
  differences (`KNOWN`, strict expected failures grouped by the task that mends them) and the
  design's refusals (`REFUSED`, listed in README) in one place at its end.

A mark is "case-pattern column-pattern" (fnmatch): a column is "family/variant"; a
"family/random" column is met only by the hypothesis test, which knows families, not variants.

CI runs the fixed table and a derandomised hypothesis budget. The long randomised search
(from the repository root; findings, crashes included, go to `matrix-findings.jsonl`):

    PYTHONPATH=build/python:velocane/python/tests/stubs:velocane/python/tests .venv/bin/python -m differential.search --minutes 30

The same module lists the fixed table's differences (`--table`, with `--suggest` for marks of
the new ones) and those of CI's hypothesis examples (`--ci-marks`).
"""
