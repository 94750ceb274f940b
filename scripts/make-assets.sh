#!/usr/bin/env bash
# Draws the installer's artwork into src/resources/: the brand SVGs, the application icon, the
# status icons, the throbber (GIF and stills) and checks the resource list. The results are
# committed, so building the installer never needs these tools.
#
# Needs (Debian): librsvg2-bin (rsvg-convert), imagemagick (convert), python3-fonttools and
# fonts-liberation2 (the word-mark is set in Liberation Sans Bold, an Arial-metric face, and stored
# as outlines so it looks the same wherever it is shown).
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
out="$here/src/resources"
font=${VEXA_WORDMARK_FONT:-/usr/share/fonts/truetype/liberation2/LiberationSans-Bold.ttf}
python=${PYTHON:-/usr/bin/python3}  # Debian's python3, where python3-fonttools lives
work=$(mktemp -d /tmp/vexa_assets_XXXXXX)
trap 'rm -rf "$work"' EXIT

for tool in rsvg-convert convert "$python"; do
    command -v "$tool" >/dev/null || { echo "make-assets.sh: $tool is missing" >&2; exit 1; }
done
mkdir -p "$out/brand"

# --- Brand mark: three overlapping square outlines (12 wide, 2 thick; opacities 1, 0.8, 0.55)
# turned by 30 degrees about the centre of a 44 by 44 box.
mark() {  # $1 colour, $2 extra transform of the whole mark
    cat <<SVG
  <g transform="$2">
    <g fill="none" stroke="$1" stroke-width="2" stroke-linejoin="round" transform="rotate(30 22 22)">
      <rect x="10" y="10" width="12" height="12" rx="1.5" opacity="1"/>
      <rect x="16" y="16" width="12" height="12" rx="1.5" opacity="0.8"/>
      <rect x="22" y="22" width="12" height="12" rx="1.5" opacity="0.55"/>
    </g>
  </g>
SVG
}

symbol() {  # $1 mark colour, $2 output
    {
        echo '<svg xmlns="http://www.w3.org/2000/svg" width="44" height="44" viewBox="0 0 44 44">'
        mark "$1" "translate(0 0)"
        echo '</svg>'
    } >"$2"
}

# The word-mark "Vexa!" as outlines: 26 units, letter spacing -1.04, baseline at 33.
wordmark_path() {
    "$python" - "$font" <<'PY'
import sys
from fontTools.ttLib import TTFont
from fontTools.pens.svgPathPen import SVGPathPen
from fontTools.pens.transformPen import TransformPen

font = TTFont(sys.argv[1])
glyphs = font.getGlyphSet()
cmap = font.getBestCmap()
scale = 26.0 / font["head"].unitsPerEm
x, baseline, spacing = 46.0, 33.0, -1.04
pen = SVGPathPen(glyphs, ntos=lambda v: ("%.2f" % v).rstrip("0").rstrip("."))
for ch in "Vexa!":
    name = cmap[ord(ch)]
    glyphs[name].draw(TransformPen(pen, (scale, 0, 0, -scale, x, baseline)))
    x += glyphs[name].width * scale + spacing
print(pen.getCommands())
PY
}

logo() {  # $1 mark colour, $2 word colour, $3 output
    local d
    d=$(wordmark_path)
    {
        echo '<svg xmlns="http://www.w3.org/2000/svg" width="126" height="48" viewBox="0 0 126 48">'
        mark "$1" "translate(3 2)"
        echo "  <path fill=\"$2\" d=\"$d\"/>"
        echo '</svg>'
    } >"$3"
}

symbol "#2fa8ff" "$out/brand/symbol-dark.svg"
symbol "#087ec5" "$out/brand/symbol-light.svg"
logo "#2fa8ff" "#f7fafc" "$out/brand/logo-horizontal-dark.svg"
logo "#087ec5" "#182230" "$out/brand/logo-horizontal-light.svg"

png() {  # $1 svg file, $2 size, $3 output
    rsvg-convert -w "$2" -h "$2" -f png -o "$3" "$1"
}

