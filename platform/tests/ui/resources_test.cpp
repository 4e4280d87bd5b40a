// Module resource tables: strings by id, data by type and id or name, and the copy into
// global memory read back through a stream, as picture resources are loaded.
#include "platform/resources/resources.h"

#include "platform/tests/ui/image_fixtures.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/base/error.h"
#include "platform/gdiplus/gdiplus.h"
#include "platform/resources/global_memory.h"
#include "platform/resources/stream.h"

namespace {

// A function-local static, so the bytes exist when kTable's initialiser asks for them and outlive
// the table that points at them.
const image_fixtures::Bytes& PngBytes() {
    static const auto bytes = image_fixtures::Png(2, 1, {0xFFFF0000u, 0x8000FF00u});
    return bytes;
}
// Only looked up and measured, never decoded, so it need not be a real bitmap.
const uint8_t kWatermark[] = {'B', 'M', 1, 2, 3};

// This program's own table.
const vesk::resources::ModuleResources kTable({{101, u"同步完成"}, {102, u"Vesk云盘"}, {103, u""}},
                                              {{0, u"PNG", 201, {}, PngBytes().data(), PngBytes().size()},
                                               {2, {}, 0, u"WATERMARK", kWatermark, sizeof kWatermark},
                                               {0, u"PNG", 202, {}, kWatermark, 0}});

}  // namespace

TEST(Resources, LoadStringCopiesCutsAndPoints) {
    char16_t buf[16];
    // The result counts characters without the terminator.
    EXPECT_EQ(LoadStringW(nullptr, 101, buf, 16), 4);
    EXPECT_EQ(WString(buf), u"同步完成");
    EXPECT_EQ(LoadStringW(nullptr, 102, buf, 4), 3);  // cut to size - 1, terminated
    EXPECT_EQ(WString(buf), u"Ves");
    const char16_t* direct = nullptr;
    // With a size of 0 the buffer argument is taken as the address of a pointer, which is set to
    // the resource's own text. Nothing is copied, and the returned 6 is the length to read by.
    EXPECT_EQ(LoadStringW(nullptr, 102, reinterpret_cast<char16_t*>(&direct), 0), 6);
    EXPECT_EQ(WString(direct, 6), u"Vesk云盘");
    // An existing but empty string also returns 0, so the result alone does not tell it from the
    // missing id below.
    EXPECT_EQ(LoadStringW(nullptr, 103, buf, 16), 0);
    SetLastError(0);
    EXPECT_EQ(LoadStringW(nullptr, 999, buf, 16), 0);
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(LoadStringW(GetModuleHandleW(nullptr), 101, buf, 16), 4);  // the program by handle
}

TEST(Resources, FindByIdNameAndNumberText) {
    // Type names match in any case: the table says "PNG".
    HRSRC png = FindResourceW(nullptr, MAKEINTRESOURCEW(201), u"png");
    ASSERT_NE(png, nullptr);
    EXPECT_EQ(SizeofResource(nullptr, png), PngBytes().size());
    const void* bytes = LockResource(LoadResource(nullptr, png));
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(std::memcmp(bytes, PngBytes().data(), PngBytes().size()), 0);
    // A name of # and digits stands for the numeric id, and finds the very same entry.
    EXPECT_EQ(FindResourceW(nullptr, u"#201", u"PNG"), png);

    HRSRC mark = FindResourceW(nullptr, u"watermark", RT_BITMAP);
    ASSERT_NE(mark, nullptr);
    EXPECT_EQ(SizeofResource(nullptr, mark), sizeof kWatermark);

    const struct {
        const char16_t* name;
        const char16_t* type;
        DWORD error;
    } missing[] = {
        {MAKEINTRESOURCEW(999), u"PNG", ERROR_RESOURCE_NAME_NOT_FOUND},
        {MAKEINTRESOURCEW(201), u"JPG", ERROR_RESOURCE_TYPE_NOT_FOUND},
        {u"WATERMARK", u"PNG", ERROR_RESOURCE_NAME_NOT_FOUND},
        {u"#20x", u"PNG", ERROR_RESOURCE_NAME_NOT_FOUND},
        {u"#", u"PNG", ERROR_RESOURCE_NAME_NOT_FOUND},
    };
    // Id 201 exists but JPG does not, so the type is reported; WATERMARK exists only as a bitmap,
    // so under PNG the name is. "#20x" and "#" are not numbers and must not match an id by their
    // leading part.
    for (const auto& m : missing) {
        SetLastError(0);
        EXPECT_EQ(FindResourceW(nullptr, m.name, m.type), nullptr);
        EXPECT_EQ(GetLastError(), m.error);
    }
}

