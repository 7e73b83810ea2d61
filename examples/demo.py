"""A tour of velocane_ext as it stands: the native core imported beside pyarrow and pandas."""
import pandas as pd
import pyarrow as pa

import velocane_ext


def main():
    print(f"velocane_ext: {velocane_ext.__doc__}")
    print(f"pyarrow {pa.__version__}, pandas {pd.__version__}")
    frame = pd.DataFrame({"a": [1, 2, 3], "b": [0.5, None, 2.5]})
    table = pa.Table.from_pandas(frame)
    print(f"a pandas frame as an Arrow table: {table.num_rows} rows, schema {table.schema.names}")


if __name__ == "__main__":
    main()
