import json

import pytest


@pytest.fixture
def tracing(ext):
    yield ext.tracing
    for _ in range(4):
        ext.tracing.disable_tracing()


def events(text):
    return [e for e in json.loads(text)["traceEvents"] if e]


def test_tracing_level_enumeration(ext):
    level = ext.tracing.TracingLevel
    assert [int(level.NONE), int(level.Default), int(level.Verbose), int(level.Debug)] == [0, 1, 2, 3]
    assert level.Default.value == 1
    assert not hasattr(ext.tracing, "Default")
    assert int(level(7)) == 7


def test_scopes_and_json(tracing):
    level = tracing.TracingLevel
    tracing.enable_tracing(level.Default)
    assert tracing.to_json() == ""
    outer = tracing.push_tracing_scope(level.Default, 'outer "quoted"')
    skipped = tracing.push_tracing_scope(level.Verbose, "verbose")
    tracing.pop_tracing_scope(skipped)
    tracing.pop_tracing_scope(outer)
    tracing.disable_tracing()
    recorded = events(tracing.to_json())
    assert [e["name"] for e in recorded] == ['outer "quoted"']
    assert recorded[0]["ph"] == "X" and recorded[0]["pid"] == 0


def test_enable_twice_disable_once_keeps_recording(tracing):
    level = tracing.TracingLevel
    tracing.enable_tracing(level.Verbose)
    tracing.enable_tracing(level.Debug)  # Debug takes effect at once
    tracing.pop_tracing_scope(tracing.push_tracing_scope(level.Debug, "debug"))
    tracing.disable_tracing()
    assert tracing.to_json() == ""
    tracing.disable_tracing()
    assert [e["name"] for e in events(tracing.to_json())] == ["debug"]
    tracing.disable_tracing()  # nothing left to withdraw


def test_level_above_debug_traces_at_debug(tracing):
    level = tracing.TracingLevel
    tracing.enable_tracing(level(9))
    tracing.pop_tracing_scope(tracing.push_tracing_scope(level.Debug, "debug"))
    tracing.pop_tracing_scope(tracing.push_tracing_scope(level(4), "never"))
    tracing.disable_tracing()
    assert [e["name"] for e in events(tracing.to_json())] == ["debug"]


def test_pop_errors(tracing):
    holder = tracing.push_tracing_scope(tracing.TracingLevel.NONE, "zero")
    tracing.pop_tracing_scope(holder)
    with pytest.raises(RuntimeError, match="^tried to pop the TracingScope which was already popped$"):
        tracing.pop_tracing_scope(holder)
    with pytest.raises(TypeError):
        tracing.pop_tracing_scope(None)
    with pytest.raises(TypeError):
        tracing.enable_tracing(1)
    with pytest.raises(TypeError):
        tracing.enable_tracing(None)
