#pragma once
// Opens a plugin module and finds its entry points the way a host of the
// platform does: dlopen on POSIX systems, LoadLibrary on Windows.

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>

inline void* openModule(const char* path) { return reinterpret_cast<void*>(LoadLibraryA(path)); }
inline void* moduleSymbol(void* module, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}
inline void closeModule(void* module) { FreeLibrary(static_cast<HMODULE>(module)); }
inline std::string moduleError() { return "LoadLibrary failed with error " + std::to_string(GetLastError()); }
#else
#include <dlfcn.h>

#include <string>

inline void* openModule(const char* path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }
inline void* moduleSymbol(void* module, const char* name) { return dlsym(module, name); }
inline void closeModule(void* module) { dlclose(module); }
inline std::string moduleError() {
    const char* text = dlerror();
    return text != nullptr ? text : "";
}
#endif
