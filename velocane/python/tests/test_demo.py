"""examples/demo.py on a small data set: every step equal to pandas, the optimised program
printed and a Chrome trace written."""
import json
import os
import subprocess
import sys

DEMO = os.path.join(os.path.dirname(__file__), "..", "..", "..", "examples", "demo.py")


def test_demo_pipeline_equals_pandas(tmp_path):
    trace = tmp_path / "trace.json"
    done = subprocess.run([sys.executable, DEMO, "--rows", "20000", "--trace", str(trace)],
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stdout + done.stderr
    table = done.stdout.split("\n\n")[1].splitlines()
    assert table[0].startswith("step") and len(table) == 8
    assert all(line.endswith("  yes") for line in table[1:]), "\n".join(table)
    assert "equal to pandas: yes" in done.stdout and "groupby_agg(" in done.stdout
    names = {event["name"] for event in json.loads(trace.read_text())["traceEvents"] if event}
    assert "velocane_ext.execute" in names
