"""The known screen picture of the main-road tests: a 1920 x 1080 light desktop with an English
and a Chinese block of text at known places, rendered with ImageMagick's convert from the
DejaVu Sans and Noto Sans CJK fonts (both installed by scripts/setup.sh).

    python3 screen_picture.py OUT.png     renders the picture (a developer's look at it)

Each line's box is its ink's place on the screen in pixels: the tests drag around the boxes
of the lines they want read, so the ground truth of a selection is the lines inside it.
"""

import os
import subprocess
import sys

WIDTH, HEIGHT = 1920, 1080
BACKGROUND = "#ffffff"
INK = "#202124"
SANS = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
CJK = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc"


class Line:
    def __init__(self, text, x, y, size, font):
        self.text, self.x, self.y, self.size, self.font = text, x, y, size, font

    # A generous box around the glyphs: ascenders from the top, descenders below the size.
    @property
    def top(self):
        return self.y

    @property
    def bottom(self):
        return self.y + int(self.size * 1.25)


def _block(lines, x, y, size, font, step):
    return [Line(text, x, y + i * step, size, font) for i, text in enumerate(lines)]


ENGLISH = _block([
    "The quick brown fox jumps over the lazy dog.",
    "Velmora reads text from any part of the screen,",
    "keeps a history of what it found, and can watch",
], 120, 140, 26, SANS, 46)

CHINESE = _block([
    "今天天气很好，我们去公园散步。",
    "屏幕文字识别软件",
    "设置已保存",
], 120, 420, 26, CJK, 50)

LINES = ENGLISH + CHINESE
# Everything right of this column and below this row is empty background.
TEXT_RIGHT = 900
TEXT_BOTTOM = CHINESE[-1].bottom + 10


def selection_around(lines, margin=10, right=TEXT_RIGHT - 100):
    """The rectangle (x, y, width, height) around the given consecutive lines, clear of the others."""
    left = min(l.x for l in lines) - margin
    top = lines[0].top - margin
    bottom = lines[-1].bottom + margin
    return left, top, right - left, bottom - top


def render(path, lines=LINES, size=(WIDTH, HEIGHT)):
    """The picture of `lines` on a light desktop of `size`, as a PNG file at `path`."""
    argv = ["convert", "-size", f"{size[0]}x{size[1]}", f"xc:{BACKGROUND}", "-fill", INK, "-gravity", "NorthWest"]
    for line in lines:
        text = line.text.replace("\\", "\\\\").replace("'", "\\'")
        argv += ["-font", line.font, "-pointsize", str(line.size), "-density", "72",
                 "-draw", f"text {line.x},{line.y} '{text}'"]
    argv += ["-depth", "8", "PNG24:" + path]
    subprocess.run(argv, check=True, capture_output=True, timeout=60)
    return path


if __name__ == "__main__":
    render(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.getcwd(), "screen.png"))
