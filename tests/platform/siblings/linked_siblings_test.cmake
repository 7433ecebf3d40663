# Every export the siblings' headers declare is in the table of linked
# siblings, under its own name: a build without run-time loaded modules
# (WebAssembly) finds a sibling's entry points only there, so one left out
# fails there at run time and nowhere else.
#   cmake -DSOURCE_DIR=<tree> -P linked_siblings_test.cmake
file(READ ${SOURCE_DIR}/platform/siblings/linked_siblings.cpp table)
set(missing)
foreach(header codecs.h gradient.h)
  file(READ ${SOURCE_DIR}/include/qx/${header} text)
  string(REGEX MATCHALL "QX_API[^;(]*[ *]([A-Za-z_0-9]+)\\(" exports "${text}")
  list(LENGTH exports count)
  if(count EQUAL 0)
    message(FATAL_ERROR "no exports found in ${header}")
  endif()
  foreach(export ${exports})
    string(REGEX REPLACE ".*[ *]([A-Za-z_0-9]+)\\($" "\\1" name "${export}")
    if(NOT table MATCHES "&${name}\\)")
      list(APPEND missing ${name})
    endif()
  endforeach()
endforeach()
if(missing)
  message(FATAL_ERROR "not in platform/siblings/linked_siblings.cpp: ${missing}")
endif()
