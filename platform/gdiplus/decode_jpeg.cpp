#include "platform/gdiplus/decode.h"  // before jpeglib, whose TRUE and FALSE are macros

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>
#include <jerror.h>

namespace vesk::gdiplus {
namespace {

struct ErrorManager {
    jpeg_error_mgr base;
    jmp_buf jump;
};

[[noreturn]] void OnError(j_common_ptr info) {
    longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1);
}

// A picture that ends early is refused: the library would fill its missing rows with grey.
void OnMessage(j_common_ptr info, int level) {
    if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF)
        longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1);
}

void Quiet(j_common_ptr) {}

// The library's working memory beyond the picture itself (progressive pictures keep all
// their coefficients).
constexpr long kMaxJpegWorkBytes = 512L << 20;

}  // namespace

Status DecodeJpeg(const uint8_t* data, size_t size, DecodedImage& out) {
    jpeg_decompress_struct info{};
    ErrorManager err{};
    info.err = jpeg_std_error(&err.base);
    err.base.error_exit = OnError;
    err.base.emit_message = OnMessage;
    err.base.output_message = Quiet;
    // Locals changed after setjmp and read after a jump must be volatile.
    cairo_surface_t* volatile surface = nullptr;
    volatile Status status = InvalidParameter;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&info);
        if (surface) cairo_surface_destroy(surface);
        return status;
    }
    jpeg_create_decompress(&info);
    info.mem->max_memory_to_use = kMaxJpegWorkBytes;
    jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
    jpeg_read_header(&info, TRUE);
    info.out_color_space = JCS_EXT_BGRA;
    cairo_surface_t* s = nullptr;
    Status st = NewImageSurface(info.image_width, info.image_height, &s);
    if (st != Ok) {
        jpeg_destroy_decompress(&info);
        return st;
    }
    surface = s;
    jpeg_start_decompress(&info);
    int stride = cairo_image_surface_get_stride(s);
    uint8_t* pixels = cairo_image_surface_get_data(s);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = pixels + static_cast<size_t>(info.output_scanline) * stride;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    cairo_surface_mark_dirty(s);
    out.surface = s;
    out.hasAlpha = false;
    return Ok;
}

}  // namespace vesk::gdiplus
