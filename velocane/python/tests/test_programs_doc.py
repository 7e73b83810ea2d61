"""The programs of docs/programs.md run as written: its Python blocks, in order, in one
namespace (each block checks its result against pandas)."""
import os
import re

DOC = os.path.join(os.path.dirname(__file__), "..", "..", "..", "docs", "programs.md")


def python_blocks(text):
    """Each Python block, preceded by blank lines so that tracebacks give the document's lines."""
    return [text[: m.start(1)].count("\n") * "\n" + m.group(1)
            for m in re.finditer(r"^```python\n(.*?)^```$", text, flags=re.S | re.M)]


def test_documented_programs_run_and_match_pandas(ext, capsys):
    with open(DOC) as doc:
        blocks = python_blocks(doc.read())
    namespace = {}
    for block in blocks:
        exec(compile(block, DOC, "exec"), namespace)
    # The group-by and the merge were both among the blocks that ran.
    assert {"GROUPBY", "MERGE", "orders_table"} <= namespace.keys()
    assert "groupby_agg(" in capsys.readouterr().out
