#!/usr/bin/env bash
# Runs PLATCHK.EXE under DOSBox in a folder filled for it, then checks from the host
# what it wrote there.
#   platform_check.sh FOLDER PLATCHK.EXE RUN_IN_DOSBOX
set -euo pipefail
folder=$1
rm -rf "$folder"
mkdir -p "$folder/SUB" "$folder/SDMSG.9"
cp "$2" "$folder/PLATCHK.EXE"
printf 'first line\r\nsecond\r\n\x1aafter the end\r\n' >"$folder/HOST.TXT"
printf 'one\r\n' >"$folder/SDMSG.1"
printf 'three\r\n' >"$folder/SDMSG.3"
status=0
"$3" "$folder" PLATCHK.EXE || status=$?
((status == 0)) || exit "$status"
[[ $(cat "$folder/OUT.DAT") == 'hello!!' ]] || { echo "OUT.DAT holds $(od -c "$folder/OUT.DAT")"; exit 1; }
[[ ! -e $folder/SDMSG.3 && -e $folder/SDMSG.1 ]] || { echo "SDMSG.3 should be removed, SDMSG.1 kept"; exit 1; }
