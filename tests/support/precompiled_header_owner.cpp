// The program that owns the test programs' compiled GoogleTest header; it
// has no cases of its own and is never run.
#include <gtest/gtest.h>
