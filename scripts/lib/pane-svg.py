#!/usr/bin/env python3
"""Draws a terminal pane, as `tmux capture-pane -e -p` prints it, as an SVG image.

    pane-svg.py COLUMNS ROWS < PANE > IMAGE

The pane's text with its SGR escape codes (colours, bold, reset) comes on standard
input. Block elements (U+2580 to U+259F, the meter's bars and caps) are drawn as
rectangles that fill their cells, so that bars stay solid whatever font the viewer
has; every other character is text in a monospace font.
"""
import html
import re
import sys

CELL_W, CELL_H, PAD = 9, 18, 12
BACKGROUND, FOREGROUND = "#1d1f21", "#c5c8c6"
# The eight colours of SGR 30-37 (40-47 for backgrounds), then the bright ones of
# 90-97 (100-107).
PALETTE = ["#1d1f21", "#cc6666", "#b5bd68", "#f0c674", "#81a2be", "#b294bb", "#8abeb7", "#c5c8c6",
           "#666666", "#d54e53", "#b9ca4a", "#e7c547", "#7aa6da", "#c397d8", "#70c0b1", "#eaeaea"]
SGR = re.compile(r"\x1b\[([0-9;]*)m")
OTHER_ESCAPE = re.compile(r"\x1b\[[0-9;?]*[A-Za-ln-z]")


def block(char):
    """The part of its cell a block element fills, as (x, y, width, height) in
    fractions of the cell, or None for a character drawn as text."""
    code = ord(char)
    if code == 0x2580:
        return (0, 0, 1, 0.5)
    if 0x2581 <= code <= 0x2588:  # lower eighths to the full block
        eighths = code - 0x2580
        return (0, 1 - eighths / 8, 1, eighths / 8)
    if 0x2589 <= code <= 0x258F:  # left seven eighths to one eighth
        eighths = 0x2590 - code
        return (0, 0, eighths / 8, 1)
    if code == 0x2590:
        return (0.5, 0, 0.5, 1)
    if code == 0x2594:
        return (0, 0, 1, 1 / 8)
    if code == 0x2595:
        return (7 / 8, 0, 1 / 8, 1)
    return None


class Style:
    def __init__(self):
        self.reset()

    def reset(self):
        self.fg, self.bg, self.bold = None, None, False

    def apply(self, params):
        codes = [int(p) if p else 0 for p in params.split(";")] if params else [0]
        for code in codes:
            if code == 0:
                self.reset()
            elif code == 1:
                self.bold = True
            elif code == 22:
                self.bold = False
            elif 30 <= code <= 37:
                self.fg = PALETTE[code - 30]
            elif 90 <= code <= 97:
                self.fg = PALETTE[code - 90 + 8]
            elif code == 39:
                self.fg = None
            elif 40 <= code <= 47:
                self.bg = PALETTE[code - 40]
            elif 100 <= code <= 107:
                self.bg = PALETTE[code - 100 + 8]
            elif code == 49:
                self.bg = None

    def key(self):
        return (self.fg or FOREGROUND, self.bg, self.bold)


def cells(lines, columns, rows):
    """The pane as rows of (character, (fg, bg, bold)) cells. A style carries over
    from one line to the next, as on the terminal."""
    style = Style()
    grid = []
    for line in lines[:rows]:
        row = []
        position = 0
        line = OTHER_ESCAPE.sub("", line)
        for match in SGR.finditer(line + "\x1b[m"):
            row.extend((char, style.key()) for char in line[position:match.start()] if len(row) < columns)
            position = match.end()
            if match.start() < len(line):
                style.apply(match.group(1))
        grid.append(row[:columns])
    return grid


def svg(grid, columns, rows):
    width, height = columns * CELL_W + 2 * PAD, rows * CELL_H + 2 * PAD
    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
           f'viewBox="0 0 {width} {height}">',
           f'<rect width="{width}" height="{height}" rx="6" fill="{BACKGROUND}"/>',
           f'<g font-family="DejaVu Sans Mono, Menlo, Consolas, monospace" font-size="{CELL_H * 0.8:.1f}px">']
    for y, row in enumerate(grid):
        top = PAD + y * CELL_H
        x = 0
        while x < len(row):
            char, (fg, bg, bold) = row[x]
            # A run of cells alike: the same character (or all text) in the same style.
            end = x + 1
            shape = block(char)
            while end < len(row) and row[end][1] == row[x][1] and (
                    row[end][0] == char if shape else block(row[end][0]) is None):
                end += 1
            left = PAD + x * CELL_W
            if bg:
                out.append(f'<rect x="{left}" y="{top}" width="{(end - x) * CELL_W}" height="{CELL_H}" fill="{bg}"/>')
            if shape:
                bx, by, bw, bh = shape
                out.append(f'<rect x="{left + bx * CELL_W:g}" y="{top + by * CELL_H:g}" '
                           f'width="{(end - x) * CELL_W - (1 - bw) * CELL_W:g}" height="{bh * CELL_H:g}" fill="{fg}"/>')
            else:
                text = "".join(c for c, _ in row[x:end])
                if text.strip():
                    weight = ' font-weight="bold"' if bold else ""
                    out.append(f'<text x="{left}" y="{top + CELL_H * 0.78:g}" fill="{fg}"{weight} '
                               f'xml:space="preserve" textLength="{len(text) * CELL_W}">{html.escape(text)}</text>')
            x = end
    out.append("</g>")
    out.append("</svg>")
    return "\n".join(out) + "\n"


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: pane-svg.py COLUMNS ROWS < PANE > IMAGE")
    columns, rows = int(sys.argv[1]), int(sys.argv[2])
    lines = sys.stdin.read().split("\n")
    sys.stdout.write(svg(cells(lines, columns, rows), columns, rows))


if __name__ == "__main__":
    main()
