"""The type stub declares what the module has, with the same parameters, and
every public name carries a docstring for help()."""

import ast
import inspect
from pathlib import Path

import pytest
from conftest import runtime_signature

import zelvani

STUB = ast.parse((Path(zelvani.__file__).parent / "__init__.pyi").read_text())
CLASSES = {node.name: node for node in STUB.body if isinstance(node, ast.ClassDef)}
FUNCTIONS = {node.name: node for node in STUB.body if isinstance(node, ast.FunctionDef)}


def stub_signature(node):
    """[(name, has default)] with "*" where keyword-only parameters start, self left out."""
    a = node.args
    positional = [p for p in a.posonlyargs + a.args if p.arg != "self"]
    params = [(p.arg, i >= len(positional) - len(a.defaults)) for i, p in enumerate(positional)]
    if a.kwonlyargs:
        params.append(("*", False))
    params += [(p.arg, d is not None) for p, d in zip(a.kwonlyargs, a.kw_defaults)]
    if a.kwarg:
        params.append(("**" + a.kwarg.arg, False))
    return params


def stub_members(cls):
    return {n.name: n for n in CLASSES[cls].body if isinstance(n, ast.FunctionDef) and not n.name.startswith("_")}


def public_members(cls):
    return {name for name in dir(getattr(zelvani, cls)) if not name.startswith("_")}


def test_the_stub_declares_exactly_the_public_names():
    assert set(zelvani.__all__) == set(CLASSES) | set(FUNCTIONS)


@pytest.mark.parametrize("cls", ["MainClass", "RenderResult"])
def test_the_stub_declares_exactly_the_public_members(cls):
    assert public_members(cls) == set(stub_members(cls))


CALLABLES = [("", name) for name in FUNCTIONS] + [
    (cls, name) for cls in ("MainClass", "RenderResult") for name, node in stub_members(cls).items()
    if not any(isinstance(d, ast.Name) and d.id == "property" for d in node.decorator_list)
]


@pytest.mark.parametrize("cls, name", CALLABLES, ids=[f"{c}.{n}".lstrip(".") for c, n in CALLABLES])
def test_stub_parameters_are_the_modules(cls, name):
    node = stub_members(cls)[name] if cls else FUNCTIONS[name]
    function = getattr(getattr(zelvani, cls), name) if cls else getattr(zelvani, name)
    runtime = [(n, has_default) for n, _, has_default in runtime_signature(function)]
    # pybind11 calls every **-parameter **kwargs; the stub names what it holds.
    stub = [("**kwargs" if n.startswith("**") else n, d) for n, d in stub_signature(node)]
    assert stub == runtime


@pytest.mark.parametrize("name", zelvani.__all__)
def test_every_public_name_has_a_docstring(name):
    obj = getattr(zelvani, name)
    assert inspect.getdoc(obj)
    if inspect.isclass(obj) and not issubclass(obj, BaseException):
        for member in public_members(name):
            assert inspect.getdoc(getattr(obj, member)), f"{name}.{member}"


def test_no_public_name_hides_a_builtin():
    import builtins

    assert not set(zelvani.__all__) & set(dir(builtins))
    # The errors' former names still work outside __all__.
    assert zelvani.IndexError is zelvani.ArrayIndexError
    assert zelvani.ArithmeticError is zelvani.NaNSignError
