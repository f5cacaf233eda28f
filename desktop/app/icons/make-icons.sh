#!/usr/bin/env bash
# Redraws the app's icons (ImageMagick): a green rounded square with a white tick, on a
# transparent background, drawn at 512 px and scaled down so every size has soft edges.
set -euo pipefail
cd "$(dirname "$0")"
convert -size 512x512 xc:none -fill '#0e7a62' -draw 'roundrectangle 32,32 479,479 104,104' \
  -fill none -stroke white -strokewidth 44 -draw 'stroke-linecap round stroke-linejoin round polyline 164,270 228,334 352,186' \
  PNG32:512x512.png
for s in 16 32 48 64 128 256; do convert 512x512.png -filter Lanczos -resize ${s}x${s} PNG32:${s}x${s}.png; done
cp 256x256.png 128x128@2x.png
convert 16x16.png 32x32.png 48x48.png 256x256.png icon.ico
# icon.icns: the "icns" container of PNG entries (type, big-endian length with its 8-byte header, data).
python3 - <<'PY'
import struct
entries = [(b"icp4", "16x16.png"), (b"icp5", "32x32.png"), (b"icp6", "64x64.png"),
           (b"ic07", "128x128.png"), (b"ic08", "256x256.png"), (b"ic09", "512x512.png")]
body = b"".join(t + struct.pack(">I", 8 + len(d)) + d for t, d in ((t, open(f, "rb").read()) for t, f in entries))
open("icon.icns", "wb").write(b"icns" + struct.pack(">I", 8 + len(body)) + body)
PY
