#!/bin/sh
# Writes the client's own resources into a folder (the resources folder that
# UNI_RESOURCE_DIR names, or share/korvanta beside the install prefix):
#   slides/*.bmp   the pictures shown in place of missing video, 352 x 288,
#                  and the head-up display's status icons, 32 x 32 (ImageMagick,
#                  24-bit BMP with the 40-byte header our BMP reader takes);
#                  the recording overlay 352 x 288 with alpha (32-bit);
#   wav/tone.wav   ringing and remote ringing: 1 s of 425 Hz, 2 s of silence;
#   wav/onhold.wav music on hold: a slow arpeggio of soft tones;
#   images/*.png   the interface's named images;
#   dtmf-ring.mp3  the interface's ring: 440 + 480 Hz for 2 s, 4 s of silence;
#   dtmf-busy.mp3  the interface's busy tone: 480 + 620 Hz for 0.5 s, 0.5 s of
#                  silence.
# The wav sounds are 48 kHz mono 16-bit PCM, written by Python's standard
# library; the interface's tones 48 kHz mono MP3, made by ffmpeg (libmp3lame).
#
# Usage: scripts/make-resources.sh FOLDER
set -eu

out="${1:?usage: make-resources.sh FOLDER}"
mkdir -p "$out/slides" "$out/wav"

font=""
if convert -list font 2>/dev/null | grep -q "Font: DejaVu-Sans-Bold$"; then
  font="-font DejaVu-Sans-Bold"
fi

# slide FILE BACKGROUND TEXT: a 352 x 288 slide with a centred caption.
slide() {
  # shellcheck disable=SC2086  # $font is one option and its value, or nothing
  convert -size 352x288 "xc:$2" $font -pointsize 26 -fill white -gravity center \
    -annotate +0+0 "$3" -type TrueColor "BMP3:$out/slides/$1"
}

slide AudioOnly.bmp '#1d3557' 'Audio only'
slide NoWebcam.bmp '#3a3a3a' 'No camera'
slide PrivacyMode.bmp '#5a189a' 'Camera off'
slide CallStart.bmp '#0b525b' 'Calling...'
slide CallOnHold.bmp '#6a040f' 'Call on hold'

# The recording overlay, drawn over the outgoing video: a red dot and a
# caption on a dark translucent plate in the top left corner, everything else
# fully transparent. It is a 32-bit BMP whose fourth byte is the alpha (the
# 40-byte header, no compression), which the video engine keeps as the
# picture's alpha plane; ImageMagick draws it, Python writes the bitmap.
overlay="$out/slides/RecordingOverlay.rgba"
# shellcheck disable=SC2086
convert -size 352x288 xc:none -fill '#00000099' -draw 'roundrectangle 8,10 104,50 8,8' \
  -fill '#e63946' -draw 'circle 30,30 30,18' \
  $font -pointsize 18 -fill white -annotate +52+37 'REC' -depth 8 "RGBA:$overlay"
python3 - "$overlay" "$out/slides/RecordingOverlay.bmp" 352 288 <<'EOF'
import struct, sys

source, target, width, height = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
rgba = open(source, "rb").read()
if len(rgba) != width * height * 4:
    sys.exit(f"{source}: {len(rgba)} bytes, expected {width * height * 4}")
rows = []
for y in range(height - 1, -1, -1):  # bottom row first
    row = bytearray(rgba[y * width * 4:(y + 1) * width * 4])
    row[0::4], row[2::4] = row[2::4], row[0::4]  # red, green, blue, alpha -> blue, green, red, alpha
    rows.append(bytes(row))
pixels = b"".join(rows)
info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 32, 0, len(pixels), 2835, 2835, 0, 0)
header = b"BM" + struct.pack("<IHHI", 14 + len(info) + len(pixels), 0, 0, 14 + len(info))
with open(target, "wb") as out:
    out.write(header + info + pixels)
EOF
rm -f "$overlay"

# icon FILE COLOUR LETTER: a 32 x 32 status icon.
icon() {
  # shellcheck disable=SC2086
  convert -size 32x32 xc:black -fill "$2" -draw 'roundrectangle 1,1 30,30 6,6' \
    $font -pointsize 20 -fill white -gravity center -annotate +0+0 "$3" -type TrueColor "BMP3:$out/slides/$1"
}

icon hud_icon_cpu.bmp '#f4a261' 'C'
icon hud_icon_packetloss.bmp '#e63946' 'L'
icon hud_icon_encrypted.bmp '#2a9d8f' 'E'

# The interface's named images (64 x 64 PNGs drawn by a script of ours).
python3 "$(dirname "$0")/../ui/shell/kit/resources/make-images.py" "$out/images"

python3 - "$out/wav" <<'EOF'
import math, struct, sys, wave

RATE = 48000
folder = sys.argv[1]

def write(name, samples):
    with wave.open(f"{folder}/{name}", "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(b"".join(struct.pack("<h", s) for s in samples))

def tone(freq, seconds, level, fade=0.01):
    n = int(RATE * seconds)
    ramp = int(RATE * fade)
    out = []
    for i in range(n):
        gain = min(1.0, i / ramp, (n - 1 - i) / ramp) if ramp > 0 else 1.0
        out.append(int(round(level * gain * math.sin(2 * math.pi * freq * i / RATE))))
    return out

write("tone.wav", tone(425.0, 1.0, 12000) + [0] * (2 * RATE))
melody = []
for freq in (523.25, 659.25, 783.99, 659.25) * 3:
    melody += tone(freq, 0.45, 6000, fade=0.05) + [0] * int(0.05 * RATE)
write("onhold.wav", melody)
EOF

# dual_tone FILE LOW HIGH ON SECONDS: LOW + HIGH Hz, each at a quarter of full
# scale with 10 ms ramps, for ON seconds, then silence up to SECONDS. The
# interface plays these files in a loop, so each is one whole cadence.
dual_tone() {
  ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi \
    -i "aevalsrc=exprs='if(lt(t,$4),0.25*min(1,min(t,$4-t)/0.01)*(sin(2*PI*$2*t)+sin(2*PI*$3*t)),0)':s=48000:d=$5" \
    -ac 1 -c:a libmp3lame -b:a 128k -map_metadata -1 -fflags +bitexact -flags:a +bitexact "$out/$1"
}

dual_tone dtmf-ring.mp3 440 480 2 6
dual_tone dtmf-busy.mp3 480 620 0.5 1
