#include "platform/shared/LoadedLibrary.h"

#include <dlfcn.h>

namespace halvane::platform {

// Now: a library that lacks a symbol it needs fails here, not at a later call.
LoadedLibrary::LoadedLibrary(const char* soname) : handle_(dlopen(soname, RTLD_NOW | RTLD_LOCAL)) {}

LoadedLibrary::~LoadedLibrary() {
    if (handle_ && !kept_) dlclose(handle_);
}

// dlsym on the handle looks in the library and what it needs, never in the rest of
// the process.
void* LoadedLibrary::Symbol(const char* name) const { return handle_ ? dlsym(handle_, name) : nullptr; }

}  // namespace halvane::platform
