#!/bin/sh
# Soak run in the sanitizer build: usage bench/soak/run.sh [SECONDS] [SEED]
# (default ten minutes, seed 1).  Builds the library with AddressSanitizer
# and UBSan in build-rel-asan (or $SOAK_BUILD), then runs the soak with the
# null audio output and a capture file, whose length is reported as well.
# The card is the machine's default unless SBSIM_CARD says otherwise.
set -e
cd "$(dirname "$0")/../.."
seconds=${1:-600}
seed=${2:-1}
build=${SOAK_BUILD:-build-rel-asan}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DSB_SANITIZE=ON -DSB_BUILD_BENCH=OFF ${SOAK_CMAKE_FLAGS:-} >/dev/null
cmake --build "$build" -j "${JOBS:-8}" --target soak >/dev/null
capture=$(mktemp /tmp/sb_soak_capture_XXXXXX.wav)
errors=$(mktemp /tmp/sb_soak_errors_XXXXXX)
status=0
SBSIM_AUDIO=null SBSIM_SCREEN=off SBSIM_CAPTURE="$capture" \
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  "$build/bench/soak/soak" --seconds "$seconds" --seed "$seed" 2>"$errors" || status=$?
# Anything on the error stream (a sanitizer, the machine) is a failure too.
if [ -s "$errors" ]; then
  echo "soak: FAILED: the run reported:"
  cat "$errors"
  [ $status -eq 0 ] && status=1
fi
rm -f "$errors"
if command -v soxi >/dev/null 2>&1 && [ -s "$capture" ]; then
  echo "soak: capture file $(soxi -D "$capture") s, $(soxi -r "$capture") Hz, $(soxi -c "$capture") channel(s)"
fi
rm -f "$capture"
exit $status
