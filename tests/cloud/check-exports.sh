#!/usr/bin/env bash
# The shared library exports its public classes only: no symbol of an
# internal class may be visible to the program.
# Usage: check-exports.sh libvelkcloud.so InternalClass...
set -euo pipefail
lib=$1
shift
symbols=$(nm -D --defined-only "$lib" | c++filt)
status=0
for cls in "$@"; do
    if grep -qE "[ :]${cls}::|for ${cls}\$" <<<"$symbols"; then
        echo "internal class exported: $cls"
        grep -E "[ :]${cls}::|for ${cls}\$" <<<"$symbols" | head -3
        status=1
    fi
done
# The public interface must still be there.
grep -q 'VELKCloud::instance()' <<<"$symbols" || { echo "VELKCloud::instance() missing"; status=1; }
grep -q 'VELKLinkMessageBase::toBigEndianArray()' <<<"$symbols" || { echo "VELKLinkMessageBase missing"; status=1; }
[ $status -eq 0 ] && echo "exports ok"
exit $status
