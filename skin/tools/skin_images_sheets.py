"""Images of the disk list: a drive and the card behind each drive item.

images(Image) answers the table entries; skin_images.py adds them to its table.
"""
import skin_draw as d


def drive(ctx, i, w, h):
    """A drive seen from the front: a rounded body, a darker band with a status light."""
    x, y, bw, bh = w * 0.08, h * 0.22, w * 0.84, h * 0.56
    d.fill_rounded(ctx, x, y, bw, bh, h * 0.1, "#e8ecf2")
    d.stroke_rounded(ctx, x, y, bw, bh, h * 0.1, "#b9c1cc")
    band = y + bh * 0.58
    d.set_colour(ctx, "#c9d0da")
    ctx.rectangle(x + 1, band, bw - 2, 1)
    ctx.fill()
    d.set_colour(ctx, d.SUCCESS)
    ctx.arc(x + bw * 0.82, y + bh * 0.78, h * 0.045, 0, 6.2832)
    ctx.fill()
    d.set_colour(ctx, "#9aa3b0")
    ctx.rectangle(x + bw * 0.14, y + bh * 0.74, bw * 0.4, h * 0.05)
    ctx.fill()


def drive_card(ctx, i, w, h):
    """Two frames: normal (white, hairline) and hot (accent tint, accent line)."""
    fill, line = (d.SURFACE, d.BORDER) if i == 0 else (d.ACCENT_TINT, d.ACCENT_TINT_STRONG)
    d.fill_rounded(ctx, 0.5, 0.5, w - 1, h - 1, 6, fill)
    d.stroke_rounded(ctx, 0.5, 0.5, w - 1, h - 1, 6, line)


def images(Image):
    return [
        Image("controls\\disk_drive.png", 32, 32, 1, drive),
        Image("controls\\disk_item_bg.png", 40, 40, 2, drive_card),
    ]
