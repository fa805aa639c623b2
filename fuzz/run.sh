#!/bin/sh
# Runs every fuzz target at once for a bounded time and reports each one's
# executions.  usage: fuzz/run.sh BUILD_DIR SECONDS
# Corpora grow in BUILD_DIR/corpus/<target> from run to run; crashes and
# broken rules land in BUILD_DIR/findings, logs in BUILD_DIR/logs.
set -u
build=$1
seconds=$2
targets="fuzz_load_raw fuzz_load_wav fuzz_load_voc fuzz_load_mod fuzz_mod_loader fuzz_detect"

seeds=$build/seeds
rm -rf "$seeds"
"$build/make_seeds" "$seeds" >/dev/null || exit 1
# Real modules as seeds too, when the game data is installed.
for m in high-score.mod area3-game.mod; do
  [ -f "/usr/share/games/tecnoballz/musics/$m" ] && cp "/usr/share/games/tecnoballz/musics/$m" "$seeds/mod/"
done

mkdir -p "$build/findings" "$build/logs"
for t in $targets; do
  kind=${t#fuzz_}; kind=${kind#load_}
  [ "$kind" = mod_loader ] && kind=mod
  max_len=4096
  [ "$kind" = mod ] && max_len=32768
  [ "$kind" = detect ] && max_len=512
  mkdir -p "$build/corpus/$t"
  SBSIM_AUDIO=null SBSIM_SCREEN=off \
  "$build/$t" -max_total_time="$seconds" -max_len=$max_len -timeout=20 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$build/findings/$t-" \
    "$build/corpus/$t" "$seeds/$kind" >"$build/logs/$t.log" 2>&1 &
  eval "pid_$t=$!"
done

failed=0
for t in $targets; do
  eval "wait \$pid_$t"
  status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/logs/$t.log")
  units=$(sed -n 's/^stat::new_units_added: *//p' "$build/logs/$t.log")
  if [ $status -eq 0 ]; then
    printf '%-14s ok      %8s executions in %ss, %s new units\n' "$t" "${runs:-?}" "$seconds" "${units:-?}"
  else
    failed=1
    printf '%-14s FAILED  %8s executions; see %s\n' "$t" "${runs:-?}" "$build/logs/$t.log"
    grep -m1 -E 'ERROR|fuzz rule broken|runtime error' "$build/logs/$t.log"
  fi
done
exit $failed
