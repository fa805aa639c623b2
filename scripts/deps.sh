#!/bin/sh
# Makes sure the Debian packages that one target needs are present.
# usage: deps.sh [build|demo|test|fuzz|bench|all]   (default all)
# As root it installs what is missing; otherwise it prints the one
# apt-get line that is needed and fails.  SB_EXTRA_PACKAGES adds more.
set -e
# The build and the demo: the compiler, CMake, SDL2 and libsndfile.
BUILD_PACKAGES="cmake g++ make pkg-config libsdl2-dev libsndfile1-dev"
# The fuzz targets: clang with its sanitizer and fuzzer runtime.
FUZZ_PACKAGES="clang libclang-rt-14-dev"
# The benchmarks and their table.
BENCH_PACKAGES="libbenchmark-dev python3"
# The tests: GoogleTest, the sound server and its library, the peer player,
# sox, the module corpus, tmux for the terminal tests; the fuzz smoke run.
TEST_PACKAGES="libgtest-dev sox tecnoballz-data openmpt123 tmux pulseaudio pulseaudio-utils libpulse-dev $FUZZ_PACKAGES"
case "${1:-all}" in
  build|demo) PACKAGES="$BUILD_PACKAGES" ;;
  fuzz) PACKAGES="$BUILD_PACKAGES $FUZZ_PACKAGES" ;;
  bench) PACKAGES="$BUILD_PACKAGES $BENCH_PACKAGES" ;;
  test) PACKAGES="$BUILD_PACKAGES $TEST_PACKAGES" ;;
  # Everything, with what the real-time and player comparisons time with.
  all) PACKAGES="$BUILD_PACKAGES $TEST_PACKAGES $BENCH_PACKAGES time" ;;
  *) echo "usage: deps.sh [build|demo|test|fuzz|bench|all]" >&2; exit 2 ;;
esac
[ -n "$SB_EXTRA_PACKAGES" ] && PACKAGES="$PACKAGES $SB_EXTRA_PACKAGES"
missing=""
for p in $PACKAGES; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done
[ -z "$missing" ] && exit 0
if [ "$(id -u)" = 0 ]; then
  echo "installing:$missing" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq >/dev/null
  apt-get install -y -qq $missing >/dev/null
elif command -v sudo >/dev/null 2>&1; then
  echo "missing packages; run:" >&2
  echo "  sudo apt-get install -y$missing" >&2
  exit 1
else
  echo "missing packages; run as root:" >&2
  echo "  apt-get install -y$missing" >&2
  exit 1
fi
