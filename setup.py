"""Builds the compiled part of the zelvani package with the project's CMake.

pip install --no-build-isolation .    (see docs/python.md)
"""

import os
import re
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent
# One version for the library, the command and the package.
VERSION = re.search(r"project\(Zelvani VERSION ([0-9.]+)", (ROOT / "CMakeLists.txt").read_text())[1]


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        package_dir = Path(self.get_ext_fullpath(ext.name)).resolve().parent.parent
        build_dir = Path(self.build_temp).resolve() / "cmake"
        configure = [
            "cmake", "-S", str(ROOT), "-B", str(build_dir), "-DCMAKE_BUILD_TYPE=Release",
            "-DZELVANI_BUILD_TESTS=OFF", "-DZELVANI_BUILD_BENCH=OFF", "-DZELVANI_BUILD_PYTHON=ON",
            f"-DPython3_EXECUTABLE={sys.executable}", f"-DZELVANI_PYTHON_OUTPUT_DIR={package_dir}",
        ]
        if subprocess.run(["ninja", "--version"], capture_output=True).returncode == 0:
            configure += ["-G", "Ninja"]
        subprocess.run(configure, check=True)
        # The processors this process may run on, which under taskset or a
        # container's limit are fewer than the machine has.
        jobs = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count() or 1
        subprocess.run(["cmake", "--build", str(build_dir), "--target", "zelvani_python_stub",
                        "-j", str(jobs)], check=True)


setup(
    version=VERSION,
    ext_modules=[Extension("zelvani._zelvani", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    # setuptools' own build folders, apart from the CMake build tree in build/.
    options={"build": {"build_base": "build-setuptools"}, "egg_info": {"egg_base": "build-setuptools"}},
)
