#!/bin/sh
# disk-writer.sh: another program's disk traffic beside a load run. Writes a large file again and again
# (dd of zeros, each file synced at its end, as a backup tool or a database checkpoint does) in a folder on
# the file system of the server's data, and stops by itself after a bound; its file is removed at the end.
# Without the sync at each file's end a machine with much free memory may replace the file before its
# write-back starts, and the disk would see little of it: --no-sync writes that way all the same.
#
#   bench/server-load/disk-writer.sh [--seconds S] [--megabytes M] [--no-sync] [FOLDER]
#
# FOLDER defaults to $TMPDIR or /tmp, where server-load makes its data folder unless --data names one.
# Defaults: 600 seconds, 1000 MB a file. It refuses to start when the file system has less than three times
# M free. Run it in the background beside the load program, e.g.
#
#   bench/server-load/disk-writer.sh --seconds 300 & writer=$!
#   build/release/bench/server-load/server-load --clients 2000 --think-ms 3000 --chatters 5 \
#       --server build/release/server/vorlheim-server
#   kill $writer
set -eu

seconds=600
megabytes=1000
sync=conv=fdatasync
folder=${TMPDIR:-/tmp}
while [ $# -gt 0 ]; do
    case $1 in
        --seconds) seconds=$2; shift 2 ;;
        --megabytes) megabytes=$2; shift 2 ;;
        --no-sync) sync=; shift ;;
        -h|--help) sed -n '2,18p' "$0"; exit 0 ;;
        -*) echo "disk-writer.sh: unknown option $1" >&2; exit 2 ;;
        *) folder=$1; shift ;;
    esac
done
case $seconds$megabytes in *[!0-9]*|'') echo "disk-writer.sh: --seconds and --megabytes take whole numbers" >&2; exit 2 ;; esac
[ -d "$folder" ] || { echo "disk-writer.sh: no folder $folder" >&2; exit 2; }

free=$(df -Pk "$folder" | awk 'NR == 2 { print int($4 / 1024) }')
if [ "$free" -lt $((3 * megabytes)) ]; then
    echo "disk-writer.sh: only $free MB free on $folder's file system, $((3 * megabytes)) MB needed" >&2
    exit 1
fi

file=$folder/disk-writer.$$.data
dd_pid=
stop() {
    [ -n "$dd_pid" ] && kill "$dd_pid" 2>/dev/null || true
    rm -f "$file"
}
trap stop EXIT
trap 'exit 0' INT TERM HUP

end=$(($(date +%s) + seconds))
written=0
while [ "$(date +%s)" -lt "$end" ]; do
    dd if=/dev/zero of="$file" bs=1M count="$megabytes" $sync status=none &
    dd_pid=$!
    wait "$dd_pid" || true
    dd_pid=
    written=$((written + 1))
done
echo "disk-writer.sh: wrote $written files of $megabytes MB in $seconds s" >&2
