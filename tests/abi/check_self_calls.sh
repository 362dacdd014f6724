#!/bin/sh
# Fails when the library calls one of its own exported functions through the PLT:
# such a call costs an indirection on every use. Calls inside the library are to
# bind directly, while exported addresses stay the ones every host sees (the
# binary interface section of docs/using-the-library.md says how).
set -eu
library=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
readelf --dyn-syms -W "$library" | awk '$7 != "UND" && $4 == "FUNC" {print $8}' | sort -u > "$work/defined"
readelf -r -W "$library" | awk '/JUMP_SLOT/ {sub(/@.*/, "", $5); print $5}' | sort -u > "$work/slots"
comm -12 "$work/defined" "$work/slots" > "$work/self"
if [ -s "$work/self" ]; then
    echo "calls through the PLT to the library's own functions:"
    cat "$work/self"
    exit 1
fi
echo "no PLT call to any of the $(wc -l < "$work/defined") functions the library exports"
