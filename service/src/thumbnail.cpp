/*
 * Turns the bytes of a picture file into a PNG whose longer side is at most the given edge. The
 * bytes pass through a pixbuf loader, the decoded picture is scaled down or used as it is, and the
 * result is encoded into a library buffer that is then copied to the caller's string. Pixbufs are
 * reference counted, so the code pairs the references it takes with releases on the way out.
 */
#include "service/src/thumbnail.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>

namespace vesk::service {

namespace {

// Reads a picture from memory; nullptr when the bytes are none the library knows.
GdkPixbuf* DecodePicture(const std::string& image) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    GError* error = nullptr;
    bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(image.data()), image.size(),
                                      &error) != FALSE;
    if (error) g_clear_error(&error);
    // Closing is needed in every case: it ends the loader's work on the bytes.
    ok = gdk_pixbuf_loader_close(loader, &error) != FALSE && ok;
    if (error) g_clear_error(&error);
    GdkPixbuf* picture = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    // The loader owns the picture it hands out, so it needs a reference of its own to outlive the
    // loader. The caller has to release it.
    if (picture) g_object_ref(picture);
    g_object_unref(loader);
    return picture;
}

}  // namespace

bool MakeThumbnailPng(const std::string& image, int edge, std::string* png) {
    if (image.empty() || edge < 1) return false;
    GdkPixbuf* picture = DecodePicture(image);
    if (!picture) return false;
    const int width = gdk_pixbuf_get_width(picture), height = gdk_pixbuf_get_height(picture);
    bool ok = width > 0 && height > 0;
    GdkPixbuf* small = nullptr;
    if (ok) {
        const int longest = std::max(width, height);
        if (longest <= edge) {
            // A second reference instead of a copy: the two releases at the end then fit both
            // branches.
            small = GDK_PIXBUF(g_object_ref(picture));
        } else {
            // The product is taken in 64 bits because width * edge can exceed an int. A very flat
            // picture must not shrink to nothing: 4000 x 10 at edge 128 gives 128 x 0, which is
            // raised to 128 x 1.
            const int w = std::max(1, static_cast<int>(static_cast<int64_t>(width) * edge / longest));
            const int h = std::max(1, static_cast<int>(static_cast<int64_t>(height) * edge / longest));
            small = gdk_pixbuf_scale_simple(picture, w, h, GDK_INTERP_BILINEAR);
        }
        ok = small != nullptr;
    }
    gchar* buffer = nullptr;
    gsize size = 0;
    if (ok) {
        GError* error = nullptr;
        ok = gdk_pixbuf_save_to_buffer(small, &buffer, &size, "png", &error, nullptr) != FALSE;
        if (error) g_clear_error(&error);
    }
    // The caller's string is written on success only.
    if (ok) png->assign(buffer, size);
    g_free(buffer);
    if (small) g_object_unref(small);
    g_object_unref(picture);
    return ok;
}

}  // namespace vesk::service
