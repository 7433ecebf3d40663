# The 32-bit Windows build: DLL names, undecorated __stdcall exports, the
# compiler's run-time DLLs beside ours.

# File names an application of the toolkit expects.
set(QX_WINDOWS_DLL_NAME_qxkrn Qxkrn15u)
set(QX_WINDOWS_DLL_NAME_qxdis Qxdis15u)
set(QX_WINDOWS_DLL_NAME_qximgutl Qximgutl15u)
set(QX_WINDOWS_DLL_NAME_qxfx Qxfx15u)

find_program(QX_DLLTOOL NAMES ${CMAKE_DLLTOOL} i686-w64-mingw32-dlltool REQUIRED)

# qx_windows_dll(target [NAME file-name-without-suffix] [SUFFIX .dll]):
# exports keep their plain names (--kill-at drops the @N of __stdcall) while
# the import library keeps the decorated ones that callers' declarations
# produce, so it is made again from the linker's own export list.
function(qx_windows_dll target)
  cmake_parse_arguments(ARG "" "NAME;SUFFIX" "" ${ARGN})
  if(NOT ARG_NAME)
    set(ARG_NAME ${QX_WINDOWS_DLL_NAME_${target}})
  endif()
  if(NOT ARG_SUFFIX)
    set(ARG_SUFFIX .dll)
  endif()
  set(def ${CMAKE_CURRENT_BINARY_DIR}/${ARG_NAME}.exports.def)
  set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME ${ARG_NAME} SUFFIX ${ARG_SUFFIX}
                                             IMPORT_PREFIX "lib" IMPORT_SUFFIX ".dll.a")
  target_link_options(${target} PRIVATE -Wl,--kill-at -Wl,--output-def,${def})
  # What went into the DLL, for scripts/check-exports.sh.
  file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${ARG_NAME}.sources.txt
       CONTENT "$<JOIN:$<TARGET_PROPERTY:${target},SOURCES>,\n>\n")
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "SHARED_LIBRARY")
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -DDEF=${def} -DDLL=$<TARGET_FILE_NAME:${target}>
              -DIMPLIB=$<TARGET_LINKER_FILE:${target}> -DDLLTOOL=${QX_DLLTOOL}
              -P ${PROJECT_SOURCE_DIR}/cmake/windows-implib.cmake
      VERBATIM)
  endif()
endfunction()

# The C++ run time of this compiler, linked as DLLs so that one copy of the
# unwinder and the allocator serves every DLL (the toolkit's C++ internals
# cross DLL boundaries). They land beside our DLLs and test programs.
foreach(runtime libstdc++-6.dll libgcc_s_dw2-1.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${runtime}
                  OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
    message(FATAL_ERROR "${runtime} of ${CMAKE_CXX_COMPILER} not found")
  endif()
  file(COPY ${path} DESTINATION ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
  list(APPEND QX_WINDOWS_RUNTIME_DLLS ${path})
endforeach()
set(QX_WINDOWS_RUNTIME_DLLS ${QX_WINDOWS_RUNTIME_DLLS} CACHE INTERNAL "")
