#!/usr/bin/env bash
# Renders the contact block's picture (qml/images/AboutQrcode.png, 137 x 137):
# a stand-in with the three corner marks of a QR code, until the service's
# own code (for its contact address) replaces it.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
out=${1:-$top/qml/images/AboutQrcode.png}
svg=$(mktemp --suffix=.svg)
trap 'rm -f "$svg"' EXIT
cat > "$svg" <<'SVG'
<svg xmlns="http://www.w3.org/2000/svg" width="137" height="137" viewBox="0 0 29 29">
  <rect width="29" height="29" fill="#FFFFFF"/>
  <g fill="none" stroke="#000000" stroke-width="1">
    <rect x="2.5" y="2.5" width="6" height="6"/><rect x="20.5" y="2.5" width="6" height="6"/><rect x="2.5" y="20.5" width="6" height="6"/>
  </g>
  <g fill="#000000">
    <rect x="4" y="4" width="3" height="3"/><rect x="22" y="4" width="3" height="3"/><rect x="4" y="22" width="3" height="3"/>
    <rect x="11" y="3" width="2" height="2"/><rect x="15" y="5" width="2" height="2"/><rect x="12" y="8" width="3" height="1"/>
    <rect x="3" y="12" width="2" height="3"/><rect x="7" y="11" width="3" height="2"/><rect x="12" y="12" width="5" height="5"/>
    <rect x="20" y="11" width="2" height="2"/><rect x="24" y="13" width="2" height="3"/><rect x="19" y="16" width="3" height="1"/>
    <rect x="11" y="20" width="2" height="3"/><rect x="15" y="22" width="3" height="2"/><rect x="20" y="20" width="2" height="2"/>
    <rect x="23" y="23" width="3" height="3"/><rect x="12" y="25" width="2" height="1"/><rect x="18" y="25" width="2" height="2"/>
  </g>
</svg>
SVG
ffmpeg -loglevel error -y -i "$svg" -vf "scale=137:137:flags=neighbor" -pix_fmt rgba -frames:v 1 "$out"
echo "$out"
