#!/usr/bin/env bash
# Compares what two builds play, byte for byte:
#
#   scripts/compare-renders.sh BEFORE_BUILD AFTER_BUILD
#
# For every tecnoballz module, at DSP 1.05, 2.01, 3.02 and 4.05 and at two
# output rates, both builds' modplay renders RENDER_SECONDS of the song; the
# rendered file and the capture of the card's DAC taken during the render
# must hold the same format and the same sample bytes.  Then both builds'
# ex9 plays the same test.wav in real time at each DSP version: its
# capture, with the silence before and after the sound taken off (its
# length depends on when the key comes), must hold the same bytes.
# Sample data is compared, not file headers, so that the two builds may
# write their WAV headers differently.  Exits 0 when everything matched.
set -u

if [ $# -ne 2 ]; then
    echo "usage: $0 BEFORE_BUILD AFTER_BUILD" >&2
    exit 2
fi
before=$(cd "$1" && pwd) || exit 2
after=$(cd "$2" && pwd) || exit 2
musics=${MUSICS:-/usr/share/games/tecnoballz/musics}
seconds=${RENDER_SECONDS:-60}
versions="105 201 302 405"
rates="22050 11025"

for build in "$before" "$after"; do
    for program in tools/modplay tools/make_test_wav examples/ex9; do
        if [ ! -x "$build/$program" ]; then
            echo "$build/$program is missing" >&2
            exit 2
        fi
    done
done
for program in sox soxi python3; do
    command -v $program >/dev/null || { echo "$program is needed" >&2; exit 2; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export SBSIM_AUDIO=null SBSIM_SCREEN=off
unset SBSIM_CAPTURE SBSIM_STATS BLASTER
failures=0
compared=0
refused=0

# The format and the sample bytes of a WAV file, written to $2.fmt and $2.raw.
unpack() {
    local field
    : >"$2.fmt"
    for field in -t -c -r -b -e; do
        soxi $field "$1" >>"$2.fmt" 2>/dev/null || echo unreadable >>"$2.fmt"
    done
    sox "$1" -t raw "$2.raw" 2>/dev/null || : >"$2.raw"
}

# Reports whether the unpacked files $1 and $2 (a label in $3) agree; an
# empty first one counts as a difference, so that nothing played never
# passes for the same thing played.
same() {
    compared=$((compared + 1))
    if [ -s "$1.raw" ] && cmp -s "$1.fmt" "$2.fmt" && cmp -s "$1.raw" "$2.raw"; then
        return 0
    fi
    failures=$((failures + 1))
    echo "DIFFERS: $3" >&2
    return 1
}

# The raw bytes of $1 without the silence (128) at either end.
trim_silence() {
    python3 - "$1" <<'EOF'
import sys
data = open(sys.argv[1], "rb").read()
first, last = 0, len(data)
while first < last and data[first] == 128:
    first += 1
while last > first and data[last - 1] == 128:
    last -= 1
open(sys.argv[1], "wb").write(data[first:last])
EOF
}

render() {  # build, label, version, rate, module
    SBSIM_CARD=dsp=0x$3 SBSIM_CAPTURE="$work/$2.capture.wav" \
        "$1/tools/modplay" --render "$work/$2.render.wav" --rate "$4" --time "$seconds" "$5" \
        >/dev/null 2>"$work/$2.err"
    echo "status $?" >>"$work/$2.err"
    unpack "$work/$2.render.wav" "$work/$2.render"
    unpack "$work/$2.capture.wav" "$work/$2.capture"
}

for module in "$musics"/*.mod; do
    name=$(basename "$module" .mod)
    for version in $versions; do
        for rate in $rates; do
            case=$name-$version-$rate
            render "$before" "b-$case" "$version" "$rate" "$module"
            render "$after" "a-$case" "$version" "$rate" "$module"
            # A module both builds refuse (the same message, below) plays nothing.
            if [ -s "$work/b-$case.render.wav" ] || [ -s "$work/a-$case.render.wav" ]; then
                same "$work/b-$case.render" "$work/a-$case.render" "render $case"
                same "$work/b-$case.capture" "$work/a-$case.capture" "capture of render $case"
            else
                refused=$((refused + 1))
            fi
            cmp -s "$work/b-$case.err" "$work/a-$case.err" || {
                failures=$((failures + 1))
                echo "DIFFERS: messages and status of $case" >&2
            }
            rm -f "$work"/[ab]-"$case".*
        done
    done
done

ex9() {  # build, label, version
    local dir="$work/$2"
    mkdir -p "$dir"
    cp "$work/test.wav" "$dir/test.wav"
    (cd "$dir" && (sleep 4; printf x) | SBSIM_CARD=dsp=0x$3 SBSIM_CAPTURE="$dir/capture.wav" \
        "$1/examples/ex9" >/dev/null 2>&1)
    unpack "$dir/capture.wav" "$dir/capture"
    trim_silence "$dir/capture.raw"
}

"$before/tools/make_test_wav" "$work/test.wav"
for version in $versions; do
    ex9 "$before" "b-ex9-$version" "$version" &
    ex9 "$after" "a-ex9-$version" "$version" &
done
wait
for version in $versions; do
    b=$work/b-ex9-$version/capture
    a=$work/a-ex9-$version/capture
    same "$b" "$a" "ex9 capture at DSP $version"
done

echo "$compared comparisons, $failures differing; $refused renders refused by both builds alike"
[ "$failures" -eq 0 ]
