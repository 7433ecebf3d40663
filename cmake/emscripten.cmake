# The WebAssembly build (cmake --preset wasm).

# The library answers failures with result codes by catching exceptions at
# its C boundary (a shortage is a std::bad_alloc), and the command table
# refuses values by throwing: catching must work in every object. The
# distribution's prebuilt run time has the JavaScript-based unwinding only.
add_compile_options(-fexceptions)
add_link_options(-fexceptions)

# Header-only JSON from the distribution's include folder. The toolchain
# searches only its own system root, and that folder cannot go on the
# include path whole (its C library headers are not the module's), so the
# package is given from a folder holding that one library.
find_path(QX_NLOHMANN_JSON_DIR nlohmann/json.hpp PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT QX_NLOHMANN_JSON_DIR)
  message(FATAL_ERROR "nlohmann/json.hpp not found: install nlohmann-json3-dev (scripts/install-deps.sh)")
endif()
set(QX_HEADER_ONLY_DIR ${PROJECT_BINARY_DIR}/header-only)
file(MAKE_DIRECTORY ${QX_HEADER_ONLY_DIR}/include)
file(CREATE_LINK ${QX_NLOHMANN_JSON_DIR}/nlohmann ${QX_HEADER_ONLY_DIR}/include/nlohmann SYMBOLIC)
file(WRITE ${QX_HEADER_ONLY_DIR}/nlohmann_jsonConfig.cmake
"if(NOT TARGET nlohmann_json::nlohmann_json)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
  target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${QX_HEADER_ONLY_DIR}/include)
endif()
")
set(nlohmann_json_DIR ${QX_HEADER_ONLY_DIR} CACHE PATH "" FORCE)
