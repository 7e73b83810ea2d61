import subprocess
import sys

import pytest


@pytest.mark.parametrize(
    "order",
    [("velocane_ext", "pyarrow"), ("pyarrow", "velocane_ext")],
    ids=["module-first", "pyarrow-first"],
)
def test_imports_beside_pyarrow_in_either_order(order):
    # A fresh interpreter per order: the first import decides which Arrow libraries get loaded.
    code = "; ".join(f"import {name}" for name in order) + "; import pyarrow as pa; print(pa.table({'a': [1]}).num_rows)"
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert out.stdout.strip() == "1"


def test_module_docstring():
    import velocane_ext

    assert velocane_ext.__doc__ == "Velocane Python Native Extension"
