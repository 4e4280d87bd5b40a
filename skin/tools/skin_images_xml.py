"""Images of the windows built from skin documents: the pop-up mask for displays without
per-pixel alpha, the picture notice's and the captcha's stand-in pictures, and the
captcha's refresh button.

images(Image) answers the table entries; skin_images.py adds them to its table.
"""
import math

import cairo

import skin_draw as d

HOT, PUSHED = 1, 2


def popup_mask(ctx, i, w, h):
    """The region of pop_wnd_bg.png's card: white inside the shadow margins 10, 6, 10, 14,
    black outside (nine-grid 20)."""
    ctx.set_source_rgb(0, 0, 0)
    ctx.rectangle(0, 0, w, h)
    ctx.fill()
    d.fill_rounded(ctx, 10, 6, w - 20, h - 20, 6, "#ffffff")


def landscape(top, bottom, hills, sun):
    """A calm picture: a sky gradient, a sun and two rows of hills."""
    def paint(ctx, i, w, h):
        sky = cairo.LinearGradient(0, 0, 0, h)
        sky.add_color_stop_rgba(0, *d.rgba(top))
        sky.add_color_stop_rgba(1, *d.rgba(bottom))
        ctx.set_source(sky)
        ctx.rectangle(0, 0, w, h)
        ctx.fill()
        d.set_colour(ctx, sun, 0.9)
        ctx.arc(w * 0.78, h * 0.3, h * 0.12, 0, 2 * math.pi)
        ctx.fill()
        for k, (colour, base, amp) in enumerate(((hills[0], 0.62, 0.12), (hills[1], 0.78, 0.09))):
            ctx.move_to(0, h)
            steps = 24
            for s in range(steps + 1):
                x = w * s / steps
                y = h * (base - amp * math.sin(s / steps * math.pi * (2 + k) + k))
                ctx.line_to(x, y)
            ctx.line_to(w, h)
            ctx.close_path()
            d.set_colour(ctx, colour)
            ctx.fill()
    return paint


def notice_banner(ctx, i, w, h):
    """The picture notice's stand-in: an accent banner with the product's cloud."""
    g = cairo.LinearGradient(0, 0, w, h)
    g.add_color_stop_rgba(0, *d.rgba("#2b7cf6"))
    g.add_color_stop_rgba(1, *d.rgba("#5aa2ff"))
    ctx.set_source(g)
    ctx.rectangle(0, 0, w, h)
    ctx.fill()
    for k in range(3):
        d.set_colour(ctx, "#ffffff", 0.08 + 0.04 * k)
        ctx.arc(w * (0.15 + 0.3 * k), h * (1.1 - 0.2 * k), h * (0.5 + 0.1 * k), 0, 2 * math.pi)
        ctx.fill()
    s = h * 0.42
    d.glyph(ctx, "cloud", w - s - h * 0.2, (h - s) / 2.0, s, "#ffffff")
    d.text(ctx, "新功能上线", h * 0.2, h * 0.44, h * 0.15, "#ffffff", bold=True)
    d.text(ctx, "多端同步，更快更稳", h * 0.2, h * 0.66, h * 0.09, "#ffffff", alpha=0.85)


def refresh_button(ctx, i, w, h):
    """A circular-arrow glyph: grey, darker on a pad when hot, accent when pushed, faded
    when disabled."""
    colour = [d.TEXT_MUTED, d.TEXT, d.ACCENT_PUSHED, d.TEXT_DISABLED][i]
    if i in (HOT, PUSHED):
        d.fill_rounded(ctx, 0, 0, w, h, 4, "#eceef1" if i == HOT else "#dbe6fb")
    s = min(w, h) - 6
    d.glyph(ctx, "refresh", (w - s) / 2.0, (h - s) / 2.0, s, colour)


def picture_close(ctx, i, w, h):
    """A close button over a picture: a white cross on a dark translucent disc (deeper when
    hot and pushed, faint when disabled)."""
    alpha = [0.28, 0.45, 0.6, 0.12][i]
    d.set_colour(ctx, "#000000", alpha)
    ctx.arc(w / 2.0, h / 2.0, min(w, h) / 2.0 - 1, 0, 2 * math.pi)
    ctx.fill()
    s = min(w, h) - 12
    d.glyph(ctx, "close", (w - s) / 2.0, (h - s) / 2.0, s, "#ffffff", alpha=0.5 if i == 3 else 1.0)


def images(Image):
    return [
        Image("pop_wnd\\pop_wnd_mask.png", 100, 100, 1, popup_mask),
        Image("pop_wnd\\notice_default.png", 300, 150, 1, notice_banner),
        Image("pop_wnd\\picture_close.png", 24, 24, 4, picture_close),
        Image("slide_captcha\\bg_default.png", 328, 162, 1,
              landscape("#9cc7f5", "#e6f1fd", ("#7fb48a", "#4f8f64"), "#ffd27a")),
        Image("slide_captcha\\piece_default.png", 48, 48, 1, piece),
        Image("slide_captcha\\btn_refresh.png", 24, 24, 4, refresh_button),
    ]


def piece(ctx, i, w, h):
    """The captcha's stand-in piece: a rounded tile of the picture with a white rim."""
    d.fill_rounded(ctx, 2, 2, w - 4, h - 4, 6, "#6fa7e0")
    d.stroke_rounded(ctx, 2, 2, w - 4, h - 4, 6, "#ffffff", width=2.0)
