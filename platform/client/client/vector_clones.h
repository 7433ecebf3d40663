// Hot loops get a second copy for wider vector units where the platform can
// pick one at load time.
#pragma once

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__) && \
    !defined(QX_NO_VECTOR_CLONES)
#define QX_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define QX_VECTOR_CLONES
#endif
