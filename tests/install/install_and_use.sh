#!/bin/sh
# Installs the build into a temporary prefix, then builds two programs away
# from the tree, each twice: once through the CMake package and once with a
# plain cc line through pkg-config, and runs every build.  cpp_program plays
# a sample on the stepped machine and checks the capture; c_program, of C
# alone, plays one in real time.
# usage: install_and_use.sh BUILD_DIR PROGRAMS_DIR
set -eu
build=$1
programs=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >/dev/null
for file in include/sb/sb.h include/sb/platform.h include/sb/sim.h bin/modplay share/man/man1/modplay.1; do
  [ -f "$prefix/$file" ] || { echo "not installed: $file" >&2; exit 1; }
done
"$prefix/bin/modplay" --help >/dev/null
PKG_CONFIG_PATH=$(dirname "$(find "$prefix" -name sb.pc)")
export PKG_CONFIG_PATH
echo "pkg-config --cflags --libs sb: $(pkg-config --cflags --libs sb)"

for program in cpp_program:app.cpp c_program:play.c; do
  name=${program%%:*}
  source=${program#*:}
  cp -R "$programs/$name" "$work/$name"
  cd "$work/$name"

  echo "== $name, CMake: find_package(sb CONFIG)"
  cmake -S . -B cmake-build -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_PACKAGE_NO_PACKAGE_REGISTRY=ON >/dev/null
  cmake --build cmake-build >/dev/null
  "./cmake-build/${source%.*}"

  echo "== $name, cc through pkg-config"
  cc -o from-cc "$source" $(pkg-config --cflags --libs sb)
  ./from-cc
done
