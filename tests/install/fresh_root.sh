#!/bin/sh
# The README's first commands on a fresh minimal Debian: a copy of ROOT (made
# with `debootstrap --variant=minbase bookworm ROOT`) gets the tree, and in a
# chroot there
#   - deps.sh, run by a user who is not root, prints the apt-get line alone
#     (a minimal system has no sudo) and the build's packages only;
#   - as root, deps.sh demo installs them, and make demo builds and, without
#     a terminal, renders the demo;
#   - none of the tests' packages came with it, and man is not there;
#   - with FULL=1, make test then installs the rest and passes.
# Needs root and the Debian archive; not part of ctest.
# usage: fresh_root.sh ROOT [SOURCE_TREE]
set -eu
pristine=$1
tree=$(cd "${2:-$(dirname "$0")/../..}" && pwd)
[ "$(id -u)" = 0 ] || { echo "fresh_root.sh: needs root (chroot, mount)" >&2; exit 1; }
[ -x "$pristine/bin/sh" ] || { echo "fresh_root.sh: $pristine is no root file system" >&2; exit 1; }
work=$(mktemp -d /var/tmp/sb_fresh_root.XXXXXX)
root=$work/root
cleanup() {
  for m in dev/pts dev proc; do umount "$root/$m" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
cp -a "$pristine" "$root"
mkdir -p "$root/src"
tar -C "$tree" --exclude='./build*' --exclude=./.git -cf - . | tar -C "$root/src" -xf -
cp /etc/resolv.conf "$root/etc/resolv.conf"
mount -t proc proc "$root/proc"
mount --bind /dev "$root/dev"
mount --bind /dev/pts "$root/dev/pts"

in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root sh -c "cd /src && $1"; }
fail() { echo "fresh_root.sh: $*" >&2; exit 1; }

echo "== deps.sh demo as a user"
status=0
chroot --userspec=65534:65534 "$root" /usr/bin/env -i PATH=/usr/bin:/bin sh -c 'cd /src && sh scripts/deps.sh demo' \
  >"$work/user.out" 2>&1 || status=$?
cat "$work/user.out"
[ $status = 1 ] || fail "deps.sh as a user: status $status, not 1"
grep -qx "missing packages; run as root:" "$work/user.out" || fail "deps.sh as a user: not told to run it as root"
grep -qx "  apt-get install -y cmake g++ make pkg-config libsdl2-dev libsndfile1-dev" "$work/user.out" ||
  fail "deps.sh as a user: not the build's packages on one apt-get line"

echo "== deps.sh demo, make demo as root"
in_root 'sh scripts/deps.sh demo' || fail "deps.sh demo failed as root"
in_root 'make demo </dev/null' >"$work/demo.out" 2>&1 || { tail -30 "$work/demo.out"; fail "make demo failed"; }
tail -3 "$work/demo.out"
grep -q "^demo: .* rendered to /src/build/demo/sbdemo.wav" "$work/demo.out" || fail "make demo did not render the demo"
[ -s "$root/src/build/demo/sbdemo.wav" ] || fail "no demo render"

echo "== what the demo did not bring"
for p in libgtest-dev libbenchmark-dev clang pulseaudio openmpt123 tmux sox man-db; do
  if in_root "dpkg-query -W -f='\${Status}' $p 2>/dev/null | grep -q 'install ok installed'"; then
    fail "make demo installed $p"
  fi
done
in_root 'command -v man' >/dev/null && fail "man is there on a minimal system"
echo "none of the tests' packages; no man"

if [ "${FULL:-0}" = 1 ]; then
  echo "== make test"
  in_root 'make test </dev/null' >"$work/test.out" 2>&1 || { tail -60 "$work/test.out"; fail "make test failed"; }
  grep "tests passed" "$work/test.out"
fi
echo "fresh root: ok"
