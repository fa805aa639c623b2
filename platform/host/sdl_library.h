// SDL2, loaded with dlopen when the audio output first calls it, so that a
// program that never plays in real time (an offline render, --help) does
// not load it and the many libraries it needs.  Included after <SDL.h> by
// the audio output alone: each SDL function it calls is named here, and
// its name then stands for the function the loaded library holds.  Without
// the library every call fails as SDL's own would, and SDL_GetError says
// why.
#pragma once

#include <SDL.h>

namespace sbsim::sdl {

struct Library {
    decltype(&::SDL_GetError) GetError;
    decltype(&::SDL_WasInit) WasInit;
    decltype(&::SDL_InitSubSystem) InitSubSystem;
    decltype(&::SDL_QuitSubSystem) QuitSubSystem;
    decltype(&::SDL_SetHint) SetHint;
    decltype(&::SDL_OpenAudioDevice) OpenAudioDevice;
    decltype(&::SDL_CloseAudioDevice) CloseAudioDevice;
    decltype(&::SDL_PauseAudioDevice) PauseAudioDevice;
    decltype(&::SDL_QueueAudio) QueueAudio;
    decltype(&::SDL_GetQueuedAudioSize) GetQueuedAudioSize;
    decltype(&::SDL_LinuxSetThreadPriorityAndPolicy) LinuxSetThreadPriorityAndPolicy;
};

// Loaded on the first call (thread-safe), never unloaded.
const Library& library();

}  // namespace sbsim::sdl

#define SDL_GetError sbsim::sdl::library().GetError
#define SDL_WasInit sbsim::sdl::library().WasInit
#define SDL_InitSubSystem sbsim::sdl::library().InitSubSystem
#define SDL_QuitSubSystem sbsim::sdl::library().QuitSubSystem
#define SDL_SetHint sbsim::sdl::library().SetHint
#define SDL_OpenAudioDevice sbsim::sdl::library().OpenAudioDevice
#define SDL_CloseAudioDevice sbsim::sdl::library().CloseAudioDevice
#define SDL_PauseAudioDevice sbsim::sdl::library().PauseAudioDevice
#define SDL_QueueAudio sbsim::sdl::library().QueueAudio
#define SDL_GetQueuedAudioSize sbsim::sdl::library().GetQueuedAudioSize
#define SDL_LinuxSetThreadPriorityAndPolicy sbsim::sdl::library().LinuxSetThreadPriorityAndPolicy
