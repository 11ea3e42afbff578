// The library's error kinds as Python exceptions. Each subclasses
// zelvani.Error and the built-in a Python caller would catch for it, so
// `except IndexError` works as well as `except zelvani.ArrayIndexError`.

#include "zelvani/errors.h"

#include <Python.h>

#include <exception>

#include "module.h"
#include "render/image_io.h"
#include "render/location.h"

namespace zelvani::python {

namespace {

// Owned by the module for the life of the interpreter.
PyObject* errorBase = nullptr;
PyObject* errorOfKind[4] = {};

PyObject* newError(py::module_& m, const char* name, PyObject* builtin, const char* doc) {
  const std::string qualified = std::string("zelvani.") + name;
  py::tuple bases = builtin ? py::make_tuple(py::handle(errorBase), py::handle(builtin))
                            : py::make_tuple(py::handle(PyExc_Exception));
  PyObject* type = PyErr_NewExceptionWithDoc(qualified.c_str(), doc, bases.ptr(), nullptr);
  if (!type) throw py::error_already_set();
  m.add_object(name, py::handle(type));  // the module keeps a reference; `type` keeps ours
  return type;
}

}  // namespace

void defineErrors(py::module_& m) {
  errorBase = newError(m, "Error", nullptr, "Base of every error the zelvani library raises.");
  errorOfKind[static_cast<int>(ErrorKind::Index)] =
      newError(m, "ArrayIndexError", PyExc_IndexError, "An element outside an array was read or written.");
  errorOfKind[static_cast<int>(ErrorKind::Host)] = newError(
      m, "HostError", PyExc_RuntimeError, "No running host application could receive progress texts.");
  errorOfKind[static_cast<int>(ErrorKind::Arithmetic)] =
      newError(m, "NaNSignError", PyExc_ArithmeticError,
               "The sign of a NaN was asked for (formulas with absolute values).");
  errorOfKind[static_cast<int>(ErrorKind::Argument)] =
      newError(m, "ArgumentError", PyExc_ValueError,
               "A value rejected before anything is computed: by the library, or a location or colouring the "
               "renderer cannot take.");

  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const Error& e) {
      PyErr_SetString(errorOfKind[static_cast<int>(e.kind())], e.what());
    } catch (const app::InputError& e) {
      PyErr_SetString(errorOfKind[static_cast<int>(ErrorKind::Argument)], e.what());
    } catch (const app::FileError& e) {
      PyErr_SetString(PyExc_OSError, e.what());
    }
  });
}

}  // namespace zelvani::python
