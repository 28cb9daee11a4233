#!/usr/bin/env bash
# Packs a conference's three base files into one input of the base_check and base_read
# targets (the layout is described in base_input.h), to stdout:
#   bash fuzz/pack_base.sh SFMSG05.PTR SFMSG05.IDX SFMSG05.DAT >fuzz/corpus/base_check/NAME
set -euo pipefail
[ $# -eq 3 ] || { echo "usage: pack_base.sh PTR IDX DAT" >&2; exit 2; }
little_endian_16() {
  local size
  size=$(stat -c %s "$1")
  ((size <= 65535)) || { echo "pack_base.sh: $1 is over 65535 bytes" >&2; exit 1; }
  printf "\\x$(printf %02x $((size & 255)))\\x$(printf %02x $((size >> 8)))"
}
little_endian_16 "$1"
little_endian_16 "$2"
cat "$1" "$2" "$3"
