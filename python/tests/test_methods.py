"""zelvani.MainClass: the library's methods on NumPy arrays.

The conformance corpus goes through the module and through `zelvani call` (the
C++ replay of library calls): both must give the same bits, error kinds and
messages, and progress texts. The other tests cover what only Python has:
array layouts, argument conversion, progress callables, Ctrl-C and the GIL.
"""

import json
import queue
import signal
import subprocess
import threading
import tracemalloc

import numpy as np
import pytest
from conftest import SOURCE_DIR, runtime_signature

import zelvani

ERROR_KINDS = {
    "index": (zelvani.ArrayIndexError, IndexError),
    "argument": (zelvani.ArgumentError, ValueError),
    "arithmetic": (zelvani.NaNSignError, ArithmeticError),
    "host": (zelvani.HostError, RuntimeError),
}

SPECIAL_DOUBLES = {"NaN": float("nan"), "Infinity": float("inf"), "-Infinity": float("-inf")}


def python_name(method):
    """zelvaniDbl -> zelvani_dbl"""
    return "".join("_" + ch.lower() if ch.isupper() else ch for ch in method)


def element_types(method):
    """What each parameter of a method takes, from its runtime signature."""
    kinds = {"numpy.ndarray[numpy.float64]": np.float64, "numpy.ndarray[numpy.int32]": np.int32, "float": float}
    fn = getattr(zelvani.MainClass, python_name(method))
    return {name: kinds.get(text) for name, text, _ in runtime_signature(fn)}


def to_double(v):
    return SPECIAL_DOUBLES[v] if isinstance(v, str) else float(v)


def array_of(record, dtype, order):
    data = [[to_double(x) if dtype is np.float64 else x for x in row] for row in record["data"]]
    return np.array(np.array(data, dtype=dtype).reshape(record["rows"], record["cols"]), order=order)


def same_bits(a, b):
    a, b = np.asarray(a), np.asarray(b)
    if a.shape != b.shape or a.dtype != b.dtype:
        return False
    if a.dtype == np.float64:
        return bool(np.all((a.view(np.uint64) == b.view(np.uint64)) | (np.isnan(a) & np.isnan(b))))
    return bool(np.array_equal(a, b))


def corpus_cases():
    path = SOURCE_DIR.parent / "shared" / "conformance" / "public.jsonl"
    if not path.is_file():
        return []
    # The module is always the host application, so a call without one cannot be posed.
    cases = [json.loads(line) for line in path.read_text().splitlines() if line.strip()]
    return [c for c in cases if c["call"].get("platform", {}).get("host", True)]


CASES = corpus_cases()


@pytest.fixture(scope="module")
def replayed(zelvani_exe):
    """The results of `zelvani call` for every corpus case, in order."""
    lines = "".join(json.dumps(c["call"]) + "\n" for c in CASES)
    out = subprocess.run([zelvani_exe, "call"], input=lines, capture_output=True, text=True, check=True).stdout
    results = [json.loads(r) for r in out.splitlines()]
    assert len(results) == len(CASES)
    return results


@pytest.mark.skipif(not CASES, reason="the conformance corpus is not beside the source tree")
@pytest.mark.parametrize("index", range(len(CASES)), ids=[c["name"] for c in CASES])
@pytest.mark.parametrize("order", ["C", "F"])
def test_corpus_calls_give_what_the_cpp_replay_gives(lib, index, order, replayed, posed_processors):
    call = CASES[index]["call"]
    types = element_types(call["method"])
    posed_processors(call.get("platform", {}).get("processors"))
    kwargs, lower = {}, {}
    for name, value in call["args"].items():
        if types[name] in (np.float64, np.int32):
            kwargs[name] = array_of(value, types[name], order)
            lower[name] = tuple(value["lower"])
        else:
            kwargs[name] = to_double(value) if types[name] is float else value
    passed_in = {name: a.copy() for name, a in kwargs.items() if isinstance(a, np.ndarray)}
    texts = []
    outputs, error = None, None
    try:
        outputs = getattr(lib, python_name(call["method"]))(**kwargs, lower=lower, progress=texts.append)
    except zelvani.Error as e:
        error = e

    expected = replayed[index]
    assert texts == expected["progress"]
    if expected["ok"]:
        assert error is None, f"{type(error).__name__}: {error}"
    else:
        kind = expected["error"]["kind"]
        assert isinstance(error, ERROR_KINDS[kind]), f"expected {kind}, got {error!r}"
        assert str(error) == expected["error"]["message"]
    for name, value in expected["args"].items():
        if isinstance(value, dict):
            got = kwargs[name]
            assert same_bits(got, array_of(value, got.dtype.type, order)), name
            if not expected["ok"]:
                assert same_bits(got, passed_in[name]), f"{name} changed by a failed call"
    if expected["ok"]:
        scalars = [v for v in expected["args"].values() if not isinstance(v, dict)]
        want = None if not scalars else scalars[0] if len(scalars) == 1 else tuple(scalars)
        assert outputs == want


