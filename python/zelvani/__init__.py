"""Zelvani from Python: the escape-time fractal library on NumPy arrays, and the renderer.

The library: zelvani.MainClass() with zelvani_dbl, zelvani_pert and zelvani_series,
which take the C++ methods' parameters as keyword arguments of the same names and fill
NumPy arrays in place.

The renderer, as the zelvani command: render(location, **overrides) gives a
RenderResult (escape values, figures, record); colour(values) gives an RGB picture;
verify(result) checks a sample of pixels in MPFR; examples() lists the built-in
locations and palettes() the palettes.

Errors of the library are zelvani.Error subclasses that are also the natural built-ins:
ArrayIndexError (IndexError), ArgumentError (ValueError), NaNSignError (ArithmeticError)
and HostError (RuntimeError).
"""

from ._zelvani import (
    ArgumentError,
    ArrayIndexError,
    Error,
    HostError,
    MainClass,
    NaNSignError,
    RenderResult,
    __version__,
    colour,
    examples,
    palettes,
    render,
    verify,
)

# The errors' former names, so that code written against them still runs; kept out
# of __all__, where a star import would let them hide the built-ins.
IndexError = ArrayIndexError
ArithmeticError = NaNSignError

__all__ = [
    "ArgumentError",
    "ArrayIndexError",
    "Error",
    "HostError",
    "MainClass",
    "NaNSignError",
    "RenderResult",
    "colour",
    "examples",
    "palettes",
    "render",
    "verify",
]

for _name in ("MainClass", "RenderResult"):
    globals()[_name].__module__ = __name__
del _name
