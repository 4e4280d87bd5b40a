"""Drawing primitives of the standard skin: the palette, shapes and the glyph set.

Everything is drawn in design pixels on a cairo context that the caller has scaled, so one
drawing serves every display scale.
"""
import math

import cairo

# The palette: one accent colour, neutral greys, three signal colours.
ACCENT = "#2b7cf6"
ACCENT_HOT = "#4f94f8"
ACCENT_PUSHED = "#1d63d1"
ACCENT_DISABLED = "#b7d1fb"
ACCENT_TINT = "#eaf2fe"
ACCENT_TINT_STRONG = "#d6e6fd"
TEXT = "#1f2329"
TEXT_SECONDARY = "#4e5969"
TEXT_MUTED = "#8f959e"
TEXT_DISABLED = "#c2c6cc"
BORDER = "#dee0e3"
BORDER_STRONG = "#c9cdd4"
SURFACE = "#ffffff"
SURFACE_SUNKEN = "#f5f6f7"
SURFACE_PRESSED = "#e8eaed"
DISABLED_FILL = "#f2f3f5"
SUCCESS = "#2fb35a"
WARNING = "#f59a23"
DANGER = "#f04b4b"
NEUTRAL = "#a2a7af"
SIDEBAR = "#f7f8fa"

FONT_FACE = "WenQuanYi Micro Hei"


def rgba(colour, alpha=1.0):
    c = colour.lstrip("#")
    return (int(c[0:2], 16) / 255.0, int(c[2:4], 16) / 255.0, int(c[4:6], 16) / 255.0, alpha)


def set_colour(ctx, colour, alpha=1.0):
    ctx.set_source_rgba(*rgba(colour, alpha))


def rounded_rect(ctx, x, y, w, h, r):
    r = max(0.0, min(r, w / 2.0, h / 2.0))
    ctx.new_sub_path()
    ctx.arc(x + w - r, y + r, r, -math.pi / 2, 0)
    ctx.arc(x + w - r, y + h - r, r, 0, math.pi / 2)
    ctx.arc(x + r, y + h - r, r, math.pi / 2, math.pi)
    ctx.arc(x + r, y + r, r, math.pi, 3 * math.pi / 2)
    ctx.close_path()


def fill_rounded(ctx, x, y, w, h, r, colour, alpha=1.0):
    rounded_rect(ctx, x, y, w, h, r)
    set_colour(ctx, colour, alpha)
    ctx.fill()


def stroke_rounded(ctx, x, y, w, h, r, colour, width=1.0, alpha=1.0):
    # A hairline sits on the pixel grid at scale 1 when drawn half a pixel inside.
    rounded_rect(ctx, x + width / 2, y + width / 2, w - width, h - width, max(0.0, r - width / 2))
    set_colour(ctx, colour, alpha)
    ctx.set_line_width(width)
    ctx.stroke()


def soft_shadow(ctx, x, y, w, h, r, spread, alpha=0.12):
    """A soft shadow around the rectangle, fading out over `spread` pixels."""
    steps = max(1, int(spread))
    for i in range(steps, 0, -1):
        t = i / float(steps)
        a = alpha * (1.0 - t) ** 2 / steps * 3.0
        rounded_rect(ctx, x - i, y - i + spread * 0.25, w + 2 * i, h + 2 * i, r + i)
        ctx.set_source_rgba(0.06, 0.09, 0.16, a)
        ctx.fill()


def pen(ctx, colour, width, alpha=1.0):
    set_colour(ctx, colour, alpha)
    ctx.set_line_width(width)
    ctx.set_line_cap(cairo.LINE_CAP_ROUND)
    ctx.set_line_join(cairo.LINE_JOIN_ROUND)


def polyline(ctx, points):
    ctx.move_to(*points[0])
    for p in points[1:]:
        ctx.line_to(*p)


def text(ctx, s, x, y, size, colour, bold=False, align="left", alpha=1.0):
    ctx.select_font_face(FONT_FACE, cairo.FONT_SLANT_NORMAL,
                         cairo.FONT_WEIGHT_BOLD if bold else cairo.FONT_WEIGHT_NORMAL)
    ctx.set_font_size(size)
    ext = ctx.text_extents(s)
    if align == "center":
        x -= ext.x_advance / 2.0
    elif align == "right":
        x -= ext.x_advance
    set_colour(ctx, colour, alpha)
    ctx.move_to(x, y)
    ctx.show_text(s)


