#!/bin/sh
# Plays the demo: modplay on the project's own demo module (made at build
# time) with the information display, to the host's audio device (without
# one the display says that it plays silently).  Without a terminal it
# renders the demo into a WAV file under the build folder instead and prints
# where it is.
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

if [ -t 0 ] && [ -t 1 ]; then
    exec "$MODPLAY" "$SONG"
fi

echo "demo: not on a terminal; rendering the demo instead"
rm -f "$RENDERED"
SBSIM_AUDIO=null "$MODPLAY" --render "$RENDERED" "$SONG"
echo "demo: $SONG rendered to $RENDERED"
