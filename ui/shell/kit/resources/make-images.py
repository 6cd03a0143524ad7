#!/usr/bin/env python3
"""Draws the interface's named images into FOLDER as 64 x 64 RGBA PNGs.

Every picture is ours: a pictogram (microphone, camera, screen, arrow, star,
...) chosen from words of the name, on a rounded square whose colours say the
state the name gives ("-on" green, "-starting"/"-connecting" amber, "-down"
pressed, "-dark" light on dark). Python's standard library only (zlib for the
PNG stream).

Usage: make-images.py FOLDER
"""
import math
import re
import os
import struct
import sys
import zlib

SIZE = 64

# The names the interface looks up; "-dark" variants of the in-call bar's
# buttons and the meeting counters are added below.
NAMES = [
    "zun-logo", "zun-logo-onprem",
    "present", "present-on", "present-to", "present-to-on", "present-to-black",
    "present-to-starting", "present-tx", "present-tx-on", "present-tx-starting",
    "present-rx-on", "present-rx-starting",
    "camera-ptz", "camera-ptz-down", "fecc", "fecc-down",
    "dial", "dpad", "zpad", "tones", "tones-down",
    "voice", "voice-black", "video", "video-black", "room", "screen-black",
    "window-into", "window-outof", "slide-left", "slide-right", "refresh",
    "icon_participants", "icon_participants_selected",
    "favorites-add", "favorites-delete", "star-on", "star-off", "x-red",
    "call-incoming", "call-incoming-room", "call-incoming-video",
    "call-outgoing", "call-outgoing-room", "call-outgoing-video",
    "shared-item", "shared-none-0", "shared-none-4", "meetings-goto", "meetings-goto-middle",
    "unmuted", "muted", "moderator-muted", "moderator-unmuted", "add-voice",
    "add-voice-connecting", "video-unmuted", "video-muted", "add-video",
    "add-video-connecting", "all-muted", "all-some-muted", "all-unmuted",
    "end", "end-down", "incall-info", "incall-info-down", "layouts", "layouts-down",
    "record", "recording", "recording-yellow",
]
DARK = [
    "unmuted", "muted", "moderator-muted", "add-voice", "video-unmuted", "video-muted",
    "add-video", "present", "present-on", "present-tx-starting", "present-tx-on",
    "present-rx-on", "present-rx-starting", "present-to", "present-to-starting",
    "present-to-on", "end", "tones",
]
MEETINGS = ["meeting-%d" % n for n in range(6)]


def all_names():
    names = list(NAMES)
    names += [n + "-dark" for n in DARK if n + "-dark" not in names]
    names += MEETINGS
    return names


class Canvas:
    def __init__(self):
        self.px = [[(0, 0, 0, 0)] * SIZE for _ in range(SIZE)]

    def put(self, x, y, colour):
        if 0 <= x < SIZE and 0 <= y < SIZE:
            self.px[y][x] = colour

    def fill(self, inside, colour):
        for y in range(SIZE):
            for x in range(SIZE):
                if inside(x + 0.5, y + 0.5):
                    self.put(x, y, colour)

    def rounded(self, x0, y0, x1, y1, r, colour):
        def inside(x, y):
            if not (x0 <= x <= x1 and y0 <= y <= y1):
                return False
            cx = min(max(x, x0 + r), x1 - r)
            cy = min(max(y, y0 + r), y1 - r)
            return (x - cx) ** 2 + (y - cy) ** 2 <= r * r
        self.fill(inside, colour)

    def circle(self, cx, cy, r, colour, ring=0):
        def inside(x, y):
            d = math.hypot(x - cx, y - cy)
            return d <= r and (ring == 0 or d >= r - ring)
        self.fill(inside, colour)

    def polygon(self, points, colour):
        def inside(x, y):
            hit = False
            j = len(points) - 1
            for i in range(len(points)):
                xi, yi = points[i]
                xj, yj = points[j]
                if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
                    hit = not hit
                j = i
            return hit
        self.fill(inside, colour)

    def line(self, x0, y0, x1, y1, width, colour):
        def inside(x, y):
            dx, dy = x1 - x0, y1 - y0
            t = max(0.0, min(1.0, ((x - x0) * dx + (y - y0) * dy) / (dx * dx + dy * dy)))
            return math.hypot(x - (x0 + t * dx), y - (y0 + t * dy)) <= width / 2
        self.fill(inside, colour)

    def png(self):
        raw = b"".join(b"\x00" + b"".join(struct.pack("4B", *p) for p in row) for row in self.px)

        def chunk(kind, data):
            return (struct.pack(">I", len(data)) + kind + data +
                    struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
        header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)
        return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
                chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def palette(name):
    dark = name.endswith("-dark") or name.endswith("-black")
    base = name[:-5] if name.endswith("-dark") else name
    if re.search(r"-on(-|$)", base) or base.endswith("selected") or base == "recording":
        back = (46, 160, 67, 255)
    elif "starting" in base or "connecting" in base or "yellow" in base:
        back = (230, 160, 20, 255)
    elif base.startswith("end") or "red" in base or base == "record" or base == "muted" \
            or base == "moderator-muted" or base == "video-muted" or base == "all-muted":
        back = (200, 40, 40, 255)
    elif dark:
        back = (40, 44, 52, 255)
    else:
        back = (225, 230, 238, 255)
    if base.endswith("-down"):
        back = tuple(int(c * 0.7) for c in back[:3]) + (255,)
    fore = (255, 255, 255, 255) if dark or back[0] < 200 or back[1] < 200 else (30, 40, 60, 255)
    return back, fore


