#!/bin/sh
# Makes sure the Debian packages the build and the tests need are present.
# As root it installs what is missing; otherwise it prints the one
# apt-get line that is needed and fails.
set -e
PACKAGES="cmake g++ make pkg-config libsdl2-dev libsndfile1-dev libgtest-dev libbenchmark-dev sox tecnoballz-data openmpt123 tmux clang libclang-rt-14-dev python3 time pulseaudio pulseaudio-utils libpulse-dev"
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
else
  echo "missing packages; run:" >&2
  echo "  sudo apt-get install -y$missing" >&2
  exit 1
fi
