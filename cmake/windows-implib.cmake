# Remakes a DLL's import library from the export list the linker wrote
# under --kill-at ("Name = Name@N" lines): the library then resolves the
# decorated __stdcall symbols of callers to the plain exported names.
# -DDEF=... -DDLL=file name -DIMPLIB=... -DDLLTOOL=...
file(STRINGS ${DEF} lines)
set(out "LIBRARY \"${DLL}\"\nEXPORTS\n")
foreach(line IN LISTS lines)
  if(line MATCHES "^[ \t]+([^ \t]+) = ([^ \t]+@[0-9]+)")
    string(APPEND out "    ${CMAKE_MATCH_2}\n")
  elseif(line MATCHES "^[ \t]+([^ \t=]+)[^D]*( DATA)?")
    string(APPEND out "    ${CMAKE_MATCH_1}${CMAKE_MATCH_2}\n")
  endif()
endforeach()
set(decorated ${DEF}.decorated)
file(WRITE ${decorated} "${out}")
execute_process(COMMAND ${DLLTOOL} --kill-at --input-def ${decorated} --dllname ${DLL} --output-lib ${IMPLIB}
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "dlltool failed for ${DLL}")
endif()