# ---- Glyphs: line drawings in a square box (x, y, s), in one colour ----

def _lw(s):
    return max(1.2, s / 11.0)


def g_close(ctx, x, y, s, c, a=1.0):
    pen(ctx, c, _lw(s), a)
    m = s * 0.3
    ctx.move_to(x + m, y + m)
    ctx.line_to(x + s - m, y + s - m)
    ctx.move_to(x + s - m, y + m)
    ctx.line_to(x + m, y + s - m)
    ctx.stroke()


def g_minus(ctx, x, y, s, c, a=1.0):
    pen(ctx, c, _lw(s), a)
    ctx.move_to(x + s * 0.28, y + s * 0.5)
    ctx.line_to(x + s * 0.72, y + s * 0.5)
    ctx.stroke()


def g_plus(ctx, x, y, s, c, a=1.0):
    pen(ctx, c, _lw(s), a)
    ctx.move_to(x + s * 0.25, y + s * 0.5)
    ctx.line_to(x + s * 0.75, y + s * 0.5)
    ctx.move_to(x + s * 0.5, y + s * 0.25)
    ctx.line_to(x + s * 0.5, y + s * 0.75)
    ctx.stroke()


def g_maximize(ctx, x, y, s, c, a=1.0):
    pen(ctx, c, _lw(s), a)
    rounded_rect(ctx, x + s * 0.28, y + s * 0.28, s * 0.44, s * 0.44, s * 0.06)
    ctx.stroke()


def g_chevron(ctx, x, y, s, c, direction="down", a=1.0, weight=1.0):
    pen(ctx, c, _lw(s) * weight, a)
    cx, cy, d = x + s / 2.0, y + s / 2.0, s * 0.2
    pts = {
        "down": [(cx - d * 1.4, cy - d * 0.6), (cx, cy + d * 0.8), (cx + d * 1.4, cy - d * 0.6)],
        "up": [(cx - d * 1.4, cy + d * 0.6), (cx, cy - d * 0.8), (cx + d * 1.4, cy + d * 0.6)],
        "right": [(cx - d * 0.6, cy - d * 1.4), (cx + d * 0.8, cy), (cx - d * 0.6, cy + d * 1.4)],
        "left": [(cx + d * 0.6, cy - d * 1.4), (cx - d * 0.8, cy), (cx + d * 0.6, cy + d * 1.4)],
    }[direction]
    polyline(ctx, pts)
    ctx.stroke()


def g_triangle(ctx, x, y, s, c, direction="down", a=1.0):
    set_colour(ctx, c, a)
    cx, cy, d = x + s / 2.0, y + s / 2.0, s * 0.22
    pts = {
        "down": [(cx - d * 1.3, cy - d * 0.6), (cx + d * 1.3, cy - d * 0.6), (cx, cy + d * 0.8)],
        "up": [(cx - d * 1.3, cy + d * 0.6), (cx + d * 1.3, cy + d * 0.6), (cx, cy - d * 0.8)],
        "right": [(cx - d * 0.6, cy - d * 1.3), (cx - d * 0.6, cy + d * 1.3), (cx + d * 0.8, cy)],
    }[direction]
    polyline(ctx, pts)
    ctx.close_path()
    ctx.fill()


def g_check(ctx, x, y, s, c, a=1.0, weight=1.0):
    pen(ctx, c, _lw(s) * 1.15 * weight, a)
    polyline(ctx, [(x + s * 0.26, y + s * 0.52), (x + s * 0.43, y + s * 0.68), (x + s * 0.75, y + s * 0.34)])
    ctx.stroke()


