import pytest

SURFACE = [
    "execute", "ParseVelocaneFlags", "set_file_log_sink", "write_log", "VelocaneContext", "PassOptions",
    "VelocaneCompileOptions", "FunctionInvocation", "ExecutionLogger", "vevo::RCReference<vevo::AsyncValue>",
    "Metadata", "ColumnMetadata", "AdditionalColumnMetadata", "IndexMetadata", "IndexMetadataIndex",
    "IndexMetadataIndexRange", "ColumnName", "metadata", "VectorOrScalarOfColumnNames", "Shape", "Scalar",
    "ReadCSVOptions", "AggregateOptions", "WriteParquetOptions", "tracing", "OSError", "AssertionError",
    "IndexingError", "InvalidIndexError", "MergeError", "NotImplementedError", "SpecificationError",
]


def test_surface_in_definition_order(ext):
    names = [name for name in vars(ext) if not name.startswith("__")]
    assert names == SURFACE
    assert [n for n in vars(ext.metadata) if not n.startswith("__")] == ["project"]
    assert [n for n in vars(ext.tracing) if not n.startswith("__")] == [
        "TracingLevel", "TracingScopeHolder", "enable_tracing", "disable_tracing", "push_tracing_scope",
        "pop_tracing_scope", "to_json"]


@pytest.mark.parametrize("name", ["Shape", "AdditionalColumnMetadata", "ColumnName", "VectorOrScalarOfColumnNames",
                                  "vevo::RCReference<vevo::AsyncValue>"])
def test_classes_without_constructor(ext, name):
    with pytest.raises(TypeError, match="No constructor defined!$"):
        getattr(ext, name)()


def test_tracing_scope_holder_has_no_constructor(ext):
    with pytest.raises(TypeError, match="No constructor defined!$"):
        ext.tracing.TracingScopeHolder()


@pytest.mark.parametrize("name, base", [
    ("OSError", OSError), ("AssertionError", Exception), ("IndexingError", Exception),
    ("InvalidIndexError", Exception), ("MergeError", Exception), ("NotImplementedError", Exception),
    ("SpecificationError", Exception)])
def test_exception_classes(ext, name, base):
    cls = getattr(ext, name)
    assert cls.__bases__ == (base,)
    assert cls.__module__ == "velocane_ext"
    assert cls.__name__ == name


def test_exception_handlers(ext):
    with pytest.raises(OSError):
        raise ext.OSError("x")
    assert not issubclass(ext.AssertionError, AssertionError)
    assert not issubclass(ext.NotImplementedError, NotImplementedError)


def test_execute_signature_names_native_types(ext):
    # Defined before the classes of its parameters: its docstring names their native types.
    assert ext.execute.__doc__.startswith("execute(arg0: velocane::VelocaneContext, arg1: velocane::VelocaneCompileOptions")


def test_parse_velocane_flags_fills_options(ext):
    options = ext.VelocaneCompileOptions()
    assert ext.ParseVelocaneFlags("-t other", options) == 0
    assert options.target == "other"
    assert ext.ParseVelocaneFlags('"unclosed', options) != 0


def test_write_log_and_file_sink(ext, tmp_path):
    from conftest import run_child

    log = tmp_path / "log.txt"
    out = run_child(
        "import velocane_ext as v\n"
        f"v.set_file_log_sink({str(log)!r})\n"
        "v.write_log('hello\\n')\n"
        "try:\n"
        f"    v.set_file_log_sink({str(tmp_path / 'missing' / 'x.txt')!r})\n"
        "except v.OSError as e:\n"
        "    print('OSError', e)\n"
        "v.write_log('still here\\n')\n"
        "for sink in (v.set_file_log_sink, lambda path: open(path, 'w')):\n"
        "    try:\n"
        f"        sink({str(tmp_path / 'nul')!r} + '\\x00b')\n"
        "    except ValueError as e:\n"
        "        print('ValueError', e)\n")
    assert out.returncode == 0, out.stderr
    assert out.stdout.startswith("OSError Cannot open log file '")
    assert str(tmp_path / "missing" / "x.txt") in out.stdout
    assert out.stdout.endswith("ValueError embedded null byte\nValueError embedded null byte\n")
    assert not (tmp_path / "nul").exists()
    # The previous sink stays.
    assert log.read_text() == "hello\nstill here\n"


def test_file_sink_keeps_an_error_line_when_the_process_dies(tmp_path):
    from conftest import run_child

    log = tmp_path / "log.txt"
    out = run_child(
        "import os, velocane_ext as v\n"
        f"v.set_file_log_sink({str(log)!r})\n"
        "inv = v.FunctionInvocation()\n"
        "inv.ir = 'module {\\n  func.func @main() {\\n    vevo.return\\n  }\\n}\\n'\n"
        "inv.output_types = ['!vevo.chain']\n"
        "try:\n"
        "    v.execute(v.VelocaneContext(), v.VelocaneCompileOptions(), inv, None)\n"
        "except RuntimeError:\n"
        "    os._exit(3)\n")
    assert out.returncode == 3, out.stderr
    assert "execute: main takes 0 arguments and returns 0 results, but the call has 0 inputs and 1 output types" \
        in log.read_text()
