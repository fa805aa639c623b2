#!/bin/sh
# scripts/deps.sh against a fake Debian: dpkg-query answers from a list of
# installed packages, apt-get and sudo only write down how they were called,
# id says root or not.  Each case gives the target, who runs it, whether
# sudo is there and what is installed, and what must be printed or asked of
# apt-get.  The PATH holds the fakes and grep alone, so no real sudo or
# apt-get can be reached.
# usage: deps_selection.sh SOURCE_TREE
set -u
deps=$(cd "$1" && pwd)/scripts/deps.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bin=$work/bin
mkdir -p "$bin"
ln -s "$(command -v grep)" "$bin/grep"
cat >"$bin/dpkg-query" <<'FAKE'
#!/bin/sh
for name; do :; done
if grep -qx "$name" "$FAKE_INSTALLED"; then printf 'install ok installed'; else exit 1; fi
FAKE
cat >"$bin/apt-get" <<'FAKE'
#!/bin/sh
echo "apt-get $*" >>"$FAKE_CALLS"
FAKE
cat >"$bin/id" <<'FAKE'
#!/bin/sh
echo "$FAKE_UID"
FAKE
chmod +x "$bin/dpkg-query" "$bin/apt-get" "$bin/id"

BUILD="cmake g++ make pkg-config libsdl2-dev libsndfile1-dev"
FUZZ="clang libclang-rt-14-dev"
TEST="libgtest-dev sox tecnoballz-data openmpt123 tmux pulseaudio pulseaudio-utils libpulse-dev $FUZZ"
BENCH="libbenchmark-dev python3"

failures=0
# check NAME TARGET UID SUDO(yes|no) INSTALLED STATUS EXPECTED_TEXT
# EXPECTED_TEXT must be a line of the output (standard error, then apt-get's
# calls); "-" expects no output at all.
check() {
  name=$1 target=$2 uid=$3 sudo=$4 installed=$5 status=$6 expected=$7
  rm -f "$bin/sudo" "$work/calls"; : >"$work/calls"
  [ "$sudo" = yes ] && { printf '#!/bin/sh\necho "sudo $*" >>"$FAKE_CALLS"\n' >"$bin/sudo"; chmod +x "$bin/sudo"; }
  printf '%s\n' $installed >"$work/installed"
  PATH=$bin FAKE_INSTALLED=$work/installed FAKE_CALLS=$work/calls FAKE_UID=$uid \
    /bin/sh "$deps" $target >"$work/out" 2>&1
  got=$?
  cat "$work/calls" >>"$work/out"
  ok=yes
  [ "$got" = "$status" ] || ok=no
  if [ "$expected" = - ]; then [ -s "$work/out" ] && ok=no
  else grep -qxF -- "$expected" "$work/out" || ok=no
  fi
  if [ $ok = yes ]; then echo "ok: $name"
  else
    echo "FAILED: $name: status $got (want $status), output:"; sed 's/^/  | /' "$work/out"
    echo "  wanted the line: $expected"
    failures=$((failures + 1))
  fi
}

none=""
check "build, no sudo: the line names apt-get alone" build 1000 no "$none" 1 "  apt-get install -y $(echo $BUILD)"
check "build, no sudo: said to run as root" build 1000 no "$none" 1 "missing packages; run as root:"
check "build, with sudo: the line has sudo" build 1000 yes "$none" 1 "  sudo apt-get install -y $(echo $BUILD)"
check "demo needs what the build needs" demo 1000 yes "$none" 1 "  sudo apt-get install -y $(echo $BUILD)"
check "test needs the rest" test 1000 yes "$none" 1 "  sudo apt-get install -y $(echo $BUILD $TEST)"
check "fuzz: the build and clang" fuzz 1000 yes "$none" 1 "  sudo apt-get install -y $(echo $BUILD $FUZZ)"
check "bench: the build and Google Benchmark" bench 1000 yes "$none" 1 "  sudo apt-get install -y $(echo $BUILD $BENCH)"
check "no target: everything" "" 1000 yes "$none" 1 "  sudo apt-get install -y $(echo $BUILD $TEST $BENCH) time"
check "only what is missing" test 1000 no "$BUILD libgtest-dev tmux" 1 \
  "  apt-get install -y sox tecnoballz-data openmpt123 pulseaudio pulseaudio-utils libpulse-dev $FUZZ"
check "test's packages are not the demo's" demo 1000 no "$BUILD" 0 -
check "nothing missing: nothing said, nothing run" test 0 no "$BUILD $TEST" 0 -
check "root: apt-get installs the missing ones" demo 0 no "cmake g++ make" 0 \
  "apt-get install -y -qq pkg-config libsdl2-dev libsndfile1-dev"
check "root: the lists are brought up to date first" demo 0 no "cmake" 0 "apt-get update -qq"
check "an unknown target" tests 1000 no "$none" 2 "usage: deps.sh [build|demo|test|fuzz|bench|all]"

# The Makefile's targets ask deps.sh for their own packages, and make test's
# builds must have the tests.
tree=$(dirname "$(dirname "$deps")")
make_check() {  # make_check TARGET EXPECTED_LINE_PATTERN
  if env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL make -n -C "$tree" "$1" 2>&1 | grep -q -- "$2"; then echo "ok: make $1 runs $2"
  else echo "FAILED: make $1 does not run $2"; failures=$((failures + 1)); fi
}
make_check demo "^@*./scripts/deps.sh demo$"
make_check build "^@*./scripts/deps.sh build$"
make_check test "^@*./scripts/deps.sh test$"
make_check test "^cmake -S . -B build .*-DSB_BUILD_TESTS=ON"
make_check test "^cmake -S . -B build-asan .*-DSB_BUILD_TESTS=ON"
make_check fuzz "^@*./scripts/deps.sh fuzz$"
make_check bench "^@*./scripts/deps.sh bench$"

[ $failures = 0 ] || { echo "$failures case(s) failed"; exit 1; }