def g_gear(ctx, x, y, s, c, a=1.0):
    cx, cy = x + s / 2.0, y + s / 2.0
    ro, ri = s * 0.40, s * 0.29
    set_colour(ctx, c, a)
    teeth = 8
    for i in range(teeth * 2):
        ang = i * math.pi / teeth
        r = ro if i % 2 == 0 else ri
        a0, a1 = ang - math.pi / teeth / 2.0, ang + math.pi / teeth / 2.0
        if i == 0:
            ctx.move_to(cx + r * math.cos(a0), cy + r * math.sin(a0))
        ctx.line_to(cx + r * math.cos(a0), cy + r * math.sin(a0))
        ctx.line_to(cx + r * math.cos(a1), cy + r * math.sin(a1))
    ctx.close_path()
    ctx.new_sub_path()
    ctx.arc_negative(cx, cy, s * 0.13, 2 * math.pi, 0)
    ctx.close_path()
    ctx.set_fill_rule(cairo.FILL_RULE_EVEN_ODD)
    ctx.fill()
    ctx.set_fill_rule(cairo.FILL_RULE_WINDING)


def g_circle_outline(ctx, x, y, s, c, a=1.0):
    pen(ctx, c, _lw(s), a)
    ctx.arc(x + s / 2.0, y + s / 2.0, s * 0.38, 0, 2 * math.pi)
    ctx.stroke()


def g_question(ctx, x, y, s, c, a=1.0):
    g_circle_outline(ctx, x, y, s, c, a)
    pen(ctx, c, _lw(s) * 0.95, a)
    cx = x + s / 2.0
    ctx.arc(cx, y + s * 0.41, s * 0.11, math.pi * 1.05, math.pi * 2.35)
    ctx.line_to(cx, y + s * 0.58)
    ctx.stroke()
    set_colour(ctx, c, a)
    ctx.arc(cx, y + s * 0.7, _lw(s) * 0.65, 0, 2 * math.pi)
    ctx.fill()


def g_info(ctx, x, y, s, c, a=1.0):
    g_circle_outline(ctx, x, y, s, c, a)
    pen(ctx, c, _lw(s), a)
    cx = x + s / 2.0
    ctx.move_to(cx, y + s * 0.46)
    ctx.line_to(cx, y + s * 0.68)
    ctx.stroke()
    set_colour(ctx, c, a)
    ctx.arc(cx, y + s * 0.33, _lw(s) * 0.65, 0, 2 * math.pi)
    ctx.fill()


def folder_path(ctx, x, y, s):
    l, r, t, b = x + s * 0.12, x + s * 0.88, y + s * 0.22, y + s * 0.80
    tab = s * 0.34
    ctx.move_to(l + 1, t)
    ctx.line_to(l + tab, t)
    ctx.line_to(l + tab + s * 0.08, t + s * 0.09)
    ctx.line_to(r - 1, t + s * 0.09)
    ctx.arc(r - 1.5, t + s * 0.09 + 1.5, 1.5, -math.pi / 2, 0)
    ctx.line_to(r, b - 1.5)
    ctx.arc(r - 1.5, b - 1.5, 1.5, 0, math.pi / 2)
    ctx.line_to(l + 1.5, b)
    ctx.arc(l + 1.5, b - 1.5, 1.5, math.pi / 2, math.pi)
    ctx.line_to(l, t + 1)
    ctx.close_path()


def g_folder(ctx, x, y, s, c, a=1.0, filled=False):
    folder_path(ctx, x, y, s)
    if filled:
        set_colour(ctx, c, a)
        ctx.fill()
        pen(ctx, "#ffffff", max(1.0, s / 16.0), 0.55 * a)
        ctx.move_to(x + s * 0.14, y + s * 0.38)
        ctx.line_to(x + s * 0.86, y + s * 0.38)
        ctx.stroke()
    else:
        pen(ctx, c, _lw(s), a)
        ctx.stroke()
        ctx.move_to(x + s * 0.12, y + s * 0.38)
        ctx.line_to(x + s * 0.88, y + s * 0.38)
        ctx.stroke()


def g_folder_open(ctx, x, y, s, c, a=1.0):
    pen(ctx, c, _lw(s), a)
    polyline(ctx, [(x + s * 0.14, y + s * 0.74), (x + s * 0.14, y + s * 0.24), (x + s * 0.40, y + s * 0.24),
                   (x + s * 0.47, y + s * 0.32), (x + s * 0.76, y + s * 0.32), (x + s * 0.76, y + s * 0.44)])
    ctx.stroke()
    polyline(ctx, [(x + s * 0.14, y + s * 0.76), (x + s * 0.27, y + s * 0.46), (x + s * 0.90, y + s * 0.46),
                   (x + s * 0.77, y + s * 0.76)])
    ctx.close_path()
    ctx.stroke()


