#!/bin/sh
# Builds a parent project that takes in the library's source tree, with
# add_subdirectory or with FetchContent from the tree's path, and runs its
# program.  GoogleTest and Google Benchmark are hidden from the parent's
# configure: a library user needs neither.  The parent's build must hold the
# library and nothing of the tree's own (no tests, tools, benchmarks, demo),
# and asking for the tests (SB_BUILD_TESTS=ON) must configure them.
# usage: use_from_parent.sh subdirectory|fetchcontent SOURCE_TREE
set -eu
mode=$1
tree=$(cd "$2" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The parent lives away from the tree, with a tests/ folder of its own, so
# that a path taken from the top-level project's folder points nowhere.
mkdir -p "$work/parent/tests"
cp "$tree/tests/install/parent_project/CMakeLists.txt" "$tree/tests/install/cpp_program/app.cpp" "$work/parent/"

fail() { echo "$mode: $*" >&2; exit 1; }

configure() {  # configure BUILD_DIR [CMAKE_ARGS...]
  build=$1; shift
  cmake -S "$work/parent" -B "$build" -DSB_CONSUME="$mode" -DSB_TREE="$tree" \
    -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON "$@" \
    >"$work/configure.log" 2>&1 || { cat "$work/configure.log" >&2; fail "the parent project does not configure"; }
}

echo "== $mode: the library alone"
configure "$work/build"
cmake --build "$work/build" -j "${JOBS:-4}" >"$work/build.log" 2>&1 || { tail -40 "$work/build.log" >&2; fail "the parent project does not build"; }
targets=$(cmake --build "$work/build" --target help)
for unwanted in modplay sbsim_tone ex9 make_demo_mod platform_tests soak bench_mixer; do
  if echo "$targets" | grep -qx "\.\.\. $unwanted"; then fail "the parent's build has the tree's $unwanted"; fi
done
listed=$(cd "$work/build" && ctest -N)
echo "$listed" | grep -q "Total Tests: 1$" || fail "the parent's ctest lists more than its own test:
$listed"
(cd "$work" && SBSIM_AUDIO=null SBSIM_SCREEN=off "$work/build/app") || fail "the parent's program failed"

echo "== $mode: the tests asked for"
configure "$work/build-tests" -DSB_BUILD_TESTS=ON -DCMAKE_DISABLE_FIND_PACKAGE_GTest=OFF
targets=$(cmake --build "$work/build-tests" --target help)
for wanted in platform_tests modplay_tests modplay ex9; do
  echo "$targets" | grep -qx "\.\.\. $wanted" || fail "SB_BUILD_TESTS=ON did not add $wanted"
done
echo "$mode: ok"
