"""Images of the slider, the animations, the calendar and the speed gauge.

images(Image) answers the table entries; skin_images.py adds them to its table.
"""
import math

import cairo

import skin_draw as d

NORMAL, HOT, PUSHED, DISABLED = range(4)

TRACK = "#e5e8ee"


def slider_thumb(ctx, i, w, h):
    """A white knob with a blue ring; hot and pushed add a soft halo, disabled is grey."""
    cx, cy = w / 2.0, h / 2.0
    if i in (HOT, PUSHED):
        d.set_colour(ctx, d.ACCENT, 0.14 if i == HOT else 0.24)
        ctx.arc(cx, cy, w / 2.0, 0, 2 * math.pi)
        ctx.fill()
    d.set_colour(ctx, "#0f1729", 0.12)
    ctx.arc(cx, cy + 0.6, w * 0.34, 0, 2 * math.pi)
    ctx.fill()
    d.set_colour(ctx, d.SURFACE)
    ctx.arc(cx, cy, w * 0.32, 0, 2 * math.pi)
    ctx.fill()
    ring = [d.ACCENT, d.ACCENT_HOT, d.ACCENT_PUSHED, d.BORDER_STRONG][i]
    d.pen(ctx, ring, w * 0.1)
    ctx.arc(cx, cy, w * 0.27, 0, 2 * math.pi)
    ctx.stroke()


def rounded_bar(colours):
    """Frames of rounded bars, one colour each (a pair of colours is a gradient)."""
    def paint(ctx, i, w, h):
        c = colours[i]
        if isinstance(c, tuple):
            grad = cairo.LinearGradient(0, 0, w, 0)
            grad.add_color_stop_rgba(0, *d.rgba(c[0]))
            grad.add_color_stop_rgba(1, *d.rgba(c[1]))
            d.rounded_rect(ctx, 0, 0, w, h, h / 2.0)
            ctx.set_source(grad)
            ctx.fill()
        else:
            d.fill_rounded(ctx, 0, 0, w, h, h / 2.0, c)
    return paint


def loading_strip(ctx, i, w, h):
    """Eight steps of a turning arc over a pale ring."""
    s = min(w, h)
    cx, cy, r = w / 2.0, h / 2.0, s * 0.36
    d.pen(ctx, "#e3ecfd", s * 0.11)
    ctx.arc(cx, cy, r, 0, 2 * math.pi)
    ctx.stroke()
    start = -math.pi / 2 + i * math.pi / 4
    d.pen(ctx, d.ACCENT, s * 0.11)
    ctx.arc(cx, cy, r, start, start + math.pi * 0.6)
    ctx.stroke()


def calendar_day(selected_colour):
    """Day cells: nothing, a pale pad when hot, a filled pad when selected, a grey pad disabled."""
    def paint(ctx, i, w, h):
        if i == HOT:
            d.fill_rounded(ctx, 1, 1, w - 2, h - 2, 4, d.ACCENT_TINT)
        elif i == PUSHED:
            d.fill_rounded(ctx, 1, 1, w - 2, h - 2, 4, selected_colour)
        elif i == DISABLED:
            d.fill_rounded(ctx, 1, 1, w - 2, h - 2, 4, d.DISABLED_FILL)
    return paint


def month_button(direction):
    """The calendar's month arrows: a muted chevron, a grey pad when hot, blue when pushed."""
    def paint(ctx, i, w, h):
        if i in (HOT, PUSHED):
            d.fill_rounded(ctx, 0, 0, w, h, 4, "#eceef1" if i == HOT else "#dbe6fb")
        colour = [d.TEXT_MUTED, d.TEXT, d.ACCENT_PUSHED, d.TEXT_DISABLED][i]
        d.g_chevron(ctx, w * 0.2, h * 0.2, min(w, h) * 0.6, colour, direction)
    return paint


def speed_dial(ctx, i, w, h):
    """The dial face: a white disc, the grey track under the progress arc, ticks every 10
    units from 150 degrees clockwise to 390, and the figures every 40."""
    cx, cy = w / 2.0, h / 2.0
    R = w / 2.0
    d.set_colour(ctx, "#0f1729", 0.06)
    ctx.arc(cx, cy + 1, R - 0.5, 0, 2 * math.pi)
    ctx.fill()
    d.set_colour(ctx, d.SURFACE)
    ctx.arc(cx, cy, R - 1.5, 0, 2 * math.pi)
    ctx.fill()
    d.pen(ctx, "#e6e9ef", 1.0)
    ctx.arc(cx, cy, R - 2, 0, 2 * math.pi)
    ctx.stroke()
    # The track the progress arc covers: the gauge draws its arc 0.465 of the size from the centre.
    d.pen(ctx, TRACK, w * 0.02)
    ctx.arc(cx, cy, w * 0.465, math.radians(150), math.radians(390))
    ctx.stroke()
    for v in range(0, 241, 10):
        a = math.radians(150 + v)
        major = v % 40 == 0
        r1, r2 = w * 0.41, w * (0.355 if major else 0.38)
        d.pen(ctx, d.TEXT_SECONDARY if major else d.BORDER_STRONG, w * (0.011 if major else 0.007))
        ctx.move_to(cx + r1 * math.cos(a), cy + r1 * math.sin(a))
        ctx.line_to(cx + r2 * math.cos(a), cy + r2 * math.sin(a))
        ctx.stroke()
        if major:
            rt = w * 0.29
            d.text(ctx, str(v), cx + rt * math.cos(a), cy + rt * math.sin(a) + w * 0.022, w * 0.06, d.TEXT_MUTED,
                   align="center")


def speed_center(ctx, i, w, h):
    cx, cy, r = w / 2.0, h / 2.0, min(w, h) / 2.0
    d.set_colour(ctx, "#0f1729", 0.16)
    ctx.arc(cx, cy + 0.8, r - 1, 0, 2 * math.pi)
    ctx.fill()
    d.set_colour(ctx, d.SURFACE)
    ctx.arc(cx, cy, r - 1.5, 0, 2 * math.pi)
    ctx.fill()
    d.pen(ctx, d.ACCENT, r * 0.3)
    ctx.arc(cx, cy, r * 0.5, 0, 2 * math.pi)
    ctx.stroke()


def images(Image):
    return [
        Image("controls\\slider_btn.png", 20, 20, 4, slider_thumb),
        Image("controls\\slider_track.png", 12, 6, 2, rounded_bar([d.ACCENT, TRACK])),
        Image("controls\\anim_loading.png", 24, 24, 8, loading_strip),
        Image("controls\\anim_bar.png", 40, 6, 2, rounded_bar([TRACK, (d.ACCENT_HOT, d.ACCENT)])),
        Image("controls\\calendar_day.png", 28, 26, 4, calendar_day(d.ACCENT)),
        Image("controls\\calendar_day_other.png", 28, 26, 4, calendar_day(d.ACCENT_DISABLED)),
        Image("controls\\calendar_prev.png", 24, 24, 4, month_button("left")),
        Image("controls\\calendar_next.png", 24, 24, 4, month_button("right")),
        Image("controls\\speed_dial.png", 200, 200, 1, speed_dial),
        Image("controls\\speed_center.png", 20, 20, 1, speed_center),
    ]