def g_bubble(ctx, x, y, s, c, a=1.0):
    pen(ctx, c, _lw(s), a)
    rounded_rect(ctx, x + s * 0.16, y + s * 0.2, s * 0.68, s * 0.48, s * 0.1)
    ctx.stroke()
    polyline(ctx, [(x + s * 0.34, y + s * 0.68), (x + s * 0.30, y + s * 0.84), (x + s * 0.50, y + s * 0.68)])
    ctx.stroke()
    for i in range(3):
        set_colour(ctx, c, a)
        ctx.arc(x + s * (0.36 + i * 0.14), y + s * 0.44, _lw(s) * 0.6, 0, 2 * math.pi)
        ctx.fill()


def g_trash(ctx, x, y, s, c, a=1.0):
    pen(ctx, c, _lw(s), a)
    ctx.move_to(x + s * 0.2, y + s * 0.28)
    ctx.line_to(x + s * 0.8, y + s * 0.28)
    ctx.move_to(x + s * 0.4, y + s * 0.28)
    ctx.line_to(x + s * 0.42, y + s * 0.18)
    ctx.line_to(x + s * 0.58, y + s * 0.18)
    ctx.line_to(x + s * 0.6, y + s * 0.28)
    ctx.stroke()
    polyline(ctx, [(x + s * 0.27, y + s * 0.34), (x + s * 0.31, y + s * 0.82), (x + s * 0.69, y + s * 0.82),
                   (x + s * 0.73, y + s * 0.34)])
    ctx.stroke()
    ctx.move_to(x + s * 0.44, y + s * 0.44)
    ctx.line_to(x + s * 0.44, y + s * 0.70)
    ctx.move_to(x + s * 0.56, y + s * 0.44)
    ctx.line_to(x + s * 0.56, y + s * 0.70)
    ctx.stroke()


def g_people(ctx, x, y, s, c, a=1.0):
    pen(ctx, c, _lw(s), a)
    ctx.arc(x + s * 0.4, y + s * 0.36, s * 0.13, 0, 2 * math.pi)
    ctx.stroke()
    ctx.arc(x + s * 0.4, y + s * 0.86, s * 0.26, math.pi * 1.1, math.pi * 1.9)
    ctx.stroke()
    ctx.arc(x + s * 0.66, y + s * 0.32, s * 0.10, math.pi * 1.4, math.pi * 2.6)
    ctx.stroke()
    ctx.arc(x + s * 0.68, y + s * 0.8, s * 0.2, math.pi * 1.5, math.pi * 1.95)
    ctx.stroke()


def g_person(ctx, x, y, s, c, a=1.0):
    pen(ctx, c, _lw(s), a)
    ctx.arc(x + s * 0.5, y + s * 0.35, s * 0.15, 0, 2 * math.pi)
    ctx.stroke()
    ctx.arc(x + s * 0.5, y + s * 0.95, s * 0.32, math.pi * 1.13, math.pi * 1.87)
    ctx.stroke()


def g_globe(ctx, x, y, s, c, a=1.0):
    cx, cy, r = x + s / 2.0, y + s / 2.0, s * 0.36
    pen(ctx, c, _lw(s), a)
    ctx.arc(cx, cy, r, 0, 2 * math.pi)
    ctx.stroke()
    ctx.save()
    ctx.translate(cx, cy)
    ctx.scale(0.45, 1.0)
    ctx.arc(0, 0, r, 0, 2 * math.pi)
    ctx.restore()
    ctx.stroke()
    ctx.move_to(cx - r, cy)
    ctx.line_to(cx + r, cy)
    ctx.stroke()


def g_link(ctx, x, y, s, c, a=1.0):
    pen(ctx, c, _lw(s), a)
    ctx.save()
    ctx.translate(x + s / 2.0, y + s / 2.0)
    ctx.rotate(-math.pi / 4)
    for dx in (-s * 0.16, s * 0.16):
        rounded_rect(ctx, dx - s * 0.17, -s * 0.11, s * 0.34, s * 0.22, s * 0.11)
        ctx.stroke()
    ctx.restore()


