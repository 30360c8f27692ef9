// A shared library that is loaded when the first picture that needs it comes, not
// when pelmora starts: libheif (with its codecs) and libjxl (with the libraries it
// brings) cost a run some 15 ms of loading and start-up code, and libspng, libwebp
// and libtiff (with its codecs) some 1.5 ms more, which every run of every other kind
// would pay for nothing.
#pragma once

#include <string>

class LoadedLibrary {
 public:
  // Loads the library by its shared-object name (once; its symbols stay local to it).
  explicit LoadedLibrary(const char* soname);
  LoadedLibrary(const LoadedLibrary&) = delete;
  LoadedLibrary& operator=(const LoadedLibrary&) = delete;

  // Sets function to the library's symbol of that name, of the type its header
  // declares. False, with why() saying so, when the library or the symbol is missing.
  template <class Function>
  bool bind(Function*& function, const char* name) {
    function = reinterpret_cast<Function*>(symbol(name));
    return function != nullptr;
  }
  bool loaded() const { return handle_ != nullptr; }
  // Why the library or a symbol could not be had ("" when nothing failed).
  const std::string& why() const { return why_; }

 private:
  void* symbol(const char* name);
  void* handle_ = nullptr;
  std::string why_;
};
