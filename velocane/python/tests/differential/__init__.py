"""The pandas differential matrix: every operation family against pandas on hostile columns.

- `columns.py`: the dtype families and their hostile values (one line per family).
- `compare.py`: the comparer of two answers (values, dtypes, labels, errors, internal texts).
- `matrix.py`: cases, the fixed table, the known-difference marks, the hypothesis test.
- `test_<family>.py`: one table of cases per operation family, its marks in one place.

CI runs the fixed table and a derandomised hypothesis budget. The long randomised search:

    PYTHONPATH=build/python:velocane/python/tests/stubs:velocane/python/tests .venv/bin/python -m differential.search --minutes 30

(from the repository root; findings go to `matrix-findings.jsonl`, crashes included).
"""
