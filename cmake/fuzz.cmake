# The libFuzzer build (clang with its libFuzzer runtime, QX_BUILD_FUZZERS=ON).
# Sets QX_HAVE_LIBFUZZER. The harnesses link -fsanitize=fuzzer; everything
# else of the build gets -fsanitize=fuzzer-no-link, so the libraries, the
# codecs and the command library carry coverage counters too: without them
# libFuzzer sees only the harness's own branches and cannot tell an input
# that reaches new code in an effect from one that does not.
set(QX_HAVE_LIBFUZZER OFF)
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  include(CheckCXXSourceCompiles)
  set(CMAKE_REQUIRED_LINK_OPTIONS -fsanitize=fuzzer)
  # libclang-rt-*-dev on Debian.
  check_cxx_source_compiles(
    "#include <cstdint>\n#include <cstddef>\nextern \"C\" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }"
    QX_LIBFUZZER_LINKS)
  unset(CMAKE_REQUIRED_LINK_OPTIONS)
  if(QX_LIBFUZZER_LINKS)
    set(QX_HAVE_LIBFUZZER ON)
  endif()
endif()

if(QX_HAVE_LIBFUZZER)
  # Every executable links the counters' callbacks as well (the shared
  # libraries leave them to the program that loads them).
  target_compile_options(qx_build_options INTERFACE -fsanitize=fuzzer-no-link)
  target_link_options(qx_build_options INTERFACE -fsanitize=fuzzer-no-link)
endif()