TEST(Resources, PngResourceThroughGlobalMemoryAndStream) {
    HRSRC res = FindResourceW(nullptr, MAKEINTRESOURCEW(201), u"PNG");
    DWORD size = SizeofResource(nullptr, res);
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(GlobalSize(block), size);
    std::memcpy(GlobalLock(block), LockResource(LoadResource(nullptr, res)), size);
    GlobalUnlock(block);
    IStream* stream = nullptr;
    // FALSE leaves the block with the caller, who must free it, and only after the stream that
    // reads from it is released.
    ASSERT_EQ(CreateStreamOnHGlobal(block, FALSE, &stream), S_OK);
    GpBitmap* bitmap = nullptr;
    ASSERT_EQ(GdipCreateBitmapFromStream(stream, &bitmap), Ok);
    stream->Release();
    // GlobalFree returns null on success. The size and pixel checks come after this on purpose:
    // the decoded bitmap must not need the stream or the block any more.
    EXPECT_EQ(GlobalFree(block), nullptr);
    UINT w = 0;
    GdipGetImageWidth(bitmap, &w);
    EXPECT_EQ(w, 2u);
    ARGB c = 0;
    GdipBitmapGetPixel(bitmap, 0, 0, &c);
    EXPECT_EQ(c, 0xFFFF0000u);
    GdipDisposeImage(bitmap);

    // An empty resource gives an empty stream, which no picture comes from.
    HRSRC empty = FindResourceW(nullptr, MAKEINTRESOURCEW(202), u"PNG");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(SizeofResource(nullptr, empty), 0u);
    IStream* none = nullptr;
    // With TRUE the stream owns the block and frees it at the last Release, so there is no
    // GlobalFree here.
    ASSERT_EQ(CreateStreamOnHGlobal(GlobalAlloc(GMEM_MOVEABLE, 0), TRUE, &none), S_OK);
    EXPECT_NE(GdipCreateBitmapFromStream(none, &bitmap), Ok);
    none->Release();
}

namespace {
LARGE_INTEGER Move(LONGLONG v) {
    LARGE_INTEGER m{};
    m.QuadPart = v;
    return m;
}
}  // namespace

TEST(Resources, MemoryStreamReadsWritesAndSeeks) {
    const BYTE data[] = {1, 2, 3, 4, 5};
    IStream* s = SHCreateMemStream(data, sizeof data);
    ASSERT_NE(s, nullptr);
    BYTE buf[8] = {};
    ULONG got = 0;
    EXPECT_EQ(s->Read(buf, 3, &got), S_OK);
    EXPECT_EQ(got, 3u);
    EXPECT_EQ(buf[2], 3);
    EXPECT_EQ(s->Read(buf, 8, &got), S_OK);  // a short read at the end is not an error
    EXPECT_EQ(got, 2u);
    // At the very end a read still succeeds, so callers have to look at the count and not at the
    // result to know they are done.
    EXPECT_EQ(s->Read(buf, 8, &got), S_OK);
    EXPECT_EQ(got, 0u);
    ULARGE_INTEGER pos{};
    // Two back from the end of 5 bytes is position 3.
    EXPECT_EQ(s->Seek(Move(-2), STREAM_SEEK_END, &pos), S_OK);
    EXPECT_EQ(pos.QuadPart, 3u);
    // A position before the start is refused.
    EXPECT_EQ(s->Seek(Move(-1), STREAM_SEEK_SET, &pos), STG_E_INVALIDFUNCTION);
    EXPECT_EQ(s->Seek(Move(7), STREAM_SEEK_SET, &pos), S_OK);  // past the end is allowed
    const BYTE more[] = {9};
    ULONG written = 0;
    EXPECT_EQ(s->Write(more, 1, &written), S_OK);  // the gap is zero-filled
    STATSTG stat{};
    EXPECT_EQ(s->Stat(&stat, 0), S_OK);
    // One byte written at position 7 makes the size 8, with 5 and 6 as the gap.
    EXPECT_EQ(stat.cbSize.QuadPart, 8u);
    // Reads positions 5 to 7, which must give 0, 0, 9.
    s->Seek(Move(5), STREAM_SEEK_SET, nullptr);
    s->Read(buf, 3, &got);
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(buf[2], 9);
    s->AddRef();
    // Release answers the references left: 2 after AddRef, then 1, then 0, which destroys the
    // stream.
    EXPECT_EQ(s->Release(), 1u);
    EXPECT_EQ(s->Release(), 0u);
}
