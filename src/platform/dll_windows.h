#pragma once
// Functions looked up at run time, so the program starts where one is missing.
// Libraries come from the system folder only: a copy planted beside the
// program or in the current folder is never picked up.
#include <windows.h>

namespace brisdal {

inline HMODULE systemLibrary(const wchar_t* name) {
    return LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
}

// Sets `fn` to the export `name` of `lib`, or to null when either is missing;
// true when found. FARPROC goes through void* to the function's own type,
// which GCC accepts without a cast-function-type warning.
template <typename Fn>
bool lookUp(Fn& fn, HMODULE lib, const char* name) {
    fn = lib ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(lib, name))) : nullptr;
    return fn != nullptr;
}

}  // namespace brisdal
