// Libraries a backend opens at run time instead of being linked with them, so that
// the shared library loads on a machine without them and the backend is simply not
// there. A backend lists the functions it calls in a table (a struct with one function
// pointer per function, named as the library names it, and a static instance
// `functions`), fills it once with LoadedLibrary, and declares one LibraryCall per
// function in its own namespace under the function's own name: its code then calls
// `pa_stream_new(...)` as before, and the call goes through the table. No function is
// defined under a library's own name, so nothing interposes on the library's symbols,
// whatever else the process links or has loaded.
#pragma once

#include <utility>

namespace halvane::platform {

class LoadedLibrary {
public:
    // Opens the library of that soname as the dynamic linker finds it, its symbols kept
    // to itself; a library the process has already loaded is that same library.
    explicit LoadedLibrary(const char* soname);
    // Closes the library again unless Keep was called.
    ~LoadedLibrary();
    LoadedLibrary(const LoadedLibrary&) = delete;
    LoadedLibrary& operator=(const LoadedLibrary&) = delete;

    bool Opened() const { return handle_ != nullptr; }

    // The library's own function of that name, in its default version (the one a link
    // against the library's headers binds to). False, and null, when there is none.
    template <class Function>
    bool Find(const char* name, Function*& function) const {
        void* address = Symbol(name);
        function = reinterpret_cast<Function*>(address);
        return address != nullptr;
    }

    // The library stays loaded for the rest of the process: its functions are called
    // from threads it starts itself, up to the end.
    void Keep() { kept_ = true; }

private:
    void* Symbol(const char* name) const;

    void* handle_;
    bool kept_ = false;
};

template <class Table, class Function, Function Table::*Member>
struct LibraryCall;

// Calls the function `Member` of Table::functions with the arguments the function
// declares, so that arguments convert at the call as in a direct call. Table::functions
// must have been filled before.
template <class Table, class Result, class... Arguments, Result (*Table::*Member)(Arguments...)>
struct LibraryCall<Table, Result (*)(Arguments...), Member> {
    Result operator()(Arguments... arguments) const {
        return (Table::functions.*Member)(std::forward<Arguments>(arguments)...);
    }
};

}  // namespace halvane::platform

// In a backend's namespace: the call object for the table's function `name`.
#define HALVANE_LIBRARY_CALL(Table, name) \
    inline constexpr ::halvane::platform::LibraryCall<Table, decltype(Table::name), &Table::name> name{};
