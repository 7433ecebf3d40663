"""Builds and installs the qxfx package: pip install ./python

The module qxfx._core and the libraries under it are built by the
project's CMake (the source tree is the folder above this one), then copied
into the package beside the Python files, where the module finds them
(its run path is its own folder) and the core library finds the codecs
module. Needs cmake, a C++20 compiler, libpng and libjpeg development
files, pybind11-dev, python3-dev and numpy; no network.

Environment: QXFX_CMAKE_ARGS adds arguments to the configuration,
CMAKE_BUILD_PARALLEL_LEVEL sets the build's jobs (default: the cores).
QXFX_PREFIX names an installed qxfx (cmake --install of a build with the
command-line tool): only the module is then compiled, against that
prefix's headers and libraries, which the package gets copies of.
"""
import glob
import os
import re
import shlex
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)


def version():
    with open(os.path.join(SOURCE, "CMakeLists.txt"), encoding="utf-8") as f:
        match = re.search(r"project\(qxfx VERSION ([0-9.]+)", f.read())
    return match.group(1) if match else "0"


def shipped(name, path):
    """The files of the library folder a package needs: each library under
    the name it is loaded by, and the modules loaded at run time."""
    if re.fullmatch(r"lib\w+\.so\.\d+", name):
        return True
    return name.endswith(".so") and not os.path.islink(path)


def installed_libraries(prefix):
    """The library folder of an installed qxfx: the one holding its CMake
    package (lib, lib64 or lib/<multiarch>, as GNUInstallDirs chose)."""
    configs = sorted(glob.glob(os.path.join(prefix, "lib*", "cmake", "qxfx", "qxfxConfig.cmake"))
                     + glob.glob(os.path.join(prefix, "lib", "*", "cmake", "qxfx", "qxfxConfig.cmake")))
    if not configs:
        raise RuntimeError("QXFX_PREFIX=%s holds no installed qxfx (lib/cmake/qxfx/qxfxConfig.cmake)" % prefix)
    return os.path.dirname(os.path.dirname(os.path.dirname(configs[0])))


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = os.path.abspath(os.path.join(self.build_temp, "cmake"))
        os.makedirs(build, exist_ok=True)
        prefix = os.environ.get("QXFX_PREFIX")
        if prefix:
            prefix = os.path.abspath(prefix)
            configure = [
                "cmake", "-S", HERE, "-B", build,
                "-DCMAKE_BUILD_TYPE=Release",
                "-DCMAKE_PREFIX_PATH=" + prefix,
                "-DPython3_EXECUTABLE=" + sys.executable,
            ]
            libraries = installed_libraries(prefix)
        else:
            configure = [
                "cmake", "-S", SOURCE, "-B", build,
                "-DCMAKE_BUILD_TYPE=Release",
                "-DQX_BUILD_TESTS=OFF",
                "-DQX_BUILD_PYTHON=ON",
                "-DPython3_EXECUTABLE=" + sys.executable,
                # Every library finds its neighbours in its own folder.
                "-DCMAKE_BUILD_RPATH_USE_ORIGIN=ON",
            ]
            libraries = os.path.join(build, "lib")
        configure += shlex.split(os.environ.get("QXFX_CMAKE_ARGS", ""))
        subprocess.check_call(configure)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 1)
        subprocess.check_call(["cmake", "--build", build, "--target", "qxfx_python", "-j", jobs])

        target = os.path.dirname(os.path.abspath(self.get_ext_fullpath(ext.name)))
        os.makedirs(target, exist_ok=True)
        built = os.path.join(build, "python", "qxfx")
        modules = [n for n in os.listdir(built) if n.startswith("_core") and n.endswith(".so")]
        if len(modules) != 1:
            raise RuntimeError("the build made %d modules _core in %s" % (len(modules), built))
        shutil.copyfile(os.path.join(built, modules[0]), self.get_ext_fullpath(ext.name))
        for name in sorted(os.listdir(libraries)):
            path = os.path.join(libraries, name)
            if shipped(name, path):
                shutil.copyfile(path, os.path.join(target, name))


setup(
    name="qxfx",
    version=version(),
    description="Image effects on numpy arrays",
    packages=["qxfx"],
    package_dir={"qxfx": "qxfx"},
    ext_modules=[Extension("qxfx._core", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    install_requires=["numpy"],
    python_requires=">=3.8",
    zip_safe=False,
)
