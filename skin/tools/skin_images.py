"""Generates the images of the standard skin and copies the authored sources beside them.

    skin_images.py SOURCE_DIR TREE_DIR CONTACT_SHEET ICON_DIR

SOURCE_DIR/package holds the files that go into the package as they are (theme.xml, skin
documents); they are copied to TREE_DIR first. Then every image of the table below is
drawn into TREE_DIR at scale 1.0 and at the scale variants "_1.5", "_2.0", "_2.5" and
"_3.0", each exactly trunc(design size x scale) pixels. Multi-frame images are grids of
equal frames, at most four per row; frame sizes are even so that every variant divides
into whole frames. ICON_DIR gets the program's window and tray icons (not part of the
package) at several sizes. CONTACT_SHEET gets every image at 1.0 with its key, and the
icons, for people to look at.
"""
import math
import os
import shutil
import sys

import cairo

import skin_draw as d
from skin_draw import glyph

SCALES = [(1.0, ""), (1.5, "_1.5"), (2.0, "_2.0"), (2.5, "_2.5"), (3.0, "_3.0")]
FRAMES_PER_ROW = 4

NORMAL, HOT, PUSHED, DISABLED = range(4)


class Image:
    """One image key: frame size in design pixels, frame count and a painter that draws
    frame i into the box (0, 0, fw, fh)."""

    def __init__(self, key, fw, fh, frames, paint):
        if frames > 1 and (fw % 2 or fh % 2):
            raise ValueError("%s: frame sizes of strips must be even" % key)
        self.key, self.fw, self.fh, self.frames, self.paint = key, fw, fh, frames, paint

    @property
    def cols(self):
        return min(self.frames, FRAMES_PER_ROW)

    @property
    def rows(self):
        return (self.frames + FRAMES_PER_ROW - 1) // FRAMES_PER_ROW

    def size(self, scale):
        return int(self.cols * self.fw * scale), int(self.rows * self.fh * scale)

    def render(self, scale):
        w, h = self.size(scale)
        surface = cairo.ImageSurface(cairo.FORMAT_ARGB32, w, h)
        ctx = cairo.Context(surface)
        ctx.scale(scale, scale)
        for i in range(self.frames):
            ctx.save()
            ctx.translate((i % FRAMES_PER_ROW) * self.fw, (i // FRAMES_PER_ROW) * self.fh)
            ctx.rectangle(0, 0, self.fw, self.fh)
            ctx.clip()
            self.paint(ctx, i, self.fw, self.fh)
            ctx.restore()
        surface.flush()
        return surface


# ---- Painters ----

def primary_button(ctx, i, w, h):
    fill = [d.ACCENT, d.ACCENT_HOT, d.ACCENT_PUSHED, d.ACCENT_DISABLED][i]
    d.fill_rounded(ctx, 0, 0, w, h, 4, fill)
    if i == PUSHED:  # a pressed button sinks: darker top edge
        ctx.rectangle(4, 0, w - 8, 1)
        d.set_colour(ctx, "#000000", 0.12)
        ctx.fill()


def light_button(ctx, i, w, h):
    fill, border = [(d.SURFACE, d.BORDER_STRONG), (d.ACCENT_TINT, d.ACCENT), (d.ACCENT_TINT_STRONG, d.ACCENT_PUSHED),
                    (d.DISABLED_FILL, d.BORDER)][i]
    d.fill_rounded(ctx, 0, 0, w, h, 4, fill)
    d.stroke_rounded(ctx, 0, 0, w, h, 4, border)


def icon_button(name, size=None, danger_hot=False):
    """Glyph buttons: a bare glyph, a grey pad when hot, a deeper pad and the accent colour
    when pushed, a faded glyph when disabled; close buttons turn red."""
    def paint(ctx, i, w, h):
        s = size or min(w, h)
        x, y = (w - s) / 2.0, (h - s) / 2.0
        colour = [d.TEXT_MUTED, d.TEXT, d.ACCENT_PUSHED, d.TEXT_DISABLED][i]
        if i in (HOT, PUSHED):
            if danger_hot:
                d.fill_rounded(ctx, 0, 0, w, h, 4, d.DANGER if i == HOT else "#c62f2f")
                colour = "#ffffff"
            else:
                d.fill_rounded(ctx, 0, 0, w, h, 4, "#eceef1" if i == HOT else "#dbe6fb")
        glyph(ctx, name, x, y, s, colour)
    return paint


def accent_icon_strip(name):
    """A small icon whose colour follows the state (icons beside button text)."""
    def paint(ctx, i, w, h):
        colour = [d.ACCENT, d.ACCENT_HOT, d.ACCENT_PUSHED, d.TEXT_DISABLED][i]
        glyph(ctx, name, 0, 0, min(w, h), colour)
    return paint


def check_box(kind):
    """kind: "box" (8 frames), "radio" (8), "tree" (12), "menu" (8)."""
    def paint(ctx, i, w, h):
        state, mark = i % 4, i // 4  # mark: 0 unchecked, 1 checked, 2 partly checked
        s = min(w, h) - 2.0
        x, y = (w - s) / 2.0, (h - s) / 2.0
        round_shape = kind in ("radio", "menu")
        r = s / 2.0 if round_shape else 3.0
        if mark == 0:
            fill, border = [(d.SURFACE, d.BORDER_STRONG), (d.SURFACE, d.ACCENT), (d.ACCENT_TINT, d.ACCENT),
                            (d.DISABLED_FILL, d.BORDER)][state]
            d.fill_rounded(ctx, x, y, s, s, r, fill)
            d.stroke_rounded(ctx, x, y, s, s, r, border)
            return
        fill = [d.ACCENT, d.ACCENT_HOT, d.ACCENT_PUSHED, d.ACCENT_DISABLED][state]
        d.fill_rounded(ctx, x, y, s, s, r, fill)
        if kind == "radio":
            d.set_colour(ctx, "#ffffff")
            ctx.arc(x + s / 2.0, y + s / 2.0, s * 0.2, 0, 2 * math.pi)
            ctx.fill()
        elif mark == 2:
            d.pen(ctx, "#ffffff", 1.8)
            ctx.move_to(x + s * 0.28, y + s / 2.0)
            ctx.line_to(x + s * 0.72, y + s / 2.0)
            ctx.stroke()
        else:
            glyph(ctx, "check", x, y, s, "#ffffff")
    return paint


def scroll_grid(thumb_width, colours):
    """Four state columns by six rows: up arrow, down arrow, channel, caps, gripper, body."""
    def paint(ctx, i, w, h):
        state, row = i % 4, i // 4
        arrow = [d.TEXT_MUTED, d.TEXT_SECONDARY, d.TEXT, d.TEXT_DISABLED][state]
        x = (w - thumb_width) / 2.0
        if row == 0:
            d.g_chevron(ctx, 0, 0, w, arrow, "up", weight=0.9)
        elif row == 1:
            d.g_chevron(ctx, 0, 0, w, arrow, "down", weight=0.9)
        elif row == 2:
            ctx.rectangle(x, 0, thumb_width, h)
            d.set_colour(ctx, "#f0f1f3" if state != HOT else "#e8eaed")
            ctx.fill()
        elif row == 3:  # the top half is the upper end of the thumb, the bottom half the lower end
            d.fill_rounded(ctx, x, 0, thumb_width, h, thumb_width / 2.0, colours[state])
        elif row == 4:
            ctx.rectangle(x, 0, thumb_width, h)
            d.set_colour(ctx, colours[state])
            ctx.fill()
            d.pen(ctx, "#ffffff", 1.0, 0.55)
            for k in (-2, 0, 2):
                ctx.move_to(x + 1.5, h / 2.0 + k)
                ctx.line_to(x + thumb_width - 1.5, h / 2.0 + k)
            ctx.stroke()
        else:
            ctx.rectangle(x, 0, thumb_width, h)
            d.set_colour(ctx, colours[state])
            ctx.fill()
    return paint


def progress(track="#e6e8eb", fill=d.ACCENT):
    def paint(ctx, i, w, h):
        d.fill_rounded(ctx, 0, 0, w, h, h / 2.0, track if i == 0 else fill)
    return paint


def edit_box(ctx, i, w, h):
    """Edit fields: normal (also shown when disabled), hot, editing."""
    border = [d.BORDER_STRONG, "#a9aeb8", d.ACCENT][i]
    d.fill_rounded(ctx, 0, 0, w, h, 4, d.SURFACE)
    d.stroke_rounded(ctx, 0, 0, w, h, 4, border)
    if i == 2:  # a soft focus ring inside the border
        d.stroke_rounded(ctx, 1, 1, w - 2, h - 2, 3, d.ACCENT, 1.0, 0.25)


def field(ctx, i, w, h):
    d.fill_rounded(ctx, 0, 0, w, h, 4, d.SURFACE)
    d.stroke_rounded(ctx, 0, 0, w, h, 4, d.BORDER_STRONG)


def row_states(ctx, i, w, h):
    """Item highlights: normal (clear), hot, pushed (the selected item), then the selected
    item of a focused list or tree, then the four checked states. Plain fills: items draw
    them as nine-grids."""
    fills = [None, "#f2f3f5", d.ACCENT_TINT, d.ACCENT_TINT_STRONG, d.ACCENT_TINT, "#e1edfe", d.ACCENT_TINT_STRONG,
             "#f2f6fd"]
    if fills[i]:
        ctx.rectangle(0, 0, w, h)
        d.set_colour(ctx, fills[i])
        ctx.fill()


def menu_item(ctx, i, w, h):
    if i == 1:
        d.fill_rounded(ctx, 4, 1, w - 8, h - 2, 4, d.ACCENT_TINT)


def chevron_strip(direction, size):
    def paint(ctx, i, w, h):
        colour = [d.TEXT_MUTED, d.ACCENT, d.ACCENT_PUSHED, d.TEXT_DISABLED][i]
        d.g_chevron(ctx, (w - size) / 2.0, (h - size) / 2.0, size, colour, direction)
    return paint


def panel(shadow, radius=8, header=0, header_colour=None, border="#e3e5e8", fill=d.SURFACE):
    """A white panel inside shadow margins (left, top, right, bottom)."""
    sl, st, sr, sb = shadow

    def paint(ctx, i, w, h):
        pw, ph = w - sl - sr, h - st - sb
        if sl or st or sr or sb:
            d.soft_shadow(ctx, sl, st, pw, ph, radius, min(sl, sr, sb), 0.16)
        d.fill_rounded(ctx, sl, st, pw, ph, radius, fill)
        if header:
            ctx.save()
            d.rounded_rect(ctx, sl, st, pw, ph, radius)
            ctx.clip()
            ctx.rectangle(sl, st, pw, header)
            d.set_colour(ctx, header_colour)
            ctx.fill()
            ctx.restore()
        if border:
            d.stroke_rounded(ctx, sl, st, pw, ph, radius, border)
    return paint


# How far the shadow window reaches past its dialog on every side (its default margins).
SHADOW_MARGIN = 5


def window_shadow(strength, corner=0):
    """The shadow window's picture: a ring SHADOW_MARGIN pixels wide, darkest at the inner
    edge, clear outside and inside; drawn as a nine-grid with SHADOW_MARGIN insets."""
    def paint(ctx, i, w, h):
        m = SHADOW_MARGIN
        for k in range(m, 0, -1):
            a = strength * ((m - k + 1) / float(m)) ** 2 / 1.6
            d.rounded_rect(ctx, m - k, m - k + 1, w - 2 * (m - k), h - 2 * (m - k) - 1, corner + k)
            ctx.set_source_rgba(0.05, 0.08, 0.15, a)
            ctx.fill()
        ctx.set_operator(cairo.OPERATOR_CLEAR)
        d.rounded_rect(ctx, m, m, w - 2 * m, h - 2 * m, corner)
        ctx.fill()
        ctx.set_operator(cairo.OPERATOR_OVER)
    return paint


def dialog_frame(ctx, i, w, h):
    ctx.rectangle(0, 0, w, h)
    d.set_colour(ctx, d.SURFACE)
    ctx.fill()
    ctx.rectangle(0.5, 0.5, w - 1, h - 1)
    d.set_colour(ctx, "#d9dce0")
    ctx.set_line_width(1)
    ctx.stroke()


def login_frame(ctx, i, w, h):
    """The login window: a plain frame with the accent along its top edge."""
    dialog_frame(ctx, i, w, h)
    ctx.rectangle(1, 1, w - 2, 3)
    d.set_colour(ctx, d.ACCENT)
    ctx.fill()


def settings_frame(ctx, i, w, h):
    dialog_frame(ctx, i, w, h)
    ctx.rectangle(1, 48, 120, h - 49)
    d.set_colour(ctx, d.SIDEBAR)
    ctx.fill()
    ctx.rectangle(121, 48, 1, h - 49)
    ctx.rectangle(1, 47, w - 2, 1)
    d.set_colour(ctx, "#eceef0")
    ctx.fill()


def tab_states(side):
    """Tabs: normal (clear), hot, pushed (the selected tab, with an accent bar), disabled
    (a faint wash). side: where the bar goes, "left" or "bottom"."""
    def paint(ctx, i, w, h):
        if i == HOT:
            ctx.rectangle(0, 0, w, h)
            d.set_colour(ctx, "#e9ebee")
            ctx.fill()
        elif i == PUSHED:
            ctx.rectangle(0, 0, w, h)
            d.set_colour(ctx, "#e3eefe" if side == "left" else d.SURFACE)
            ctx.fill()
            if side == "left":
                ctx.rectangle(0, 8, 3, h - 16)
            else:
                ctx.rectangle(w * 0.25, h - 3, w * 0.5, 3)
            d.set_colour(ctx, d.ACCENT)
            ctx.fill()
        elif i == DISABLED:
            ctx.rectangle(0, 0, w, h)
            d.set_colour(ctx, "#000000", 0.06)
            ctx.fill()
        if side == "bottom":
            ctx.rectangle(0, h - 1, w, 1)
            d.set_colour(ctx, "#e6e8eb")
            ctx.fill()
    return paint


def page_tabs(ctx, i, w, h):
    """Three frames: normal, hot, selected."""
    tab_states("bottom")(ctx, [NORMAL, HOT, PUSHED][i], w, h)


def status_badge(colour, mark, size=None, ring=None):
    """A filled circle with a white mark: the file and sync states."""
    def paint(ctx, i, w, h):
        s = size or min(w, h)
        x, y = (w - s) / 2.0, (h - s) / 2.0
        d.set_colour(ctx, colour)
        ctx.arc(x + s / 2.0, y + s / 2.0, s / 2.0 - 0.5, 0, 2 * math.pi)
        ctx.fill()
        if mark:
            glyph(ctx, mark, x + s * 0.08, y + s * 0.08, s * 0.84, "#ffffff")
    return paint


def complete_badge(direction):
    def paint(ctx, i, w, h):
        status_badge(d.SUCCESS, "check", 18)(ctx, i, 20, 20)
        d.set_colour(ctx, "#ffffff")
        ctx.arc(w - 6, h - 6, 6, 0, 2 * math.pi)
        ctx.fill()
        d.set_colour(ctx, d.SUCCESS)
        ctx.arc(w - 6, h - 6, 5, 0, 2 * math.pi)
        ctx.fill()
        d.g_arrow(ctx, w - 11, h - 11, 10, "#ffffff", direction, bar=False)
    return paint


def ignored_badge(ctx, i, w, h):
    s = 16
    x, y = (w - s) / 2.0, (h - s) / 2.0
    d.set_colour(ctx, d.NEUTRAL)
    ctx.arc(x + 8, y + 8, 7.5, 0, 2 * math.pi)
    ctx.fill()
    d.pen(ctx, "#ffffff", 1.8)
    ctx.move_to(x + 4.5, y + 8)
    ctx.line_to(x + 11.5, y + 8)
    ctx.stroke()


def line_icon(name, colour=d.TEXT_SECONDARY, size=None):
    def paint(ctx, i, w, h):
        s = size or min(w, h)
        glyph(ctx, name, (w - s) / 2.0, (h - s) / 2.0, s, colour)
    return paint


def logo(ctx, i, w, h):
    s = min(w, h)
    d.fill_rounded(ctx, (w - s) / 2.0, (h - s) / 2.0, s, s, s * 0.24, d.ACCENT)
    d.g_cloud(ctx, (w - s) / 2.0 + s * 0.08, (h - s) / 2.0 + s * 0.06, s * 0.84, "#ffffff")


def avatar(ctx, i, w, h):
    s = min(w, h)
    cx, cy = w / 2.0, h / 2.0
    d.set_colour(ctx, "#dce9fd")
    ctx.arc(cx, cy, s / 2.0, 0, 2 * math.pi)
    ctx.fill()
    ctx.save()
    ctx.arc(cx, cy, s / 2.0, 0, 2 * math.pi)
    ctx.clip()
    d.set_colour(ctx, "#8ab4f8")
    ctx.arc(cx, cy - s * 0.08, s * 0.18, 0, 2 * math.pi)
    ctx.fill()
    ctx.arc(cx, cy + s * 0.48, s * 0.34, 0, 2 * math.pi)
    ctx.fill()
    ctx.restore()


def signal(level):
    def paint(ctx, i, w, h):
        d.g_signal(ctx, 0, 0, min(w, h), d.ACCENT, level)
    return paint


def spinner(ctx, i, w, h):
    s = min(w, h)
    cx, cy, r = w / 2.0, h / 2.0, s * 0.38
    d.pen(ctx, "#e3ecfd", s * 0.1)
    ctx.arc(cx, cy, r, 0, 2 * math.pi)
    ctx.stroke()
    d.pen(ctx, d.ACCENT, s * 0.1)
    ctx.arc(cx, cy, r, -math.pi / 2, math.pi * 0.15)
    ctx.stroke()


def transfer(ctx, i, w, h):
    s = min(w, h)
    d.set_colour(ctx, d.ACCENT)
    ctx.arc(w / 2.0, h / 2.0, s / 2.0 - 0.5, 0, 2 * math.pi)
    ctx.fill()
    glyph(ctx, "refresh", s * 0.1, s * 0.1, s * 0.8, "#ffffff")


def separator(vertical=False, margin=12):
    def paint(ctx, i, w, h):
        if vertical:
            ctx.rectangle(w / 2.0 - 0.5, 0, 1, h)
        else:
            ctx.rectangle(margin, h // 2, w - 2 * margin, 1)
        d.set_colour(ctx, "#e3e5e8")
        ctx.fill()
    return paint


def cloudbar_bg(ctx, i, w, h):
    ctx.rectangle(0, 0, w, h)
    d.set_colour(ctx, "#f7f9fc")
    ctx.fill()
    ctx.rectangle(0, h - 1, w, 1)
    d.set_colour(ctx, "#e3e6ea")
    ctx.fill()


def group_box(ctx, i, w, h):
    fill, border = [(d.SURFACE, d.BORDER), (d.ACCENT_TINT, d.ACCENT), (d.ACCENT_TINT_STRONG, d.ACCENT_PUSHED),
                    (d.DISABLED_FILL, d.BORDER)][i]
    d.fill_rounded(ctx, 0, 0, w, h, 5, fill)
    d.stroke_rounded(ctx, 0, 0, w, h, 5, border)


def chip(ctx, i, w, h):
    d.fill_rounded(ctx, 0, 0, w, h, h / 2.0, "#f0f2f5")
    d.stroke_rounded(ctx, 0, 0, w, h, h / 2.0, "#e1e4e8")


def tooltip_bubble(ctx, i, w, h):
    panel((6, 4, 6, 8), radius=6, border="#e1e4e8")(ctx, i, w, h)


def screenshot_mask(ctx, i, w, h):
    """A frame over attached screenshots: rounded corners and a hairline border."""
    d.set_colour(ctx, "#ffffff")
    ctx.rectangle(0, 0, w, h)
    d.rounded_rect(ctx, 0, 0, w, h, 6)
    ctx.set_fill_rule(cairo.FILL_RULE_EVEN_ODD)
    ctx.fill()
    ctx.set_fill_rule(cairo.FILL_RULE_WINDING)
    d.stroke_rounded(ctx, 0, 0, w, h, 6, "#dfe2e6")


def toast(label):
    def paint(ctx, i, w, h):
        d.fill_rounded(ctx, 0, 0, w, h, 4, "#1f2329", 0.88)
        glyph(ctx, "check", 5, (h - 16) / 2.0, 16, "#5fd68a")
        d.text(ctx, label, 23, h / 2.0 + 4.5, 12, "#ffffff")
    return paint


def shield(colour, mark):
    def paint(ctx, i, w, h):
        s = min(w, h)
        d.g_shield(ctx, 0, 0, s, colour, filled=True)
        glyph(ctx, mark, s * 0.2, s * 0.16, s * 0.6, "#ffffff")
    return paint


def tinted_glyph(name, colour, tint):
    def paint(ctx, i, w, h):
        s = min(w, h)
        d.set_colour(ctx, tint)
        ctx.arc(w / 2.0, h / 2.0, s / 2.0, 0, 2 * math.pi)
        ctx.fill()
        glyph(ctx, name, s * 0.14, s * 0.14, s * 0.72, colour)
    return paint


def slide_track(fill, border, arrows):
    def paint(ctx, i, w, h):
        d.fill_rounded(ctx, 0, 0, w, h, 4, fill)
        d.stroke_rounded(ctx, 0, 0, w, h, 4, border)
        if arrows:
            for k in range(3):
                d.g_chevron(ctx, w / 2.0 - 18 + k * 10, h / 2.0 - 8, 16, d.TEXT_DISABLED, "right")
    return paint


def slide_thumb(kind):
    def paint(ctx, i, w, h):
        if kind == "normal":
            fill, mark, colour = [(d.SURFACE, "chevron_right", d.ACCENT), (d.ACCENT, "chevron_right", "#ffffff"),
                                  (d.ACCENT_PUSHED, "chevron_right", "#ffffff"),
                                  (d.DISABLED_FILL, "chevron_right", d.TEXT_DISABLED)][i]
        elif kind == "error":
            fill, mark, colour = [d.DANGER, "#e04040", "#c93636", "#f3a7a7"][i], "close", "#ffffff"
        else:
            fill, mark, colour = [d.SUCCESS, "#35c063", "#279b4d", "#a6dfb8"][i], "check", "#ffffff"
        d.fill_rounded(ctx, 1, 1, w - 2, h - 2, 4, fill)
        if fill == d.SURFACE or fill == d.DISABLED_FILL:
            d.stroke_rounded(ctx, 1, 1, w - 2, h - 2, 4, d.BORDER_STRONG)
        glyph(ctx, mark, w * 0.2, h * 0.2, min(w, h) * 0.6, colour)
    return paint


def text_band(colour):
    def paint(ctx, i, w, h):
        ctx.rectangle(0, 0, w, h)
        d.set_colour(ctx, colour, 0.9)
        ctx.fill()
    return paint


def illustration_privacy(ctx, i, w, h):
    cx, cy = w / 2.0, h / 2.0
    d.set_colour(ctx, d.ACCENT_TINT)
    ctx.arc(cx, cy, w * 0.46, 0, 2 * math.pi)
    ctx.fill()
    d.g_shield(ctx, cx - 36, cy - 40, 72, "#cfe0fd", filled=True)
    d.g_shield(ctx, cx - 36, cy - 40, 72, d.ACCENT)
    d.g_eye_off(ctx, cx - 20, cy - 18, 40, d.ACCENT)


def illustration_content(ctx, i, w, h):
    """Hiding the sync folder: a visible folder, an arrow, the same folder hidden."""
    d.fill_rounded(ctx, 0, 0, w, h, 8, "#f4f8fe")
    cy = h / 2.0
    for cx, hidden in ((w * 0.27, False), (w * 0.73, True)):
        d.set_colour(ctx, d.ACCENT_TINT_STRONG if not hidden else "#e6e9ee")
        ctx.arc(cx, cy, 62, 0, 2 * math.pi)
        ctx.fill()
        d.g_folder(ctx, cx - 42, cy - 44, 84, "#8ab4f8" if not hidden else "#b8bec8", filled=True)
        if hidden:
            d.set_colour(ctx, "#ffffff")
            ctx.arc(cx + 30, cy + 26, 18, 0, 2 * math.pi)
            ctx.fill()
            d.set_colour(ctx, d.ACCENT)
            ctx.arc(cx + 30, cy + 26, 16, 0, 2 * math.pi)
            ctx.fill()
            d.g_eye_off(ctx, cx + 17, cy + 13, 26, "#ffffff")
    d.pen(ctx, d.ACCENT, 2.5)
    ctx.set_dash([6, 6])
    ctx.move_to(w * 0.43, cy)
    ctx.line_to(w * 0.56, cy)
    ctx.stroke()
    ctx.set_dash([])
    d.g_chevron(ctx, w * 0.555 - 8, cy - 10, 20, d.ACCENT, "right")


def title_picture(ctx, i, w, h):
    ctx.save()
    ctx.translate(0, (h - 28) / 2.0)
    logo(ctx, 0, 28, 28)
    ctx.restore()
    d.text(ctx, "Vesk云盘", 38, h / 2.0 + 7, 20, d.TEXT, bold=True)


def thumbnail(ctx, i, w, h):
    ctx.rectangle(0, 0, w, h)
    d.set_colour(ctx, "#eef1f5")
    ctx.fill()
    d.fill_rounded(ctx, 12, 10, w - 24, h - 20, 6, d.SURFACE)
    d.stroke_rounded(ctx, 12, 10, w - 24, h - 20, 6, "#d9dce0")
    ctx.save()
    ctx.translate(20, 17)
    logo(ctx, 0, 14, 14)
    ctx.restore()
    ctx.rectangle(38, 21, 50, 5)
    d.set_colour(ctx, "#c9cdd4")
    ctx.fill()
    for k, c in enumerate([d.SUCCESS, d.ACCENT, d.WARNING]):
        d.set_colour(ctx, c)
        ctx.arc(27, 44 + k * 14, 4, 0, 2 * math.pi)
        ctx.fill()
        ctx.rectangle(36, 42 + k * 14, 60 - k * 12, 4)
        d.set_colour(ctx, "#e1e4e8")
        ctx.fill()
    d.fill_rounded(ctx, w - 62, h - 30, 40, 12, 3, d.ACCENT)


def padded(paint, pad):
    """A painter drawn smaller, centred in its box."""
    def inner(ctx, i, w, h):
        ctx.save()
        ctx.translate(pad, pad)
        paint(ctx, i, w - 2 * pad, h - 2 * pad)
        ctx.restore()
    return inner


# ---- The table: every image key of the package ----

SCROLL = [d.BORDER_STRONG, "#aeb3bb", "#8f959e", "#e5e6eb"]
SCROLL_LIGHT = ["#d8dbe0", "#b9bec6", "#9da3ac", "#eceef1"]

IMAGES = [
    # Top level
    Image("bg_frame.png", 60, 100, 1, dialog_frame),
    Image("btn_common_close.png", 24, 24, 4, icon_button("close", 20, danger_hot=True)),
    Image("btn_common_dark.png", 88, 32, 4, primary_button),
    Image("btn_common_light.png", 88, 32, 4, light_button),
    Image("edit_common.png", 40, 32, 3, edit_box),
    Image("ic_paymember.png", 48, 48, 1, avatar),
    # Scroll bars: four state columns by six rows (up arrow, down arrow, channel, caps,
    # gripper, body); the thumb is the middle of its column.
    Image("list_scroll_v.png", 12, 12, 24, scroll_grid(6, SCROLL)),
    Image("list_scroll_v_1.png", 10, 12, 24, scroll_grid(4, SCROLL_LIGHT)),
    Image("list_status_bg.png", 40, 40, 8, row_states),
    Image("menu_checkbox.png", 16, 16, 8, check_box("menu")),
    Image("progressbar.png", 40, 8, 2, progress()),
    Image("update_sts_ok.png", 48, 48, 1, status_badge(d.SUCCESS, "check")),
    Image("update_sts_warning.png", 48, 48, 1, status_badge(d.WARNING, "exclaim")),
    # Shadow windows: a ring SHADOW_MARGIN wide, for a nine-grid with insets of that width.
    Image("wnd_shadow_rightangle.png", 20, 20, 1, window_shadow(0.22)),
    Image("thumbnail.png", 160, 100, 1, thumbnail),
    # about
    # Nine-grid 20, 70, 20, 20 inside shadow margins 10, 6, 10, 14.
    Image("about\\bg.png", 120, 130, 1, panel((10, 6, 10, 14), radius=6)),
    # cloudbar
    Image("cloudbar\\bg.png", 60, 40, 1, cloudbar_bg),
    Image("cloudbar\\btn_feedback.png", 24, 24, 4, icon_button("bubble", 20)),
    Image("cloudbar\\btn_maximize.png", 24, 24, 4, icon_button("maximize", 20)),
    Image("cloudbar\\btn_recycle.png", 24, 24, 4, icon_button("trash", 20)),
    Image("cloudbar\\btn_setting.png", 24, 24, 4, icon_button("gear", 18)),
    Image("cloudbar\\btn_share_link.png", 16, 16, 4, accent_icon_strip("link")),
    Image("cloudbar\\btn_sharezone.png", 24, 24, 4, icon_button("people", 20)),
    Image("cloudbar\\btn_web.png", 24, 24, 4, icon_button("globe", 20)),
    Image("cloudbar\\def_headimage_cloudbar.png", 32, 32, 1, avatar),
    Image("cloudbar\\group_bg.png", 40, 32, 4, group_box),
    Image("cloudbar\\prg_volume.png", 40, 6, 2, progress()),
    Image("cloudbar\\sep.png", 2, 12, 1, separator(vertical=True)),
    Image("cloudbar\\shangchuan.png", 16, 16, 1, status_badge(d.ACCENT, "upload")),
    Image("cloudbar\\wancheng.png", 16, 16, 1, status_badge(d.SUCCESS, "check")),
    Image("cloudbar\\wangluo1.png", 16, 16, 1, signal(1)),
    Image("cloudbar\\wangluo2.png", 16, 16, 1, signal(2)),
    Image("cloudbar\\wangluo3.png", 16, 16, 1, signal(3)),
    Image("cloudbar\\xiazai.png", 16, 16, 1, status_badge("#1fa3c8", "download")),
    Image("cloudbar\\yichang.png", 16, 16, 1, status_badge(d.DANGER, "exclaim")),
    Image("cloudbar\\zanting.png", 16, 16, 1, status_badge(d.WARNING, "pause")),
    # hidden_file
    Image("hidden_file\\complete.png", 24, 24, 1, status_badge(d.SUCCESS, "check", 20)),
    Image("hidden_file\\content.png", 408, 180, 1, illustration_content),
    Image("hidden_file\\privacy.png", 120, 120, 1, illustration_privacy),
    # Nine-grid 20 inside shadow margins 6, 4, 6, 8.
    Image("hidden_file\\tool_tips_bg.png", 80, 60, 1, tooltip_bubble),
    # login_relate
    Image("login_relate\\LoginVeskDlg_Del_Button.png", 16, 16, 4, icon_button("close", 16)),
    Image("login_relate\\arrow_black.png", 16, 16, 4, icon_button("chevron_down", 16)),
    Image("login_relate\\bg.png", 100, 100, 1, login_frame),
    Image("login_relate\\btn_close.png", 16, 16, 4, icon_button("close", 16, danger_hot=True)),
    Image("login_relate\\btn_login.png", 280, 32, 4, primary_button),
    Image("login_relate\\btn_min.png", 16, 16, 4, icon_button("minus", 16)),
    Image("login_relate\\edit_login_box.png", 40, 32, 3, edit_box),
    Image("login_relate\\icon_account.png", 16, 16, 1, line_icon("person", d.TEXT_MUTED)),
    Image("login_relate\\icon_password.png", 16, 16, 1, line_icon("lock", d.TEXT_MUTED)),
    Image("login_relate\\login_shadow.png", 20, 20, 1, window_shadow(0.26)),
    Image("login_relate\\title.png", 274, 32, 1, title_picture),
    # menu
    Image("menu\\bar_menu_set.png", 16, 16, 1, line_icon("gear")),
    Image("menu\\check_update.png", 16, 16, 1, line_icon("upgrade")),
    Image("menu\\feedback.png", 16, 16, 1, line_icon("bubble")),
    Image("menu\\feedback1.png", 16, 16, 1, line_icon("bubble")),
    Image("menu\\link.png", 16, 16, 1, line_icon("link")),
    Image("menu\\link_gray.png", 16, 16, 1, line_icon("link", d.TEXT_DISABLED)),
    Image("menu\\logo.png", 16, 16, 1, logo),
    Image("menu\\menu_about.png", 16, 16, 1, line_icon("info")),
    # Menu panels: nine-grids 20, 15, 20, 30 and 20, 110, 20, 30 (the account header),
    # shadow margins 14, 8, 14, 20 and 12, 8, 12, 16.
    Image("menu\\menu_bk_sub.png", 80, 80, 1, panel((14, 8, 14, 20))),
    Image("menu\\menu_bk_toolbar.png", 120, 170, 1, panel((12, 8, 12, 16), header=90, header_colour="#f3f7fe")),
    Image("menu\\menu_check.png", 16, 16, 1, line_icon("check", d.SUCCESS)),
    Image("menu\\menu_checkbox.png", 16, 16, 8, check_box("menu")),
    Image("menu\\menu_item_bk.png", 40, 32, 2, menu_item),
    Image("menu\\menu_lock.png", 16, 16, 1, line_icon("lock")),
    Image("menu\\menu_pause.png", 16, 16, 1, line_icon("pause")),
    Image("menu\\menu_progress.png", 40, 4, 2, progress()),
    Image("menu\\menu_quit.png", 16, 16, 1, line_icon("power")),
    Image("menu\\menu_separator.png", 120, 9, 1, separator(margin=12)),
    Image("menu\\menu_set.png", 16, 16, 1, line_icon("gear")),
    Image("menu\\menu_start.png", 16, 16, 1, line_icon("play")),
    Image("menu\\menu_sub_arrow.png", 12, 12, 4, chevron_strip("right", 12)),
    Image("menu\\novice_guide.png", 16, 16, 1, line_icon("book")),
    Image("menu\\recycle.png", 16, 16, 1, line_icon("trash")),
    Image("menu\\select_enterprise.png", 16, 16, 1, line_icon("building")),
    Image("menu\\sharezone.png", 16, 16, 1, line_icon("people")),
    Image("menu\\web.png", 16, 16, 1, line_icon("globe")),
    # msg_box
    # Nine-grid 20, 70, 20, 20 (the 70-pixel title band) inside shadow margins 10, 6, 10, 14.
    Image("msg_box\\bg_messagebox_frame.png", 120, 130, 1, panel((10, 6, 10, 14), radius=6)),
    Image("msg_box\\msg_icon_warning.png", 32, 32, 1, status_badge(d.WARNING, "exclaim")),
    # pop_wnd
    Image("pop_wnd\\SucTips.png", 66, 30, 1, toast("已复制")),
    Image("pop_wnd\\danger.png", 24, 24, 1, shield(d.DANGER, "exclaim")),
    Image("pop_wnd\\during.png", 24, 24, 1, shield(d.ACCENT, "clock")),
    Image("pop_wnd\\mask_image.png", 64, 64, 1, screenshot_mask),
    Image("pop_wnd\\pop_del_tip.png", 24, 24, 1, tinted_glyph("trash", d.DANGER, "#fdecec")),
    # Pop-up panels: shadow margins 10, 6, 10, 14 and 10, 8, 10, 12 (nine-grid 30).
    Image("pop_wnd\\pop_wnd_bg.png", 100, 100, 1, panel((10, 6, 10, 14), radius=6)),
    Image("pop_wnd\\pop_wnd_btn_set.png", 24, 24, 4, icon_button("gear", 18)),
    Image("pop_wnd\\pop_wnd_close.png", 24, 24, 4, icon_button("close", 20, danger_hot=True)),
    Image("pop_wnd\\safe.png", 24, 24, 1, shield(d.SUCCESS, "check")),
    Image("pop_wnd\\unknown.png", 24, 24, 1, shield(d.WARNING, "question")),
    Image("pop_wnd\\user_info_wnd_bg.png", 100, 100, 1, panel((10, 8, 10, 12), radius=8)),
    # setting
    # Nine-grid 200, 100, 20, 20: a 48-pixel title band and a 120-pixel tab column.
    Image("setting\\bg_frame.png", 240, 140, 1, settings_frame),
    Image("setting\\btn_add_bg.png", 64, 28, 4, light_button),
    Image("setting\\btn_add_icon.png", 12, 12, 4, accent_icon_strip("plus")),
    Image("setting\\btn_common_tab.png", 120, 36, 4, tab_states("left")),
    Image("setting\\checkbox.png", 16, 16, 8, check_box("box")),
    Image("setting\\icon_change_account.png", 24, 24, 1, line_icon("swap", d.ACCENT, 20)),
    Image("setting\\ignore.png", 24, 24, 1, ignored_badge),
    Image("setting\\radiobox.png", 16, 16, 8, check_box("radio")),
    Image("setting\\rulerwnd_labeltag_bg.png", 40, 24, 1, chip),
    Image("setting\\rulerwnd_labeltag_close.png", 12, 12, 1, line_icon("close", d.TEXT_MUTED)),
    # slide_captcha
    Image("slide_captcha\\bg_slide_error.png", 328, 40, 1, slide_track("#fdecec", "#f5b5b5", False)),
    Image("slide_captcha\\bg_slide_normal.png", 328, 40, 1, slide_track(d.SURFACE_SUNKEN, d.BORDER, True)),
    Image("slide_captcha\\bg_slide_ok.png", 328, 40, 1, slide_track("#e8f7ee", "#a8e0bb", False)),
    Image("slide_captcha\\bg_text_error.png", 328, 28, 1, text_band(d.DANGER)),
    Image("slide_captcha\\bg_text_ok.png", 328, 28, 1, text_band(d.SUCCESS)),
    Image("slide_captcha\\btn_slide_error.png", 40, 40, 4, slide_thumb("error")),
    Image("slide_captcha\\btn_slide_normal.png", 40, 40, 4, slide_thumb("normal")),
    Image("slide_captcha\\btn_slide_ok.png", 40, 40, 4, slide_thumb("ok")),
    # sync_set
    Image("sync_set\\arrow_collapsed.png", 12, 12, 1, line_icon("chevron_right", d.TEXT_MUTED)),
    Image("sync_set\\arrow_expanded.png", 12, 12, 1, line_icon("chevron_down", d.TEXT_MUTED)),
    Image("sync_set\\bg_combo.png", 60, 32, 1, field),
    # Drop-down list panels: shadow margins 12, 8, 12, 16.
    Image("sync_set\\box_bg.png", 60, 60, 1, panel((12, 8, 12, 16), radius=6)),
    Image("sync_set\\combo_arrow.png", 12, 12, 4, chevron_strip("down", 12)),
    Image("sync_set\\icon_folder.png", 20, 20, 1, lambda ctx, i, w, h: d.g_folder(ctx, 0, 0, 20, "#8ab4f8", filled=True)),
    Image("sync_set\\icon_hot.png", 20, 20, 1, lambda ctx, i, w, h: d.g_folder(ctx, 0, 0, 20, d.ACCENT, filled=True)),
    Image("sync_set\\list_bg.png", 60, 60, 1, panel((12, 8, 12, 16), radius=6)),
    Image("sync_set\\loading.png", 32, 32, 1, spinner),
    Image("sync_set\\treecheckbox.png", 16, 16, 12, check_box("tree")),
    # sync_stateinfo
    Image("sync_stateinfo\\btn_folder.png", 24, 24, 4, icon_button("folder_open", 20)),
    Image("sync_stateinfo\\download.png", 24, 24, 1, status_badge("#1fa3c8", "download", 20)),
    Image("sync_stateinfo\\error.png", 24, 24, 1, status_badge(d.DANGER, "exclaim", 20)),
    Image("sync_stateinfo\\icon_abnormal.png", 22, 22, 1, status_badge(d.DANGER, "exclaim")),
    Image("sync_stateinfo\\icon_complete_big.png", 22, 22, 1, status_badge(d.SUCCESS, "check")),
    Image("sync_stateinfo\\icon_complete_down.png", 24, 24, 1, complete_badge("down")),
    Image("sync_stateinfo\\icon_complete_up.png", 24, 24, 1, complete_badge("up")),
    Image("sync_stateinfo\\icon_pause.png", 22, 22, 1, status_badge(d.WARNING, "pause")),
    Image("sync_stateinfo\\icon_transfer.png", 22, 22, 1, transfer),
    Image("sync_stateinfo\\prg_detail_info_big.png", 40, 4, 2, progress()),
    Image("sync_stateinfo\\prg_detail_info_small.png", 40, 4, 2, progress()),
    Image("sync_stateinfo\\question.png", 24, 24, 1, line_icon("question", d.TEXT_MUTED, 20)),
    Image("sync_stateinfo\\table_bg.png", 100, 36, 3, page_tabs),
    Image("sync_stateinfo\\uploadding.png", 24, 24, 1, status_badge(d.ACCENT, "upload", 20)),
    Image("sync_stateinfo\\wait.png", 24, 24, 1, status_badge(d.NEUTRAL, "clock", 20)),
]
IMAGES += __import__("skin_images_lists").images(Image)  # the lists' own images
IMAGES += __import__("skin_images_periph").images(Image)
IMAGES += __import__("skin_images_sheets").images(Image)  # the disk list
IMAGES += __import__("skin_images_xml").images(Image)
IMAGES += __import__("skin_images_paths").images(Image)  # the search box and the path bar


# ---- Program icons: the window icon and the tray icons, by icon resource id ----
# They are not part of the package; the program's resources take them from ICON_DIR.

ICON_SIZES = [16, 20, 24, 32, 40, 48, 64, 256]


def spinner_badge(angle):
    """Sync arrows turned by angle; four steps of 45 degrees make the turn (the arrows
    look the same after half a turn)."""
    def paint(ctx, cx, cy, r):
        ctx.save()
        ctx.translate(cx, cy)
        ctx.rotate(angle)
        glyph(ctx, "refresh", -r * 1.05, -r * 1.05, r * 2.1, "#ffffff")
        ctx.restore()
    return ("#1fa3c8", paint)


def glyph_badge(colour, name):
    def paint(ctx, cx, cy, r):
        glyph(ctx, name, cx - r, cy - r, 2 * r, "#ffffff")
    return (colour, paint)


# (id, what it shows, base colour, badge or None)
PROGRAM_ICONS = [
    (128, "the program", d.ACCENT, None),
    (144, "the program", d.ACCENT, None),
    (138, "transferring, 1 of 4", d.ACCENT, spinner_badge(0)),
    (139, "transferring, 2 of 4", d.ACCENT, spinner_badge(math.pi / 4)),
    (140, "transferring, 3 of 4", d.ACCENT, spinner_badge(math.pi / 2)),
    (141, "transferring, 4 of 4", d.ACCENT, spinner_badge(3 * math.pi / 4)),
    (145, "transfers paused", d.ACCENT, glyph_badge(d.WARNING, "pause")),
    (146, "sync complete", d.ACCENT, glyph_badge(d.SUCCESS, "check")),
    (143, "not signed in", "#9aa1ab", None),
    (142, "sync failed", d.ACCENT, glyph_badge(d.DANGER, "exclaim")),
]


def program_icon(ctx, size, base, badge):
    """The logo tile, with a state badge in the lower right corner; drawn on a 32 grid."""
    ctx.save()
    ctx.scale(size / 32.0, size / 32.0)
    d.fill_rounded(ctx, 1, 1, 30, 30, 7, base)
    d.g_cloud(ctx, 3, 1, 26, "#ffffff")
    if badge:
        colour, paint = badge
        cx, cy, r = 23.5, 23.5, 7.0
        d.set_colour(ctx, "#ffffff")
        ctx.arc(cx, cy, r + 1.5, 0, 2 * math.pi)
        ctx.fill()
        d.set_colour(ctx, colour)
        ctx.arc(cx, cy, r, 0, 2 * math.pi)
        ctx.fill()
        paint(ctx, cx, cy, r)
    ctx.restore()


def write_program_icons(icon_dir):
    """Every icon at every size as icon_<id>_<size>.png; answers entries for the sheet."""
    if os.path.isdir(icon_dir):
        shutil.rmtree(icon_dir)
    os.makedirs(icon_dir)
    shown = []
    for icon_id, what, base, badge in PROGRAM_ICONS:
        for size in ICON_SIZES:
            surface = cairo.ImageSurface(cairo.FORMAT_ARGB32, size, size)
            program_icon(cairo.Context(surface), size, base, badge)
            surface.write_to_png(os.path.join(icon_dir, "icon_%d_%d.png" % (icon_id, size)))

        def sheet_paint(ctx, i, w, h, base=base, badge=badge):
            x = 0
            for size in (16, 24, 32, 48):
                ctx.save()
                ctx.translate(x, h - size)
                program_icon(ctx, size, base, badge)
                ctx.restore()
                x += size + 6
        img = Image("icon %d: %s" % (icon_id, what), 138, 48, 1, sheet_paint)
        shown.append((img, img.render(1.0)))
    return shown


def variant_name(key, suffix):
    stem, dot, ext = key.rpartition(".")
    return stem + suffix + dot + ext if dot else key + suffix


def copy_sources(source_dir, tree):
    package = os.path.join(source_dir, "package")
    for root, dirs, files in os.walk(package):
        dirs.sort()
        rel = os.path.relpath(root, package)
        for f in sorted(files):
            dest_dir = os.path.join(tree, rel) if rel != "." else tree
            os.makedirs(dest_dir, exist_ok=True)
            shutil.copyfile(os.path.join(root, f), os.path.join(dest_dir, f))


def contact_sheet(images, path):
    """Every image at 1.0 on a checkerboard, with its key, in rows; the frames of a strip
    or grid are shown a few pixels apart."""
    width, pad, label_h, gap = 1400, 16, 18, 3
    probe = cairo.Context(cairo.ImageSurface(cairo.FORMAT_ARGB32, 1, 1))
    probe.select_font_face(d.FONT_FACE)
    probe.set_font_size(10)
    tiles = []
    for img, surface in images:
        w, h = surface.get_width(), surface.get_height()
        if img.frames > 1:
            w, h = w + (img.cols - 1) * gap, h + (img.rows - 1) * gap
        label = img.key.replace("\\", " \\ ")
        tiles.append((img, surface, label, max(w, int(probe.text_extents(label).x_advance) + 4), w, h))
    rows, row, x = [], [], pad
    for t in tiles:
        if row and x + t[3] > width - pad:
            rows.append(row)
            row, x = [], pad
        row.append(t)
        x += t[3] + pad
    if row:
        rows.append(row)
    height = pad + 40 + sum(max(t[5] for t in r) + label_h + pad for r in rows)
    sheet = cairo.ImageSurface(cairo.FORMAT_ARGB32, width, int(height))
    ctx = cairo.Context(sheet)
    ctx.set_source_rgb(1, 1, 1)
    ctx.paint()
    count = sum(1 for img, _ in images if not img.key.startswith("icon "))
    d.text(ctx, "skin_std.stg: every image at scale 1.0 (%d images), then the program icons" % count, pad, 28, 16,
           d.TEXT, bold=True)
    y = pad + 40
    for r in rows:
        rh = max(t[5] for t in r)
        x = pad
        for img, surface, label, tw, w, h in r:
            cells = [(0, 0, surface.get_width(), surface.get_height(), 0, 0)]
            if img.frames > 1:
                cells = [((k % 4) * img.fw, (k // 4) * img.fh, img.fw, img.fh, (k % 4) * gap, (k // 4) * gap)
                         for k in range(img.frames)]
            for sx, sy, cw, ch, ox, oy in cells:
                px, py = x + sx + ox, y + sy + oy
                ctx.save()
                ctx.rectangle(px, py, cw, ch)
                ctx.clip()
                ctx.set_source_rgb(1, 1, 1)
                ctx.paint()
                for cy in range(0, ch, 6):  # a checkerboard shows transparency
                    for cx in range(0, cw, 6):
                        if (cx // 6 + cy // 6) % 2:
                            ctx.rectangle(px + cx, py + cy, 6, 6)
                ctx.set_source_rgb(0.92, 0.93, 0.945)
                ctx.fill()
                ctx.set_source_surface(surface, px - sx, py - sy)
                ctx.paint()
                ctx.restore()
            d.text(ctx, label, x, y + h + 13, 10, d.TEXT_SECONDARY)
            x += tw + pad
        y += rh + label_h + pad
    sheet.write_to_png(path)


def main(argv):
    if len(argv) != 5:
        sys.stderr.write(__doc__)
        return 2
    source_dir, tree, sheet_path, icon_dir = argv[1:]
    if os.path.isdir(tree):
        shutil.rmtree(tree)
    os.makedirs(tree)
    copy_sources(source_dir, tree)
    at_one = []
    seen = set()
    for img in IMAGES:
        if img.key.lower() in seen:
            raise SystemExit("duplicate image key " + img.key)
        seen.add(img.key.lower())
        folder, _, name = img.key.rpartition("\\")
        out_dir = os.path.join(tree, *folder.split("\\")) if folder else tree
        os.makedirs(out_dir, exist_ok=True)
        for scale, suffix in SCALES:
            surface = img.render(scale)
            surface.write_to_png(os.path.join(out_dir, variant_name(name, suffix)))
            if scale == 1.0:
                at_one.append((img, surface))
    contact_sheet(at_one + write_program_icons(icon_dir), sheet_path)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
