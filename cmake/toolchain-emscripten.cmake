# WebAssembly with the distribution's Emscripten (em++ 3.1.6).
#
# Its JavaScript optimiser needs the distribution's Node modules (acorn),
# which the machine's node does not search: every link runs with NODE_PATH
# set, so nothing has to be exported by hand before configuring or building.
set(QX_EMSCRIPTEN_ROOT "/usr/share/emscripten" CACHE PATH "Emscripten's folder")
set(QX_NODE_PATH "/usr/share/nodejs" CACHE PATH "Node modules the Emscripten tools need")
set(ENV{NODE_PATH} "${QX_NODE_PATH}")
include("${QX_EMSCRIPTEN_ROOT}/cmake/Modules/Platform/Emscripten.cmake")
set(CMAKE_C_LINKER_LAUNCHER "${CMAKE_COMMAND};-E;env;NODE_PATH=${QX_NODE_PATH}" CACHE STRING "" FORCE)
set(CMAKE_CXX_LINKER_LAUNCHER "${CMAKE_COMMAND};-E;env;NODE_PATH=${QX_NODE_PATH}" CACHE STRING "" FORCE)
