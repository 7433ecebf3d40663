// Siblings linked into the program instead of loaded at run time, for
// targets that have no run-time loaded modules (WebAssembly). The core's
// module loader looks a requested file name up in this table; the effects
// and every other caller still go through KrnLoadLibrary and
// KrnGetProcAddress, so their sources are the same on every target.
#pragma once

namespace qx::core {

struct LinkedSymbol {
    const char* name;
    void* address;
};

struct LinkedModule {
    const char* file;               // the name a caller asks for, e.g. "QXFIL15U.DLL" (any letter case)
    const LinkedSymbol* symbols;    // ends with a null name
};

// Every linked sibling, ending with a null file. Defined where the siblings
// are linked (platform/siblings/linked_siblings.cpp), not in the core, which
// knows none of them.
const LinkedModule* linked_modules();

}  // namespace qx::core
