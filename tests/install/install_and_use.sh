#!/bin/sh
# Installs the build into a temporary prefix, then builds three programs
# away from the tree, each twice: once through the CMake package and once
# with a plain cc line through pkg-config, and runs every build.
# cpp_program plays a sample on the stepped machine and checks the capture;
# c_program, of C alone, plays one in real time; c_names, of C alone, plays
# a module beside globals of its own that carry the player's inner names,
# once more built with -fcommon, where a clash would link silently.  First
# the installed archives' globals are checked: each is a name the installed
# headers declare, one with the library's reserved prefix sbi_, or C++ in a
# namespace (the platform's).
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

# Weak symbols (inline functions and templates that every object may
# carry) cannot clash and are left out.
leaks=$(find "$prefix" -name '*.a' | while read -r archive; do
  nm -g --defined-only "$archive" | awk 'NF == 3 && $2 ~ /^[BCDGRST]$/ { print $3 }'
done | sort -u | while read -r symbol; do
  case $symbol in
    sbi_*) continue ;;
    _Z*)
      name=$(echo "$symbol" | c++filt)
      case ${name%%(*} in *::* | sbi_*) continue ;; esac
      echo "$name"
      continue ;;
  esac
  # declared at the top level of an installed header (a record's field of
  # the same name is no declaration of it)
  grep -qE "^[^[:space:]#/*].*[^A-Za-z0-9_]$symbol[[:space:]]*[(\[;]" "$prefix"/include/sb/*.h || echo "$symbol"
done)
if [ -n "$leaks" ]; then
  echo "globals in the installed archives beyond the documented API and the prefix sbi_:" >&2
  echo "$leaks" >&2
  exit 1
fi

for program in cpp_program:app.cpp c_program:play.c c_names:names.c; do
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

echo "== c_names, tentative definitions under -fcommon"
cd "$work/c_names"
cc -fcommon -DTENTATIVE -o from-cc-common names.c $(pkg-config --cflags --libs sb)
./from-cc-common
