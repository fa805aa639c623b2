#!/bin/sh
# Plays the demo: the example program ex9 with the test.wav made at build
# time, on the simulated card.  With a host audio device the tune is heard;
# without one it is played into a capture file, whose path is printed.
# From a terminal ex9 waits for a key; otherwise a key is sent once the tune
# has ended.
set -e
BUILD=${1:-build}
BUILD=$(cd "$BUILD" && pwd)
DEMO="$BUILD/demo"
EX9="$BUILD/examples/ex9"
TUNE_SECONDS=4   # the tune lasts about three seconds

if [ ! -x "$EX9" ] || [ ! -f "$DEMO/test.wav" ]; then
    echo "demo: $EX9 or $DEMO/test.wav is missing; build first (make build)" >&2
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

cd "$DEMO"
if have_audio_device; then
    unset SBSIM_CAPTURE
    echo "demo: playing $DEMO/test.wav to the audio device"
else
    export SBSIM_AUDIO=null
    export SBSIM_CAPTURE="$DEMO/ex9_capture.wav"
    rm -f "$SBSIM_CAPTURE"
    echo "demo: no audio device; playing $DEMO/test.wav into a capture"
fi

status=0
if [ -t 0 ]; then
    "$EX9" || status=$?
else
    { sleep "$TUNE_SECONDS"; printf ' '; } | "$EX9" || status=$?
fi
echo

if [ -n "${SBSIM_CAPTURE:-}" ]; then
    if [ -f "$SBSIM_CAPTURE" ]; then
        echo "demo: capture written to $SBSIM_CAPTURE"
    else
        echo "demo: no capture was written" >&2
        [ "$status" -ne 0 ] || status=1
    fi
fi
exit "$status"
