# The pages' check fails when an example's pixels differ from the hash
# stored beside the pages, even though every page's text is the same: the
# pages are copied, one hash is changed, and the check must say so.
#   cmake -DDOCS=<qxfx_docs> -DPAGES=<docs/effects> -DSAMPLE=<coffee.png> -DWORK=<folder> -P changed_pixels.cmake
file(REMOVE_RECURSE "${WORK}")
file(COPY "${PAGES}/" DESTINATION "${WORK}")
execute_process(COMMAND "${DOCS}" --check "${WORK}" "${SAMPLE}" RESULT_VARIABLE same ERROR_VARIABLE said)
if(NOT same EQUAL 0)
  message(FATAL_ERROR "the copied pages do not pass the check: ${said}")
endif()
file(READ "${WORK}/example-pixels.txt" hashes)
string(REGEX REPLACE "(emboss.jpg [^\n]* )[0-9a-f]+" "\\10000000000000000" changed "${hashes}")
if(changed STREQUAL hashes)
  message(FATAL_ERROR "no hash of emboss.jpg in example-pixels.txt")
endif()
file(WRITE "${WORK}/example-pixels.txt" "${changed}")
execute_process(COMMAND "${DOCS}" --check "${WORK}" "${SAMPLE}" RESULT_VARIABLE differs ERROR_VARIABLE said)
file(REMOVE_RECURSE "${WORK}")
if(differs EQUAL 0)
  message(FATAL_ERROR "the check passed with a wrong hash of emboss.jpg")
endif()
if(NOT said MATCHES "example-pixels.txt")
  message(FATAL_ERROR "the check did not name the hashes: ${said}")
endif()
