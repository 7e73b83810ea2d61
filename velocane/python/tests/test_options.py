import pytest


def test_compile_options_defaults_and_pass_options(ext):
    options = ext.VelocaneCompileOptions()
    assert options.target == "zuna"
    assert options._pd_version_under2 is False
    assert options.pass_options == {}
    fresh = ext.PassOptions()
    assert (fresh.enabled, fresh.options) == (False, "")
    on = ext.PassOptions()
    on.enabled = True
    on.options = "verbose=1"
    options.pass_options = {"binop2": on, "groupby": fresh}
    read = options.pass_options
    assert read["binop2"].enabled and read["binop2"].options == "verbose=1"
    assert not read["groupby"].enabled
    # A read gives a new dict of copies.
    read["join"] = ext.PassOptions()
    read["binop2"].enabled = False
    assert set(options.pass_options) == {"binop2", "groupby"}
    assert options.pass_options["binop2"].enabled


@pytest.mark.parametrize("value", [[], {"a": 1}, {"a": None}, {2: 3}])
def test_pass_options_refuses_other_values(ext, value):
    options = ext.VelocaneCompileOptions()
    options.pass_options = {"x": ext.PassOptions()}
    with pytest.raises(TypeError):
        options.pass_options = value
    assert set(options.pass_options) == {"x"}


def test_function_invocation_holds_its_lists(ext):
    invocation = ext.FunctionInvocation()
    assert (invocation.ir, invocation.input_types, invocation.input_values, invocation.output_types) == ("", [], [], [])
    invocation.input_types.append("!vevo.chain")
    assert invocation.input_types == ["!vevo.chain"]
    mine = ["!vevo.string"]
    invocation.output_types = mine
    assert invocation.output_types is mine
    assert ext.FunctionInvocation().input_types is not ext.FunctionInvocation().input_types
    with pytest.raises(TypeError):
        invocation.input_types = ("!vevo.chain",)
    assert invocation.input_types == ["!vevo.chain"]


def test_execution_logger_is_read_only(ext):
    logger = ext.ExecutionLogger()
    assert (logger.input_pretty_ir, logger.optimized_ir, logger.optimized_pretty_ir) == ("", "", "")
    for field in ("input_pretty_ir", "optimized_ir", "optimized_pretty_ir"):
        with pytest.raises(AttributeError):
            setattr(logger, field, "x")


def test_read_csv_options(ext):
    o = ext.ReadCSVOptions()
    assert (o.delimiter, o.skiprows, o.autogenerate_column_names) == (",", 0, False)
    assert (o.names, o.index_col, o.include_columns, o.default_dtype, o.comment) == ([], [], [], "", "")
    o.names.append("a")
    assert o.names == []
    o.names = ["a"]
    o.index_col = (0, 1)
    assert o.names == ["a"] and o.index_col == [0, 1]
    o.set_column_type("a", "int64")
    o.set_column_type("a", "float64")
    with pytest.raises(TypeError):
        o.skiprows = "1"
    with pytest.raises(TypeError):
        o.skiprows = 2**31
    with pytest.raises(TypeError):
        o.index_col = [2**31]
    assert o.skiprows == 0 and o.index_col == [0, 1]
    o.comment = b"\xff"
    with pytest.raises(UnicodeDecodeError):
        o.comment


def test_aggregate_and_parquet_options(ext):
    a = ext.AggregateOptions()
    assert a.ddof == 1
    with pytest.raises(TypeError):
        a.ddof = -(2**31) - 1
    w = ext.WriteParquetOptions()
    assert (w.preserve_index, w.keep_range, w.compression, w.metadata) == (False, False, "", "")
    w.compression = "zstd"
    assert w.compression == "zstd"
