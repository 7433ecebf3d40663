# Decides whether the Python package is built, and finds what it needs.
#
# QX_BUILD_PYTHON: AUTO (default) builds it where an interpreter with numpy
# and pybind11's CMake package is found and says why when it is skipped;
# ON makes a missing piece an error; OFF leaves it out.
#
# On some machines the first python3 on PATH is a separate interpreter that
# sees none of the distribution's packages, while /usr/bin/python3 has numpy:
# unless Python3_EXECUTABLE is given, /usr/bin/python3 is preferred whenever
# it can import numpy.
set(QX_BUILD_PYTHON AUTO CACHE STRING "Build the Python package: AUTO, ON or OFF")
set_property(CACHE QX_BUILD_PYTHON PROPERTY STRINGS AUTO ON OFF)

set(QX_PYTHON_ENABLED OFF)
set(QX_PYTHON_SKIPPED "")

function(qx_python_skip why)
  if(QX_BUILD_PYTHON STREQUAL "ON")
    message(FATAL_ERROR "QX_BUILD_PYTHON=ON, but the Python package cannot be built: ${why}")
  endif()
  set(QX_PYTHON_SKIPPED "${why}" PARENT_SCOPE)
endfunction()

function(qx_python_imports interpreter module result)
  execute_process(COMMAND "${interpreter}" -c "import ${module}" RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
  if(status EQUAL 0)
    set(${result} ON PARENT_SCOPE)
  else()
    set(${result} OFF PARENT_SCOPE)
  endif()
endfunction()

macro(qx_find_python)
  if(NOT QX_BUILD_TOOLS)
    qx_python_skip("it reads and writes pictures through the codecs module, which QX_BUILD_TOOLS=OFF leaves out")
  elseif(WIN32 OR CMAKE_CROSSCOMPILING)
    qx_python_skip("a cross-build has no interpreter to load the module into")
  elseif(QX_SANITIZE)
    qx_python_skip("an interpreter built without the sanitizers cannot load a sanitized module")
  elseif(QX_HAVE_LIBFUZZER)
    qx_python_skip("the fuzz build's coverage counters need callbacks that an interpreter does not have")
  else()
    if(NOT DEFINED Python3_EXECUTABLE AND EXISTS /usr/bin/python3)
      qx_python_imports(/usr/bin/python3 numpy qx_system_numpy)
      if(qx_system_numpy)
        set(Python3_EXECUTABLE /usr/bin/python3 CACHE FILEPATH "The interpreter the Python package is built for")
      endif()
    endif()
    find_package(Python3 COMPONENTS Interpreter Development.Module QUIET)
    if(NOT Python3_FOUND)
      qx_python_skip("no Python 3 interpreter with its development files (Debian: python3-dev)")
    else()
      qx_python_imports("${Python3_EXECUTABLE}" numpy qx_numpy)
      find_package(pybind11 2.6 CONFIG QUIET)
      if(NOT qx_numpy)
        qx_python_skip("${Python3_EXECUTABLE} cannot import numpy (Debian: python3-numpy; or give -DPython3_EXECUTABLE=)")
      elseif(NOT pybind11_FOUND)
        qx_python_skip("pybind11's CMake package is not found (Debian: pybind11-dev)")
      elseif(DEFINED Python3_SIZEOF_VOID_P AND NOT Python3_SIZEOF_VOID_P EQUAL CMAKE_SIZEOF_VOID_P)
        qx_python_skip("this build's pointers are ${CMAKE_SIZEOF_VOID_P} bytes, the interpreter's ${Python3_SIZEOF_VOID_P}")
      else()
        set(QX_PYTHON_ENABLED ON)
      endif()
    endif()
  endif()
endmacro()

if(NOT QX_BUILD_PYTHON STREQUAL "OFF")
  qx_find_python()
endif()

if(QX_PYTHON_ENABLED)
  message(STATUS "Python package: built for ${Python3_EXECUTABLE} (${Python3_VERSION}), pybind11 ${pybind11_VERSION}")
elseif(QX_BUILD_PYTHON STREQUAL "OFF")
  message(STATUS "Python package: skipped (QX_BUILD_PYTHON=OFF)")
else()
  message(STATUS "Python package: skipped, ${QX_PYTHON_SKIPPED}")
endif()
