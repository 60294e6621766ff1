#!/usr/bin/env bash
# Draws the splash window's start animation (app/images/theme-start-ui.gif):
# rings going out from a beacon, as a transmission would, on the splash's
# dark ground. 324 x 208, 12 frames a second, 2 seconds, looping.
set -euo pipefail
out=${1:-$(cd "$(dirname "$0")/../.." && pwd)/app/images/theme-start-ui.gif}
# r: distance from the beacon; a ring every 36 px moves out 36 px a second
# and fades towards the edge; the beacon itself is a small bright disc.
ring='exp(-pow(mod(hypot(X-162,Y-104)-T*36,36)-18,2)/10)*max(0,1-hypot(X-162,Y-104)/150)'
disc='if(lt(hypot(X-162,Y-104),9),1,0)'
ffmpeg -loglevel error -y -f lavfi -i "color=c=0x162233:s=324x208:r=12:d=2,format=rgb24" \
    -vf "geq=r='22+min(255,0*${ring}+233*${disc})':g='34+min(221,150*${ring}+221*${disc})':b='51+min(204,170*${ring}+204*${disc})',split[a][b];[a]palettegen=max_colors=16[p];[b][p]paletteuse=dither=none" \
    -loop 0 "$out"
echo "$out"