def g_arrow(ctx, x, y, s, c, direction="up", a=1.0, bar=True):
    pen(ctx, c, _lw(s), a)
    cx = x + s / 2.0
    top, bottom = y + s * 0.22, y + s * 0.66
    if direction == "up":
        ctx.move_to(cx, bottom)
        ctx.line_to(cx, top)
        polyline(ctx, [(cx - s * 0.18, top + s * 0.17), (cx, top), (cx + s * 0.18, top + s * 0.17)])
    else:
        ctx.move_to(cx, top)
        ctx.line_to(cx, bottom)
        polyline(ctx, [(cx - s * 0.18, bottom - s * 0.17), (cx, bottom), (cx + s * 0.18, bottom - s * 0.17)])
    ctx.stroke()
    if bar:
        ctx.move_to(x + s * 0.28, y + s * 0.80)
        ctx.line_to(x + s * 0.72, y + s * 0.80)
        ctx.stroke()


def g_pause(ctx, x, y, s, c, a=1.0):
    set_colour(ctx, c, a)
    w = s * 0.14
    for px in (x + s * 0.33, x + s * 0.67 - w):
        rounded_rect(ctx, px, y + s * 0.26, w, s * 0.48, w / 2)
        ctx.fill()


def g_play(ctx, x, y, s, c, a=1.0):
    set_colour(ctx, c, a)
    polyline(ctx, [(x + s * 0.38, y + s * 0.28), (x + s * 0.72, y + s * 0.5), (x + s * 0.38, y + s * 0.72)])
    ctx.close_path()
    ctx.set_line_join(cairo.LINE_JOIN_ROUND)
    ctx.set_line_width(_lw(s) * 0.8)
    ctx.fill_preserve()
    ctx.stroke()


def g_clock(ctx, x, y, s, c, a=1.0):
    g_circle_outline(ctx, x, y, s, c, a)
    pen(ctx, c, _lw(s), a)
    polyline(ctx, [(x + s * 0.5, y + s * 0.3), (x + s * 0.5, y + s * 0.52), (x + s * 0.64, y + s * 0.62)])
    ctx.stroke()


def g_exclaim(ctx, x, y, s, c, a=1.0):
    pen(ctx, c, _lw(s) * 1.1, a)
    ctx.move_to(x + s * 0.5, y + s * 0.28)
    ctx.line_to(x + s * 0.5, y + s * 0.56)
    ctx.stroke()
    set_colour(ctx, c, a)
    ctx.arc(x + s * 0.5, y + s * 0.71, _lw(s) * 0.7, 0, 2 * math.pi)
    ctx.fill()


def g_lock(ctx, x, y, s, c, a=1.0):
    pen(ctx, c, _lw(s), a)
    rounded_rect(ctx, x + s * 0.24, y + s * 0.44, s * 0.52, s * 0.38, s * 0.07)
    ctx.stroke()
    ctx.arc(x + s * 0.5, y + s * 0.42, s * 0.15, math.pi, 2 * math.pi)
    ctx.line_to(x + s * 0.65, y + s * 0.44)
    ctx.move_to(x + s * 0.35, y + s * 0.44)
    ctx.line_to(x + s * 0.35, y + s * 0.42)
    ctx.stroke()
    ctx.move_to(x + s * 0.5, y + s * 0.58)
    ctx.line_to(x + s * 0.5, y + s * 0.68)
    ctx.stroke()


def g_power(ctx, x, y, s, c, a=1.0):
    pen(ctx, c, _lw(s), a)
    ctx.arc(x + s * 0.5, y + s * 0.54, s * 0.28, -math.pi / 2 + 0.7, -math.pi / 2 - 0.7 + 2 * math.pi)
    ctx.stroke()
    ctx.move_to(x + s * 0.5, y + s * 0.18)
    ctx.line_to(x + s * 0.5, y + s * 0.5)
    ctx.stroke()


def g_refresh(ctx, x, y, s, c, a=1.0):
    pen(ctx, c, _lw(s), a)
    cx, cy, r = x + s / 2.0, y + s / 2.0, s * 0.28
    ctx.arc(cx, cy, r, math.pi * 0.15, math.pi * 0.85)
    ctx.stroke()
    ctx.arc(cx, cy, r, math.pi * 1.15, math.pi * 1.85)
    ctx.stroke()
    for ang, sign in ((math.pi * 0.15, 1), (math.pi * 1.15, 1)):
        px, py = cx + r * math.cos(ang), cy + r * math.sin(ang)
        d = s * 0.12
        polyline(ctx, [(px + d * math.cos(ang - 0.2), py + d * math.sin(ang - 0.2) - d * 0.0),
                       (px, py), (px + d * math.cos(ang + math.pi / 2 + 0.6) * sign,
                                  py + d * math.sin(ang + math.pi / 2 + 0.6) * sign)])
        ctx.stroke()