# --- Application icon: four rounded squares in blue tones on a transparent ground.
cat >"$work/app-icon.svg" <<'SVG'
<svg xmlns="http://www.w3.org/2000/svg" width="512" height="512" viewBox="0 0 512 512">
  <rect x="40" y="40" width="204" height="204" rx="44" fill="#087ec5"/>
  <rect x="268" y="40" width="204" height="204" rx="44" fill="#159cde"/>
  <rect x="40" y="268" width="204" height="204" rx="44" fill="#2fa8ff"/>
  <rect x="268" y="268" width="204" height="204" rx="44" fill="#0b5f94"/>
</svg>
SVG
png "$work/app-icon.svg" 512 "$out/brand/app-icon-512.png"

# --- Status icons, drawn on a 16-unit grid and rendered at 16 (and 32) pixels.
cat >"$work/green_check.svg" <<'SVG'
<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" viewBox="0 0 16 16">
  <circle cx="8" cy="8" r="7.5" fill="#1f9d63"/>
  <path d="M4.3 8.3 L6.9 10.8 L11.8 5.4" fill="none" stroke="#ffffff" stroke-width="1.9"
        stroke-linecap="round" stroke-linejoin="round"/>
</svg>
SVG
cat >"$work/warning.svg" <<'SVG'
<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" viewBox="0 0 16 16">
  <path d="M8 0.9 L15.4 14.6 L0.6 14.6 Z" fill="#f5a524" stroke="#f5a524" stroke-width="0.8"
        stroke-linejoin="round"/>
  <rect x="7.1" y="5" width="1.8" height="5.2" rx="0.9" fill="#1c1404"/>
  <circle cx="8" cy="12.3" r="1.05" fill="#1c1404"/>
</svg>
SVG
cat >"$work/important.svg" <<'SVG'
<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" viewBox="0 0 16 16">
  <circle cx="8" cy="8" r="7.5" fill="#d93b52"/>
  <rect x="7.1" y="3.6" width="1.8" height="6" rx="0.9" fill="#ffffff"/>
  <circle cx="8" cy="11.8" r="1.05" fill="#ffffff"/>
</svg>
SVG
cat >"$work/delete.svg" <<'SVG'
<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" viewBox="0 0 16 16">
  <rect x="0.5" y="0.5" width="15" height="15" rx="3.5" fill="#d93b52"/>
  <path d="M5 5 L11 11 M11 5 L5 11" stroke="#ffffff" stroke-width="1.9" stroke-linecap="round"/>
</svg>
SVG
png "$work/green_check.svg" 16 "$out/green_check-16x16.png"
png "$work/warning.svg" 16 "$out/warning-16x16.png"
png "$work/warning.svg" 32 "$out/warning-32x32.png"
png "$work/important.svg" 16 "$out/important-16x16.png"
png "$work/delete.svg" 16 "$out/delete-16x16.png"

# --- The combo boxes' drop-down arrow (the style sheet styles the drop-down button, so the
# platform's arrow is no longer drawn); a grey that reads on both themes' fields.
cat >"$out/combo-arrow.svg" <<'SVG'
<svg xmlns="http://www.w3.org/2000/svg" width="10" height="6" viewBox="0 0 10 6">
  <path d="M1 1 L5 5 L9 1" fill="none" stroke="#7d8ca0" stroke-width="1.6"
        stroke-linecap="round" stroke-linejoin="round"/>
</svg>
SVG

# --- Throbber: 31 frames of a 100-degree arc going once round a faint ring, 32 by 32.
frames=31
for ((i = 0; i < frames; i++)); do
    angle=$(awk -v i="$i" -v n="$frames" 'BEGIN { printf "%.4f", i * 360 / n }')
    cat >"$work/working-$i.svg" <<SVG
<svg xmlns="http://www.w3.org/2000/svg" width="32" height="32" viewBox="0 0 32 32">
  <circle cx="16" cy="16" r="11" fill="none" stroke="#159cde" stroke-opacity="0.22" stroke-width="3.2"/>
  <g transform="rotate($angle 16 16)">
    <path d="M16 5 A11 11 0 0 1 26.83 17.91" fill="none" stroke="#159cde" stroke-width="3.2"
          stroke-linecap="round"/>
  </g>
</svg>
SVG
    png "$work/working-$i.svg" 32 "$out/working-$i.png"
done
stills=()
for ((i = 0; i < frames; i++)); do stills+=("$out/working-$i.png"); done
# 5 hundredths of a second per frame, looping without end.
convert -delay 5 -loop 0 -dispose Background "${stills[@]}" "$out/working.gif"

echo "Artwork written to $out"
