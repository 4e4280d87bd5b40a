"""Images of the search box and the path bar.

images(Image) answers the table entries; skin_images.py adds them to its table.
"""
import math

import skin_draw as d

NORMAL, HOT, PUSHED, DISABLED = range(4)


def text_field(ctx, i, w, h):
    """A white field: grey border, darker when hot, blue with a soft ring while editing,
    grey fill when disabled. Drawn as a nine-grid."""
    fill = d.DISABLED_FILL if i == DISABLED else d.SURFACE
    border = [d.BORDER_STRONG, "#a9aeb8", d.ACCENT, d.BORDER][i]
    d.fill_rounded(ctx, 0.5, 0.5, w - 1, h - 1, 4, fill)
    d.stroke_rounded(ctx, 0.5, 0.5, w - 1, h - 1, 4, border)
    if i == PUSHED:
        d.stroke_rounded(ctx, 1.5, 1.5, w - 3, h - 3, 3, d.ACCENT, 1.0, 0.25)


def magnifier(ctx, i, w, h):
    """The search button: a lens with its handle; blue when hot, darker when pushed."""
    colour = [d.TEXT_MUTED, d.ACCENT, d.ACCENT_PUSHED, d.TEXT_DISABLED][i]
    s = min(w, h) * 0.5
    cx, cy, r = w / 2.0 - s * 0.12, h / 2.0 - s * 0.12, s * 0.34
    d.pen(ctx, colour, max(1.4, s * 0.12))
    ctx.arc(cx, cy, r, 0, 2 * math.pi)
    ctx.stroke()
    k = r / math.sqrt(2)
    ctx.move_to(cx + k, cy + k)
    ctx.line_to(cx + k + s * 0.3, cy + k + s * 0.3)
    ctx.stroke()


def crumb_panel(ctx, i, w, h):
    """Behind a path element or arrow: nothing, a grey pad when hot, a blue pad when its
    drop-down is open. Drawn as a nine-grid."""
    if i == HOT:
        d.fill_rounded(ctx, 1, 3, w - 2, h - 6, 3, "#eceef1")
    elif i == PUSHED:
        d.fill_rounded(ctx, 1, 3, w - 2, h - 6, 3, d.ACCENT_TINT_STRONG)


def crumb_arrow(direction):
    def paint(ctx, i, w, h):
        colour = [d.TEXT_MUTED, d.TEXT_SECONDARY, d.ACCENT_PUSHED, d.TEXT_DISABLED][i]
        s = 12
        d.g_chevron(ctx, (w - s) / 2.0, (h - s) / 2.0, s, colour, direction, weight=1.2)
    return paint


def images(Image):
    return [
        Image("controls\\search_box.png", 60, 32, 4, text_field),
        Image("controls\\search_btn.png", 32, 32, 4, magnifier),
        Image("controls\\path_frame.png", 60, 30, 4, text_field),
        Image("controls\\path_panel.png", 24, 30, 4, crumb_panel),
        Image("controls\\path_arrow.png", 16, 30, 4, crumb_arrow("right")),
        Image("controls\\path_down_arrow.png", 16, 30, 4, crumb_arrow("down")),
    ]
