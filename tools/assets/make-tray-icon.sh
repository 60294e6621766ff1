#!/usr/bin/env bash
# Renders the tray icon (qml/images/TrayIcon.png, 64 x 64) from the logo
# (qml/images/logo.svg) with FFmpeg's SVG decoder (librsvg).
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
out=${1:-$top/qml/images/TrayIcon.png}
ffmpeg -loglevel error -y -i "$top/qml/images/logo.svg" -vf "scale=64:64" -pix_fmt rgba -frames:v 1 "$out"
echo "$out"