def g_swap(ctx, x, y, s, c, a=1.0):
    pen(ctx, c, _lw(s), a)
    polyline(ctx, [(x + s * 0.22, y + s * 0.38), (x + s * 0.78, y + s * 0.38)])
    polyline(ctx, [(x + s * 0.62, y + s * 0.24), (x + s * 0.78, y + s * 0.38), (x + s * 0.62, y + s * 0.52)])
    ctx.stroke()
    polyline(ctx, [(x + s * 0.78, y + s * 0.64), (x + s * 0.22, y + s * 0.64)])
    polyline(ctx, [(x + s * 0.38, y + s * 0.50), (x + s * 0.22, y + s * 0.64), (x + s * 0.38, y + s * 0.78)])
    ctx.stroke()


def g_book(ctx, x, y, s, c, a=1.0):
    pen(ctx, c, _lw(s), a)
    polyline(ctx, [(x + s * 0.5, y + s * 0.3), (x + s * 0.2, y + s * 0.22), (x + s * 0.2, y + s * 0.74),
                   (x + s * 0.5, y + s * 0.82), (x + s * 0.8, y + s * 0.74), (x + s * 0.8, y + s * 0.22),
                   (x + s * 0.5, y + s * 0.3), (x + s * 0.5, y + s * 0.82)])
    ctx.stroke()


def g_building(ctx, x, y, s, c, a=1.0):
    pen(ctx, c, _lw(s), a)
    rounded_rect(ctx, x + s * 0.24, y + s * 0.18, s * 0.36, s * 0.64, s * 0.04)
    ctx.stroke()
    polyline(ctx, [(x + s * 0.60, y + s * 0.42), (x + s * 0.78, y + s * 0.42), (x + s * 0.78, y + s * 0.82),
                   (x + s * 0.16, y + s * 0.82)])
    ctx.stroke()
    set_colour(ctx, c, a)
    for r in range(3):
        for col in range(2):
            ctx.rectangle(x + s * (0.32 + col * 0.13), y + s * (0.28 + r * 0.14), s * 0.07, s * 0.07)
    ctx.fill()


def g_upgrade(ctx, x, y, s, c, a=1.0):
    g_circle_outline(ctx, x, y, s, c, a)
    g_arrow(ctx, x + s * 0.1, y + s * 0.08, s * 0.8, c, "up", a, bar=False)


def g_shield(ctx, x, y, s, c, a=1.0, filled=False):
    cx = x + s / 2.0
    ctx.move_to(cx, y + s * 0.12)
    ctx.curve_to(cx + s * 0.2, y + s * 0.2, cx + s * 0.3, y + s * 0.2, cx + s * 0.34, y + s * 0.2)
    ctx.curve_to(cx + s * 0.34, y + s * 0.6, cx + s * 0.2, y + s * 0.78, cx, y + s * 0.88)
    ctx.curve_to(cx - s * 0.2, y + s * 0.78, cx - s * 0.34, y + s * 0.6, cx - s * 0.34, y + s * 0.2)
    ctx.curve_to(cx - s * 0.3, y + s * 0.2, cx - s * 0.2, y + s * 0.2, cx, y + s * 0.12)
    ctx.close_path()
    if filled:
        set_colour(ctx, c, a)
        ctx.fill()
    else:
        pen(ctx, c, _lw(s), a)
        ctx.stroke()


def g_eye_off(ctx, x, y, s, c, a=1.0):
    pen(ctx, c, _lw(s), a)
    cx, cy = x + s / 2.0, y + s / 2.0
    ctx.move_to(x + s * 0.14, cy)
    ctx.curve_to(x + s * 0.3, cy - s * 0.26, x + s * 0.7, cy - s * 0.26, x + s * 0.86, cy)
    ctx.curve_to(x + s * 0.7, cy + s * 0.26, x + s * 0.3, cy + s * 0.26, x + s * 0.14, cy)
    ctx.stroke()
    ctx.arc(cx, cy, s * 0.09, 0, 2 * math.pi)
    ctx.stroke()
    ctx.move_to(x + s * 0.2, y + s * 0.2)
    ctx.line_to(x + s * 0.8, y + s * 0.8)
    ctx.stroke()


