#include "sdl_library.h"

#include <dlfcn.h>

#include <string>

namespace sbsim::sdl {

namespace {

constexpr const char* library_name = "libSDL2-2.0.so.0";

// Why the library is missing, for SDL_GetError.
std::string& missing_reason() {
    // Written only while load() runs, so the pointer GetError returns stays valid afterwards.
    static std::string reason;
    return reason;
}

// What every call does without the library: fail as SDL does.
const Library without_library{
    [] { return missing_reason().c_str(); },
    [](Uint32) -> Uint32 { return 0; },
    [](Uint32) { return -1; },
    [](Uint32) {},
    [](const char*, const char*) { return SDL_FALSE; },
    [](const char*, int, const SDL_AudioSpec*, SDL_AudioSpec*, int) -> SDL_AudioDeviceID { return 0; },
    [](SDL_AudioDeviceID) {},
    [](SDL_AudioDeviceID, int) {},
    [](SDL_AudioDeviceID, const void*, Uint32) { return -1; },
    [](SDL_AudioDeviceID) -> Uint32 { return 0; },
    [](Sint64, int, int) { return -1; },
};

// The cast takes its type from the field and checks nothing: name and field must belong together.
template <typename Function>
bool resolve(void* handle, const char* name, Function& function) {
    function = reinterpret_cast<Function>(dlsym(handle, name));
    return function != nullptr;
}

Library load() {
    // RTLD_NOW makes unresolved symbols fail here rather than at a later call.
    void* handle = dlopen(library_name, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        // dlerror clears its message when read, so it is called once and kept.
        const char* why = dlerror();
        missing_reason() = std::string("SDL2 does not load: ") + (why ? why : library_name);
        return without_library;
    }
    Library loaded{};
    // The chain stops at the first missing name and leaves the later pointers null, so a partial
    // table is never returned.
    const bool complete = resolve(handle, "SDL_GetError", loaded.GetError) &&
                          resolve(handle, "SDL_WasInit", loaded.WasInit) &&
                          resolve(handle, "SDL_InitSubSystem", loaded.InitSubSystem) &&
                          resolve(handle, "SDL_QuitSubSystem", loaded.QuitSubSystem) &&
                          resolve(handle, "SDL_SetHint", loaded.SetHint) &&
                          resolve(handle, "SDL_OpenAudioDevice", loaded.OpenAudioDevice) &&
                          resolve(handle, "SDL_CloseAudioDevice", loaded.CloseAudioDevice) &&
                          resolve(handle, "SDL_PauseAudioDevice", loaded.PauseAudioDevice) &&
                          resolve(handle, "SDL_QueueAudio", loaded.QueueAudio) &&
                          resolve(handle, "SDL_GetQueuedAudioSize", loaded.GetQueuedAudioSize) &&
                          resolve(handle, "SDL_LinuxSetThreadPriorityAndPolicy", loaded.LinuxSetThreadPriorityAndPolicy);
    if (complete) return loaded;
    missing_reason() = std::string(library_name) + " lacks a function the audio output calls";
    return without_library;
}

}  // namespace

const Library& library() {
    // Initialised once even if threads race here; a failure is kept too, with no second try.
    static const Library loaded = load();
    return loaded;
}

}  // namespace sbsim::sdl
