#!/usr/bin/env bash
# Runs EXECCHK.EXE under DOSBox from C:\BIN\, so that its own folder is not the current
# one. Its .EXE header is made to ask for all memory (the most paragraphs beyond the
# image, at 0Ch, set to FFFFh), as some linkers' headers do: DOS then gives it all there
# is, and the children find room only if the program gives back what it does not use.
#   child_program_check.sh FOLDER EXECCHK.EXE RUN_IN_DOSBOX
set -euo pipefail
folder=$1
rm -rf "$folder"
mkdir -p "$folder/BIN"
cp "$2" "$folder/BIN/EXECCHK.EXE"
printf '\377\377' | dd of="$folder/BIN/EXECCHK.EXE" bs=1 seek=12 conv=notrunc status=none
exec "$3" "$folder" 'BIN\EXECCHK.EXE C:\BIN\'