def microphone(c, fore, slash):
    c.rounded(26, 12, 38, 36, 6, fore)
    c.line(20, 30, 20, 34, 3, fore)
    c.line(44, 30, 44, 34, 3, fore)
    c.line(21, 36, 32, 44, 3, fore)
    c.line(43, 36, 32, 44, 3, fore)
    c.line(32, 44, 32, 52, 3, fore)
    c.line(24, 52, 40, 52, 3, fore)
    if slash:
        c.line(14, 50, 50, 12, 4, fore)


def camera(c, fore, slash):
    c.rounded(12, 22, 42, 44, 4, fore)
    c.polygon([(42, 33), (54, 24), (54, 42)], fore)
    if slash:
        c.line(12, 50, 52, 14, 4, fore)


def screen(c, fore, back, arrow):
    c.rounded(10, 14, 54, 44, 3, fore)
    c.rounded(13, 17, 51, 41, 1, back)
    c.line(32, 44, 32, 52, 3, fore)
    c.line(22, 52, 42, 52, 3, fore)
    if arrow:
        c.line(32, 36, 32, 22, 3, fore)
        c.polygon([(26, 26), (32, 19), (38, 26)], fore)


def arrow(c, fore, incoming):
    if incoming:
        c.line(46, 18, 20, 44, 4, fore)
        c.polygon([(16, 48), (16, 32), (32, 48)], fore)
    else:
        c.line(18, 46, 44, 20, 4, fore)
        c.polygon([(48, 16), (48, 32), (32, 16)], fore)


def star(c, fore, back, filled):
    points = []
    for i in range(10):
        r = 20 if i % 2 == 0 else 8
        a = -math.pi / 2 + i * math.pi / 5
        points.append((32 + r * math.cos(a), 33 + r * math.sin(a)))
    c.polygon(points, fore)
    if not filled:
        inner = [(32 + (x - 32) * 0.6, 33 + (y - 33) * 0.6) for x, y in points]
        c.polygon(inner, back)


def keypad(c, fore):
    for row in range(4):
        for col in range(3):
            c.circle(20 + col * 12, 14 + row * 12, 4, fore)


def people(c, fore):
    c.circle(24, 24, 7, fore)
    c.circle(40, 24, 7, fore)
    c.rounded(12, 34, 36, 50, 8, fore)
    c.rounded(28, 34, 52, 50, 8, fore)


def logo(c, fore, onprem):
    # A "Z" of three strokes, and a base bar for the on-premises edition.
    c.line(18, 18, 46, 18, 6, fore)
    c.line(46, 18, 18, 46, 6, fore)
    c.line(18, 46, 46, 46, 6, fore)
    if onprem:
        c.rounded(14, 52, 50, 56, 2, fore)


def draw(name):
    c = Canvas()
    back, fore = palette(name)
    c.rounded(2, 2, 62, 62, 12, back)
    base = name[:-5] if name.endswith("-dark") else name
    if base.endswith("-down"):
        base = base[:-5]
    muted = ("muted" in base and "unmuted" not in base) or base.endswith("-black")
    if base.startswith("zun-logo"):
        logo(c, fore, base.endswith("onprem"))
    elif base.startswith("call-"):
        arrow(c, fore, "incoming" in base)
        if base.endswith("video"):
            c.rounded(40, 42, 54, 52, 2, fore)
        elif base.endswith("room"):
            c.circle(47, 47, 6, fore)
    elif base.startswith("star") or base.startswith("favorites"):
        star(c, fore, back, base in ("star-on", "favorites-add"))
    elif base in ("dial", "dpad", "zpad", "tones"):
        keypad(c, fore)
    elif base.startswith("icon_participants") or base.startswith("all-"):
        people(c, fore)
        if base == "all-muted":
            c.line(10, 54, 54, 10, 4, fore)
    elif "video" in base or "camera" in base or base == "fecc":
        camera(c, fore, muted and "unmuted" not in base)
        if base.startswith("add-"):
            c.line(50, 48, 58, 48, 3, fore)
            c.line(54, 44, 54, 52, 3, fore)
    elif base in ("voice", "unmuted", "muted", "moderator-muted", "moderator-unmuted",
                  "add-voice", "add-voice-connecting", "voice-black"):
        microphone(c, fore, muted)
    elif base.startswith("present") or base.startswith("screen") or base.startswith("window") \
            or base.startswith("shared") or base.startswith("slide"):
        screen(c, fore, back, "tx" in base or base in ("present", "present-on", "present-to", "present-to-on",
                                                 "present-to-starting", "window-outof"))
    elif base.startswith("end"):
        c.rounded(14, 28, 50, 38, 5, fore)
    elif base.startswith("record"):
        c.circle(32, 32, 14, fore)
    elif base.startswith("x-"):
        c.line(20, 20, 44, 44, 6, fore)
        c.line(44, 20, 20, 44, 6, fore)
    elif base.startswith("meeting-") or base.startswith("meetings"):
        count = int(base.split("-")[1]) if base.split("-")[1].isdigit() else 3
        c.circle(32, 32, 20, fore, ring=3)
        for i in range(count):
            a = -math.pi / 2 + i * 2 * math.pi / max(count, 1)
            c.circle(32 + 11 * math.cos(a), 32 + 11 * math.sin(a), 3, fore)
    else:
        # info, layouts, refresh, room: a ring with a centre mark.
        c.circle(32, 32, 20, fore, ring=4)
        c.rounded(29, 22, 35, 42, 2, fore)
    return c.png()


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    for name in all_names():
        with open(os.path.join(folder, name + ".png"), "wb") as out:
            out.write(draw(name))
    with open(os.path.join(folder, "index.txt"), "w") as index:
        index.write("\n".join(all_names()) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
