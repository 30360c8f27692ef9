#include "io/loaded_library.h"

#include <dlfcn.h>

LoadedLibrary::LoadedLibrary(const char* soname) {
  handle_ = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* error = ::dlerror();
    why_ = std::string{soname} + " cannot be loaded: " + (error != nullptr ? error : "unknown error");
  }
  // The library stays loaded for the run: its pictures may come again.
}

void* LoadedLibrary::symbol(const char* name) {
  if (handle_ == nullptr) return nullptr;
  void* address = ::dlsym(handle_, name);
  if (address == nullptr && why_.empty()) why_ = std::string{"the library has no "} + name;
  return address;
}