def g_signal(ctx, x, y, s, c, level, a=1.0):
    w = s * 0.16
    for i in range(3):
        h = s * (0.26 + 0.2 * i)
        bx = x + s * 0.2 + i * (w + s * 0.08)
        rounded_rect(ctx, bx, y + s * 0.8 - h, w, h, w * 0.35)
        set_colour(ctx, c if i < level else TEXT_DISABLED, a)
        ctx.fill()


def g_cloud(ctx, x, y, s, c, a=1.0, outline=False):
    ctx.new_path()
    ctx.arc(x + s * 0.34, y + s * 0.58, s * 0.17, math.pi * 0.5, math.pi * 1.5)
    ctx.arc(x + s * 0.5, y + s * 0.42, s * 0.2, math.pi * 1.1, math.pi * 1.95)
    ctx.arc(x + s * 0.68, y + s * 0.56, s * 0.19, math.pi * 1.4, math.pi * 0.5)
    ctx.close_path()
    if outline:
        pen(ctx, c, _lw(s), a)
        ctx.stroke()
    else:
        set_colour(ctx, c, a)
        ctx.fill()


def g_star(ctx, x, y, s, c, a=1.0):
    set_colour(ctx, c, a)
    cx, cy = x + s / 2.0, y + s * 0.53
    for i in range(10):
        r = s * (0.38 if i % 2 == 0 else 0.16)
        ang = -math.pi / 2 + i * math.pi / 5
        (ctx.move_to if i == 0 else ctx.line_to)(cx + r * math.cos(ang), cy + r * math.sin(ang))
    ctx.close_path()
    ctx.fill()


def g_image(ctx, x, y, s, c, a=1.0):
    pen(ctx, c, _lw(s), a)
    rounded_rect(ctx, x + s * 0.16, y + s * 0.22, s * 0.68, s * 0.56, s * 0.06)
    ctx.stroke()
    polyline(ctx, [(x + s * 0.2, y + s * 0.7), (x + s * 0.42, y + s * 0.48), (x + s * 0.56, y + s * 0.62),
                   (x + s * 0.66, y + s * 0.54), (x + s * 0.8, y + s * 0.68)])
    ctx.stroke()
    set_colour(ctx, c, a)
    ctx.arc(x + s * 0.64, y + s * 0.38, s * 0.06, 0, 2 * math.pi)
    ctx.fill()


GLYPHS = {
    "close": g_close, "minus": g_minus, "plus": g_plus, "maximize": g_maximize, "check": g_check,
    "gear": g_gear, "question": g_question, "info": g_info, "folder": g_folder, "folder_open": g_folder_open,
    "bubble": g_bubble, "trash": g_trash, "people": g_people, "person": g_person, "globe": g_globe,
    "link": g_link, "pause": g_pause, "play": g_play, "clock": g_clock, "exclaim": g_exclaim, "lock": g_lock,
    "power": g_power, "refresh": g_refresh, "swap": g_swap, "book": g_book, "building": g_building,
    "upgrade": g_upgrade, "shield": g_shield, "eye_off": g_eye_off, "cloud": g_cloud, "star": g_star,
    "image": g_image,
    "upload": lambda ctx, x, y, s, c, a=1.0: g_arrow(ctx, x, y, s, c, "up", a),
    "download": lambda ctx, x, y, s, c, a=1.0: g_arrow(ctx, x, y, s, c, "down", a),
    "chevron_down": lambda ctx, x, y, s, c, a=1.0: g_chevron(ctx, x, y, s, c, "down", a),
    "chevron_right": lambda ctx, x, y, s, c, a=1.0: g_chevron(ctx, x, y, s, c, "right", a),
    "chevron_up": lambda ctx, x, y, s, c, a=1.0: g_chevron(ctx, x, y, s, c, "up", a),
}


def glyph(ctx, name, x, y, s, colour, alpha=1.0):
    GLYPHS[name](ctx, x, y, s, colour, a=alpha)
