#!/bin/sh
# beside-writer.sh: what another program's disk traffic adds to a durable save, measured in one run: the
# disk's floor (disk-floor), a load run of the server (server-load) and the floor again, all beside
# disk-writer.sh on the file system of the server's data. Compare the load run's save medians less those of
# a run alone with the floor's median: that is what the writer adds to a save, against what it adds to the
# least any durable store pays.
#
#   bench/server-load/beside-writer.sh [--rate R] [--floor-seconds S] [--warm-up S] [--build DIR]
#                                      [--floor PROGRAM] [--folder F] [--alone] -- [server-load options]
#
# --rate: the floor's saves a second (default 2000, those of 10,000 players at --think-ms 3000; 300 for
# 2,000). --floor-seconds: each floor run's length (default 20). --warm-up: seconds the writer runs before the
# first floor run (default 10). --build: the build folder with the programs (default build/release).
# --floor: the disk-floor program, when it is not in that build (a build of an older tree).
# --folder: the file system's folder (default $TMPDIR or /tmp, where server-load makes its data folder).
# --alone: the same runs without the writer. The writer is stopped and its file removed at the end, e.g.
#
#   bench/server-load/beside-writer.sh --rate 300 -- --clients 2000 --think-ms 3000 --chatters 5
set -eu

rate=2000
floor_seconds=20
warm_up=10
build=build/release
folder=${TMPDIR:-/tmp}
alone=
floor=
while [ $# -gt 0 ]; do
    case $1 in
        --rate) rate=$2; shift 2 ;;
        --floor-seconds) floor_seconds=$2; shift 2 ;;
        --warm-up) warm_up=$2; shift 2 ;;
        --build) build=$2; shift 2 ;;
        --floor) floor=$2; shift 2 ;;
        --folder) folder=$2; shift 2 ;;
        --alone) alone=1; shift ;;
        --) shift; break ;;
        -h|--help) sed -n '2,19p' "$0"; exit 0 ;;
        *) echo "beside-writer.sh: unknown option $1" >&2; exit 2 ;;
    esac
done
here=$(dirname "$0")
build=$(cd "$build" && pwd)  # server-load starts the server from its own folder
floor=${floor:-$build/bench/disk-floor/disk-floor}
load=$build/bench/server-load/server-load
for program in "$floor" "$load" "$build/server/vorlheim-server"; do
    [ -x "$program" ] || { echo "beside-writer.sh: no $program (build the release preset)" >&2; exit 2; }
done

writer=
stop() {
    if [ -n "$writer" ]; then
        kill "$writer" 2>/dev/null || true
        wait "$writer" 2>/dev/null || true
    fi
}
trap stop EXIT
trap 'exit 1' INT TERM HUP

if [ -z "$alone" ]; then
    "$here/disk-writer.sh" --seconds 7200 "$folder" &
    writer=$!
    sleep "$warm_up"
fi
echo "== floor before"
"$floor" --rate "$rate" --seconds "$floor_seconds" --folder "$folder"
echo "== load"
TMPDIR=$folder "$load" --server "$build/server/vorlheim-server" "$@"
echo "== floor after"
"$floor" --rate "$rate" --seconds "$floor_seconds" --folder "$folder" --seed 2
