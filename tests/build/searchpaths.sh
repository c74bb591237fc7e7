#!/bin/bash
# Every program in the build tree must find its libraries only in fixed folders or beside
# itself: an empty or relative RPATH/RUNPATH entry is searched from the working directory.
# Usage: searchpaths.sh <build dir> <program that must be among those checked>...
set -euo pipefail
build=$1
shift
declare -A seen=()
checked=0
bad=0
while IFS= read -r -d '' file; do
    [ "$(head -c 4 "$file" | od -An -c | tr -d ' ')" = '177ELF' ] || continue
    checked=$((checked + 1))
    seen[$(realpath -m "$file")]=1
    while IFS= read -r paths; do
        # One entry too many on purpose: a trailing colon leaves an empty last entry.
        IFS=: read -r -a entries <<<"$paths:"
        count=$(($(tr -cd : <<<"$paths" | wc -c) + 1))
        for ((i = 0; i < count; ++i)); do
            entry=${entries[i]:-}
            case $entry in
                /* | '$ORIGIN' | '$ORIGIN/'* | '${ORIGIN}' | '${ORIGIN}/'*) ;;
                *)
                    echo "$file: search path entry '$entry' in [$paths]" >&2
                    bad=$((bad + 1))
                    ;;
            esac
        done
    done < <(readelf -d "$file" | sed -n 's/.*(R\(UN\)\{0,1\}PATH).*\[\(.*\)\]$/\2/p')
done < <(find "$build" -type f -perm -u+x ! -name '*.so*' ! -path '*/CMakeFiles/*' -print0)

for program in "$@"; do
    if [ -z "${seen[$(realpath -m "$program")]:-}" ]; then
        echo "$program was not checked" >&2
        bad=$((bad + 1))
    fi
done
echo "$checked programs checked"
[ "$bad" -eq 0 ]