# A small direct view of the whole set, then a long one: every pixel lies
# just right of the cusp at c = 1/4 (the rows' imaginary parts are too small
# to matter) and escapes after some 3 * 10^5 iterations, so each chunk of
# rows takes a while.
SMALL = dict(typeOption="m", eqnParameter=0.0, flagSmooth=True, flagDllOption=-1, zr=-2.5, zi=1.5,
             scaleTerm=3.0 / 48, res=1, maxIter=200, refreshType=0, prevMaxIter=0, r1=0, c1=0, navSize=0,
             rSize=48, cSize=64)
LONG = dict(SMALL, zr=0.25 + 1e-10, zi=0.0, scaleTerm=1e-22, maxIter=1_000_000, rSize=128, cSize=128)
LONG_CHUNKS = 10


def small_image(**layout):
    return np.zeros((SMALL["rSize"], SMALL["cSize"]), **layout)


@pytest.fixture(scope="module")
def small_reference():
    image = small_image()
    zelvani.MainClass().zelvani_dbl(imageData=image, **SMALL, progress=False)
    return image


def strided(shape):
    return np.zeros((shape[0] * 2, shape[1] * 3))[::2, ::3]


def misaligned(shape):
    raw = np.zeros(shape[0] * shape[1] * 8 + 1, dtype=np.uint8)
    return raw[1:].view(np.float64).reshape(shape)


@pytest.mark.parametrize(
    "make, copied",
    [
        (lambda s: np.zeros(s), False),
        (lambda s: np.zeros(s, order="F"), False),
        (lambda s: np.zeros((s[0] + 9, s[1]))[4 : 4 + s[0]], False),  # a block of rows is still C-ordered
        (strided, True),
        (lambda s: np.zeros((s[1], s[0])).T[:, ::-1], True),
        (misaligned, True),
    ],
    ids=["C", "F", "row-block", "strided", "reversed", "misaligned"],
)
def test_arrays_are_filled_in_place_and_copied_only_when_the_layout_needs_it(lib, make, copied, small_reference):
    image = make((SMALL["rSize"], SMALL["cSize"]))
    tracemalloc.start()
    try:
        lib.zelvani_dbl(imageData=image, **SMALL, progress=False)
        peak = tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()
    assert same_bits(np.ascontiguousarray(image), small_reference)
    assert (peak >= image.size * 8) == copied, f"peak Python allocation {peak} bytes"


def test_lower_bounds_place_the_first_element(lib):
    image = np.zeros((4, 5))
    with pytest.raises(zelvani.ArrayIndexError, match=r"imageData\[1, 1\] is outside the array \(lower 7, -3;"):
        lib.zelvani_dbl(imageData=image, **dict(SMALL, rSize=4, cSize=5), lower=(7, -3), progress=False)
    # The same bounds by name, and a view placed so that the pass's cells fall inside it.
    lib.zelvani_dbl(imageData=image, **dict(SMALL, rSize=4, cSize=5), lower={"imageData": (1, 1)}, progress=False)
    shifted = np.zeros((4, 5))
    lib.zelvani_dbl(imageData=shifted, **dict(SMALL, rSize=3, cSize=4), lower=(0, 0), progress=False)
    assert same_bits(shifted[1:, 1:], image[:3, :4])
    assert not shifted[0].any() and not shifted[:, 0].any()


@pytest.mark.parametrize(
    "change, error, phrase",
    [
        (dict(typeOption=5), TypeError, "typeOption must be a str or None"),
        (dict(zr="-2.5"), TypeError, "zr must be a number"),
        (dict(res=1.0), TypeError, "res must be an integer"),
        (dict(res=40_000), zelvani.ArgumentError, "res must be an integer from -32768 to 32767"),
        (dict(maxIter=2**31), zelvani.ArgumentError, "maxIter must be an integer from -2147483648"),
        (dict(flagSmooth=2), TypeError, "flagSmooth must be True or False"),
        (dict(imageData=[[0.0] * 64] * 48), TypeError, "imageData is filled in place"),
        (dict(imageData=np.zeros((48, 64), dtype=np.int64)), TypeError, "not int64 array"),
        (dict(imageData=np.zeros((48, 64), dtype=">f8")), TypeError, "must be a NumPy array of float64"),
        (dict(imageData=np.zeros(48 * 64)), zelvani.ArgumentError, "imageData must be a 2-D array"),
        (dict(lower=(1,)), TypeError, "lower must be a pair of integers"),
        (dict(lower={"zr": (0, 0)}), zelvani.ArgumentError, "'zr', which is no array parameter of zelvaniDbl"),
        (dict(progress=5), TypeError, "progress must be True, False, None or a callable"),
    ],
)
def test_arguments_of_the_wrong_kind_are_refused_before_the_call(lib, change, error, phrase):
    kwargs = dict(SMALL, imageData=small_image(), progress=False)
    kwargs.update(change)
    with pytest.raises(error, match=phrase):
        lib.zelvani_dbl(**kwargs)


