#!/usr/bin/env python3
"""Writes core/base/detail/UniFontBitmaps.h, the glyph tables of the built-in
bitmap fonts, from X11 bitmap fonts of Debian's xfonts-base package:

  ddt_5x7   codes 0..127, 8x8 cells   <- 5x7.pcf.gz    (misc-fixed, public domain)
  ddt_8x8   codes 0..143, 8x8 cells   <- clR8x8.pcf.gz (Schumacher, permissive)
  ddt_8x16  codes 0..127, 8x16 cells  <- 8x16.pcf.gz   (Sony, permissive)

Usage: gen-font-tables.py [FONT_DIR] [OUTPUT]
FONT_DIR defaults to /usr/share/fonts/X11/misc (apt-get install xfonts-base, or
extract the package with dpkg-deb -x); OUTPUT to the header in the tree.

Each glyph row is stored packed, one byte per row of the 8-pixel-wide cell
(bit 7 is the leftmost pixel); the font code expands the rows to one byte per
pixel at compile time. A code without a glyph in the source font is blank.
"""
import gzip
import os
import struct
import sys

PCF_ACCELERATORS = 1 << 1
PCF_METRICS = 1 << 2
PCF_BITMAPS = 1 << 3
PCF_BDF_ENCODINGS = 1 << 5
PCF_BDF_ACCELERATORS = 1 << 8

PCF_COMPRESSED_METRICS = 0x100
PCF_BYTE_MSB = 1 << 2
PCF_BIT_MSB = 1 << 3

FONTS = [
    # (name, source file, first code, last code, cell height, licence lines)
    ("5x7", "5x7.pcf.gz", 0, 127, 8,
     ["misc-fixed 5x7 (font-misc-misc): \"Public domain font.  Share and enjoy.\""]),
    ("8x8", "clR8x8.pcf.gz", 0, 143, 8,
     ["Schumacher clR8x8 (font-schumacher-misc):",
      "Copyright 1989 Dale Schumacher, dal@syntel.mn.org",
      "               399 Beacon Ave.",
      "               St. Paul, MN  55104-3527",
      "Permission to use, copy, modify, and distribute this software and its",
      "documentation for any purpose and without fee is hereby granted, provided",
      "that the above copyright notice appear in all copies and that both that",
      "copyright notice and this permission notice appear in supporting",
      "documentation, and that the name of Dale Schumacher not be used in",
      "advertising or publicity pertaining to distribution of the software without",
      "specific, written prior permission.  Dale Schumacher makes no",
      "representations about the suitability of this software for any purpose.  It",
      "is provided \"as is\" without express or implied warranty."]),
    ("8x16", "8x16.pcf.gz", 0, 127, 16,
     ["Sony 8x16 (font-sony-misc):",
      "Copyright 1989 by Sony Corp.",
      "Permission to use, copy, modify, and distribute this software and its",
      "documentation for any purpose and without fee is hereby granted, provided",
      "that the above copyright notices appear in all copies and that both those",
      "copyright notices and this permission notice appear in supporting",
      "documentation, and that the name of Sony Corp.  not be used in advertising",
      "or publicity pertaining to distribution of the software without specific,",
      "written prior permission.  Sony Corp. makes no representations about the",
      "suitability of this software for any purpose.  It is provided \"as is\"",
      "without express or implied warranty.",
      "SONY DISCLAIMS ALL WARRANTIES WITH REGARD TO THIS SOFTWARE, INCLUDING ALL",
      "IMPLIED WARRANTIES OF MERCHANTABILITY AND FITNESS, IN NO EVENT SHALL SONY BE",
      "LIABLE FOR ANY SPECIAL, INDIRECT OR CONSEQUENTIAL DAMAGES OR ANY DAMAGES",
      "WHATSOEVER RESULTING FROM LOSS OF USE, DATA OR PROFITS, WHETHER IN AN ACTION",
      "OF CONTRACT, NEGLIGENCE OR OTHER TORTIOUS ACTION, ARISING OUT OF OR IN",
      "CONNECTION WITH THE USE OR PERFORMANCE OF THIS SOFTWARE."]),
]

CELL_WIDTH = 8


class Table:
    def __init__(self, data, offset):
        self.data = data
        self.format = struct.unpack_from("<I", data, offset)[0]
        self.pos = offset + 4
        self.endian = ">" if self.format & PCF_BYTE_MSB else "<"

    def read(self, code):
        value = struct.unpack_from(self.endian + code, self.data, self.pos)
        self.pos += struct.calcsize(code)
        return value[0]


