// Loading our DLLs the way a Windows application does, behind standard
// types: the caller never sees windows.h (its RECT and HANDLE would collide
// with ours).
#pragma once

#include <string>

namespace qx::test::win {

// LoadLibraryW of `file` in the folder of this program; null on failure.
void* load_beside_program(const std::u16string& file);
// GetProcAddress; null when the module has no export of exactly that name.
void* symbol(void* module, const char* name);
void release(void* module);
// True while a module of that file name is mapped into this process.
bool is_loaded(const std::u16string& file);
// The threads this process has now; 0 when the system cannot say.
int thread_count();

}  // namespace qx::test::win
