#!/bin/sh
# Plays the demo: modplay on the project's own demo module (made at build
# time) with the information display, to the host's audio device.  Without
# a terminal or without an audio device it renders the demo into a WAV file
# under the build folder instead and prints where it is.
set -e
BUILD=${1:-build}
BUILD=$(cd "$BUILD" && pwd)
MODPLAY="$BUILD/tools/modplay"
SONG="$BUILD/demo/sbdemo.mod"
RENDERED="$BUILD/demo/sbdemo.wav"

if [ ! -x "$MODPLAY" ] || [ ! -f "$SONG" ]; then
    echo "demo: $MODPLAY or $SONG is missing; build first (make build)" >&2
    exit 1
fi

# Whether the simulated machine's audio output can reach a host device:
# a PulseAudio or PipeWire socket, or an ALSA playback device.
have_audio_device() {
    case "${SBSIM_AUDIO:-auto}" in
        null) return 1 ;;
        sdl) return 0 ;;
    esac
    runtime=${XDG_RUNTIME_DIR:-/run/user/$(id -u)}
    if [ -n "${PULSE_SERVER:-}" ] || [ -S "$runtime/pulse/native" ] ||
       [ -S "$runtime/pipewire-0" ]; then
        return 0
    fi
    for dev in /dev/snd/pcmC*p; do
        [ -e "$dev" ] && return 0
    done
    return 1
}

if [ -t 0 ] && [ -t 1 ] && have_audio_device; then
    exec "$MODPLAY" "$SONG"
fi

if [ -t 0 ] && [ -t 1 ]; then
    echo "demo: no audio device; rendering the demo instead"
else
    echo "demo: not on a terminal; rendering the demo instead"
fi
rm -f "$RENDERED"
SBSIM_AUDIO=null "$MODPLAY" --render "$RENDERED" "$SONG"
echo "demo: $SONG rendered to $RENDERED"