class PcfFont:
    def __init__(self, path):
        with gzip.open(path, "rb") as handle:
            data = handle.read()
        if data[:4] != b"\x01fcp":
            raise ValueError(f"{path}: not a PCF font")
        count = struct.unpack_from("<I", data, 4)[0]
        tables = {}
        for i in range(count):
            kind, _fmt, _size, offset = struct.unpack_from("<IIII", data, 8 + 16 * i)
            tables[kind] = offset
        self.data = data
        self.ascent, self.descent = self._accelerators(
            tables.get(PCF_BDF_ACCELERATORS, tables.get(PCF_ACCELERATORS)))
        self.metrics = self._metrics(tables[PCF_METRICS])
        self.bitmaps = self._bitmaps(tables[PCF_BITMAPS])
        self.encoding = self._encodings(tables[PCF_BDF_ENCODINGS])

    def _accelerators(self, offset):
        t = Table(self.data, offset)
        t.pos += 8  # eight one-byte flags
        return t.read("i"), t.read("i")

    def _metrics(self, offset):
        t = Table(self.data, offset)
        metrics = []
        if t.format & PCF_COMPRESSED_METRICS:
            for _ in range(t.read("h")):
                values = [t.read("B") - 0x80 for _ in range(5)]
                metrics.append(values)
        else:
            for _ in range(t.read("i")):
                values = [t.read("h") for _ in range(5)]
                t.read("H")  # attributes
                metrics.append(values)
        return metrics  # left bearing, right bearing, width, ascent, descent

    def _bitmaps(self, offset):
        t = Table(self.data, offset)
        if (t.format >> 4) & 3:
            raise ValueError("scan units above one byte are not handled")
        pad = 1 << (t.format & 3)
        msb_first = bool(t.format & PCF_BIT_MSB)
        count = t.read("i")
        offsets = [t.read("i") for _ in range(count)]
        t.pos += 16  # the bitmap sizes for the four paddings
        base = t.pos
        glyphs = []
        for index in range(count):
            left, right, _width, ascent, descent = self.metrics[index]
            columns = right - left
            row_bytes = (columns + 8 * pad - 1) // (8 * pad) * pad
            rows = []
            for y in range(ascent + descent):
                start = base + offsets[index] + y * row_bytes
                row = self.data[start:start + row_bytes]
                pixels = []
                for x in range(columns):
                    byte = row[x // 8]
                    bit = 7 - x % 8 if msb_first else x % 8
                    pixels.append((byte >> bit) & 1)
                rows.append(pixels)
            glyphs.append(rows)
        return glyphs

    def _encodings(self, offset):
        t = Table(self.data, offset)
        min2, max2, min1, max1, _default = (t.read("h") for _ in range(5))
        mapping = {}
        for byte1 in range(min1, max1 + 1):
            for byte2 in range(min2, max2 + 1):
                index = t.read("H")
                if index != 0xFFFF:
                    mapping[(byte1 << 8) | byte2] = index
        return mapping

    def cell(self, code, height):
        """The glyph of code as height packed rows of the 8-pixel cell."""
        rows = [0] * height
        index = self.encoding.get(code)
        if index is None:
            return rows
        left, _right, _width, ascent, _descent = self.metrics[index]
        top = self.ascent - ascent
        for y, pixels in enumerate(self.bitmaps[index]):
            row = top + y
            if not 0 <= row < height:
                continue
            for x, pixel in enumerate(pixels):
                column = left + x
                if pixel and 0 <= column < CELL_WIDTH:
                    rows[row] |= 0x80 >> column
        return rows


def describe(code):
    if 32 <= code < 127 and chr(code) not in "\\'":
        return f"'{chr(code)}'"
    return f"{code}"


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    font_dir = sys.argv[1] if len(sys.argv) > 1 else "/usr/share/fonts/X11/misc"
    output = sys.argv[2] if len(sys.argv) > 2 else os.path.join(
        here, "..", "core", "base", "detail", "UniFontBitmaps.h")
    out = [
        "#pragma once",
        "",
        "// Generated by scripts/gen-font-tables.py from the X11 bitmap fonts of",
        "// Debian's xfonts-base package; do not edit by hand.",
        "//",
        "// Each glyph is its cell's rows, top first, one byte per row: bit 7 is the",
        "// leftmost pixel. Codes without a glyph in the source font are blank.",
        "//",
        "// Sources and their licences:",
    ]
    for *_rest, licence in FONTS:
        out.append("//")
        out.extend(("//   " + line).rstrip() for line in licence)
    out += ["", "namespace uni_font_data {", ""]
    for name, source, first, last, height, _licence in FONTS:
        font = PcfFont(os.path.join(font_dir, source))
        count = last - first + 1
        out.append(f"// {source}: codes {first} to {last}, {CELL_WIDTH}x{height} cells.")
        out.append(f"inline constexpr unsigned char kRows{name}[{count * height}] = {{")
        for code in range(first, last + 1):
            rows = font.cell(code, height)
            # Eight rows to a line, the code named on the glyph's first line.
            for start in range(0, height, 8):
                text = ", ".join(f"0x{row:02x}" for row in rows[start:start + 8])
                note = f"  // {describe(code)}" if start == 0 else ""
                out.append(f"    {text},{note}")
        out.append("};")
        out.append("")
    out.append("}  // namespace uni_font_data")
    with open(output, "w", encoding="ascii") as handle:
        handle.write("\n".join(out) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
