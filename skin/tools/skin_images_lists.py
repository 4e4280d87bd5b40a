"""Images of the lists: the column header band and the row button that pauses and resumes
a transfer. Called from skin_images.py, which owns the table."""
import skin_draw as d
from skin_draw import glyph


def header_band(ctx, i, w, h):
    """Three frames: normal, hot, pressed; a hairline closes the band below and parts the
    columns on the right."""
    d.set_colour(ctx, ["#f7f8fa", "#eef0f3", "#e6e9ee"][i])
    ctx.rectangle(0, 0, w, h)
    ctx.fill()
    d.set_colour(ctx, d.BORDER)
    ctx.rectangle(0, h - 1, w, 1)
    ctx.fill()
    ctx.rectangle(w - 1, 8, 1, h - 16)
    ctx.fill()


def pause_resume(ctx, i, w, h):
    """Eight frames: pause (normal, hot, pushed, disabled), then resume in the same states,
    the look of a paused transfer."""
    state, name = i % 4, "pause" if i < 4 else "play"
    colour = [d.TEXT_MUTED, d.ACCENT, d.ACCENT_PUSHED, d.TEXT_DISABLED][state]
    if state in (1, 2):
        d.fill_rounded(ctx, 0, 0, w, h, 4, "#eceef1" if state == 1 else "#dbe6fb")
    s = min(w, h) - 8
    glyph(ctx, name, (w - s) / 2.0, (h - s) / 2.0, s, colour)


def images(Image):
    return [
        # Nine-grid 1, 1, 1, 1.
        Image("list_header_bg.png", 40, 32, 3, header_band),
        Image("list_btn_pause.png", 24, 24, 8, pause_resume),
    ]