def test_read_only_and_missing_arguments_are_refused(lib):
    image = small_image()
    image.flags.writeable = False
    with pytest.raises(zelvani.ArgumentError, match="read-only"):
        lib.zelvani_dbl(imageData=image, **SMALL)
    without_zr = {k: v for k, v in SMALL.items() if k != "zr"}
    with pytest.raises(TypeError):
        lib.zelvani_dbl(imageData=small_image(), **without_zr)


def test_numpy_scalars_serve_as_the_python_numbers_they_hold(lib, small_reference):
    image = small_image()
    numpy_args = dict(SMALL, res=np.int16(1), maxIter=np.int64(200), zr=np.float32(-2.5), flagSmooth=np.bool_(True),
                      scaleTerm=np.float64(3.0 / 48))
    lib.zelvani_dbl(imageData=image, **numpy_args, progress=False)
    assert same_bits(image, small_reference)


@pytest.mark.parametrize("kind", sorted(ERROR_KINDS))
def test_library_errors_are_the_natural_builtins(kind):
    ours, builtin = ERROR_KINDS[kind]
    assert issubclass(ours, zelvani.Error) and issubclass(ours, builtin)
    assert ours.__module__ == "zelvani" and ours.__name__ == ours.__qualname__


def test_a_progress_callable_gets_every_status_text_and_its_errors_end_the_call(lib, small_reference):
    texts = []
    lib.zelvani_dbl(imageData=small_image(), **SMALL, progress=texts.append)
    assert texts[0].startswith("Calculating... 0%") and texts[-1].startswith("Calculating... 100%")

    class Stop(Exception):
        pass

    seen = []

    def stop_at_second(text):
        seen.append(text)
        if len(seen) == 2:
            raise Stop

    image = np.full_like(small_reference, -1.0)
    with pytest.raises(Stop):
        lib.zelvani_dbl(imageData=image, **SMALL, progress=stop_at_second)
    assert seen == texts[:2]
    assert (image == -1.0).all()


def test_ctrl_c_ends_a_pass_between_chunks_and_leaves_the_arrays(lib):
    image = np.full((LONG["rSize"], LONG["cSize"]), -7.0)
    texts = queue.SimpleQueue()
    main = threading.get_ident()

    def press_ctrl_c():
        texts.get()  # the pass is under way
        signal.pthread_kill(main, signal.SIGINT)

    presser = threading.Thread(target=press_ctrl_c)
    presser.start()
    try:
        # A C-level callable: no Python code runs in this thread during the
        # pass, so only the module's own check can notice the signal.
        with pytest.raises(KeyboardInterrupt):
            lib.zelvani_dbl(imageData=image, **LONG, progress=texts.put)
    finally:
        presser.join()
    assert texts.qsize() + 1 < LONG_CHUNKS + 1, "the pass ran to its end"
    assert (image == -7.0).all()


def test_the_gil_is_released_while_a_pass_runs(lib):
    texts = queue.SimpleQueue()
    worker = threading.Thread(
        target=lib.zelvani_dbl, kwargs=dict(imageData=np.zeros((LONG["rSize"], LONG["cSize"])), **LONG,
                                            progress=texts.put))
    worker.start()
    try:
        texts.get()
        # Holding the GIL, the pass would have let this thread wake only at its end.
        assert texts.qsize() < LONG_CHUNKS
    finally:
        worker.join()


@pytest.fixture
def recorded_bars(monkeypatch):
    """tqdm bars made by the module, recorded instead of drawn."""
    tqdm_auto = pytest.importorskip("tqdm.auto")
    bars = []

    class Bar:
        def __init__(self, **options):
            self.options, self.n, self.descriptions, self.closed = options, 0, [], False
            bars.append(self)

        def update(self, k):
            self.n += k

        def reset(self, total):
            self.n = 0

        def set_description_str(self, text, refresh):
            self.descriptions.append(text)

        def close(self):
            self.closed = True

    monkeypatch.setattr(tqdm_auto, "tqdm", Bar)
    return bars


@pytest.fixture
def bar_at_once():
    zelvani._zelvani._set_progress_bar_delay(0)
    yield
    zelvani._zelvani._set_progress_bar_delay(0.5)


def test_the_default_progress_is_a_tqdm_bar_that_follows_every_pass(lib, recorded_bars, bar_at_once):
    lib.zelvani_dbl(imageData=small_image(), **SMALL)
    (bar,) = recorded_bars
    assert bar.options["total"] == 100 and bar.n == 100 and bar.closed
    assert set(bar.descriptions) == {"zelvaniDbl: Calculating"}

    recorded_bars.clear()
    zelvani.render("buffalo", engine="perturbation", width=48, height=36)
    (bar,) = recorded_bars
    assert bar.n == 100 and bar.closed
    assert bar.descriptions[0] == "render buffalo: Calculating"
    assert bar.descriptions[-1] == "render buffalo: Correcting initial results (2)"

    recorded_bars.clear()
    lib.zelvani_dbl(imageData=small_image(), **SMALL, progress=False)
    assert recorded_bars == []


def test_a_quick_call_makes_no_bar(lib, recorded_bars):
    lib.zelvani_dbl(imageData=small_image(), **SMALL)
    assert recorded_bars == []
