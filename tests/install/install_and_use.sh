#!/bin/sh
# Installs the build into a temporary prefix, then builds the program in
# consumer/ away from the tree twice, once through the CMake package and once
# with a plain cc line through pkg-config, and runs each build.
# usage: install_and_use.sh BUILD_DIR CONSUMER_DIR
set -eu
build=$1
consumer=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >/dev/null
for file in include/sb/sb.h include/sb/platform.h include/sb/sim.h bin/modplay share/man/man1/modplay.1; do
  [ -f "$prefix/$file" ] || { echo "not installed: $file" >&2; exit 1; }
done
"$prefix/bin/modplay" --help >/dev/null

cp -R "$consumer" "$work/app"
cd "$work/app"

echo "== CMake: find_package(sb CONFIG)"
cmake -S . -B cmake-build -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_PACKAGE_NO_PACKAGE_REGISTRY=ON >/dev/null
cmake --build cmake-build >/dev/null
./cmake-build/app

echo "== cc through pkg-config"
pc_dir=$(dirname "$(find "$prefix" -name sb.pc)")
export PKG_CONFIG_PATH="$pc_dir"
pkg-config --cflags --libs sb
cc -o app-cc app.cpp $(pkg-config --cflags --libs sb)
./app-cc
