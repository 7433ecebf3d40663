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

}  // namespace qx::test::win
