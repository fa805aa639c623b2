/*
 * Opens libsndfile at run time and hands its functions out as a table of pointers. The first call
 * to library() runs load(), whose result, good or bad, stays for the rest of the run.
 */
#include "sndfile_library.h"

#include <dlfcn.h>

namespace modplay::sndfile {

namespace {

constexpr const char* library_name = "libsndfile.so.1";

template <typename Function>
bool resolve(void* handle, const char* name, Function& function) {
    // dlsym returns an untyped pointer; the type comes from the table's field, which the header
    // takes from libsndfile's own declaration.
    function = reinterpret_cast<Function>(dlsym(handle, name));
    return function != nullptr;
}

struct Loaded {
    Library functions{};
    bool complete = false;
    std::string why;
};

Loaded load() {
    Loaded loaded;
    void* handle = dlopen(library_name, RTLD_NOW | RTLD_LOCAL);
    // The handle is not closed, since the pointers in the table need the library loaded.
    if (!handle) {
        const char* why = dlerror();
        loaded.why = std::string("libsndfile does not load: ") + (why ? why : library_name);
        return loaded;
    }
    Library& f = loaded.functions;
    loaded.complete = resolve(handle, "sf_open", f.open) && resolve(handle, "sf_strerror", f.strerror) &&
                      resolve(handle, "sf_command", f.command) && resolve(handle, "sf_close", f.close) &&
                      resolve(handle, "sf_write_raw", f.write_raw) && resolve(handle, "sf_write_short", f.write_short);
    if (!loaded.complete) loaded.why = std::string(library_name) + " lacks a function the render calls";
    return loaded;
}

}  // namespace

const Library* library(std::string& why) {
    static const Loaded loaded = load();
    // A table with a gap is not handed out.
    if (loaded.complete) return &loaded.functions;
    why = loaded.why;
    return nullptr;
}

}  // namespace modplay::sndfile
