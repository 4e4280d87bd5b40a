// Thumbnails through the facade against the local cloud service: an uncached picture is
// fetched with the account's login, kept in the thumbnail cache under its cloud path's
// name and announced to a window of the window system; a second ask is answered from the
// cache without a request; a file that is no picture and a cut reply leave no file.
#include "engine/facade/sync.h"
#include "engine/tests/engine_service_fixture.h"
#include "platform/com/com.h"
#include "platform/threads/msgqueue.h"
#include "platform/windows/window.h"

// After the window system's headers: its TRUE and FALSE come first.
#include <gdk-pixbuf/gdk-pixbuf.h>

namespace {

using engine_service::EngineServiceTest;

constexpr UINT kThumbMessage = WM_APP + 0x31;

struct Told {
    bool told = false;
    WPARAM code = 0;
    std::string path;
};

// A window of this thread that the thumbnail messages are posted to.
class ThumbWindow {
public:
    ThumbWindow() {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = DefWindowProcW;
        wc.lpszClassName = u"VeskThumbTestWindow";
        RegisterClassExW(&wc);
        hwnd = CreateWindowExW(0, wc.lpszClassName, u"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                               nullptr);
    }
    ~ThumbWindow() { DestroyWindow(hwnd); }

    // Pumps this thread's queue until the window gets the thumbnail message.
    Told Wait() {
        Told told;
        WaitUntil([&] {
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                if (msg.hwnd == hwnd && msg.message == kThumbMessage) {
                    told.told = true;
                    told.code = msg.wParam;
                    BSTR text = reinterpret_cast<BSTR>(msg.lParam);
                    told.path = text ? WideToUtf8(WString(text)) : std::string();
                    SysFreeString(text);
                    return true;
                }
                DispatchMessageW(&msg);
            }
            return false;
        });
        return told;
    }

    HWND hwnd = nullptr;
};

// A PNG of width x height, red on the left half and blue on the right.
std::string TwoColourPng(int width, int height) {
    GdkPixbuf* picture = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
    guchar* pixels = gdk_pixbuf_get_pixels(picture);
    const int stride = gdk_pixbuf_get_rowstride(picture);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            guchar* p = pixels + y * stride + x * 3;
            p[0] = x < width / 2 ? 255 : 0;
            p[1] = 0;
            p[2] = x < width / 2 ? 0 : 255;
        }
    gchar* buffer = nullptr;
    gsize size = 0;
    gdk_pixbuf_save_to_buffer(picture, &buffer, &size, "png", nullptr, nullptr);
    std::string png(buffer, size);
    g_free(buffer);
    g_object_unref(picture);
    return png;
}

class ThumbnailServiceTest : public EngineServiceTest {
protected:
    void Put(const std::string& path, const std::string& bytes) {
        const std::string file = scratch_.Native("upload.bin");
        std::ofstream(file, std::ios::binary) << bytes;
        ASSERT_FALSE(Value(Tool("put --eid acme --path " + path + " --file " + file), "nid").empty());
    }
    static bool Cached(const WString& cloudPath) {
        return std::filesystem::exists(WideToUtf8(GetThumbnailCachePath(cloudPath)));
    }
};

TEST_F(ThumbnailServiceTest, FetchedOnceCachedUnderItsNameAndAnnouncedToTheWindow) {
    Put("/Pics/Wide.png", TwoColourPng(400, 200));
    Put("/Docs/note.txt", "no picture here");
    const std::string counter = AddCounter("File.getThumbnail");
    StartEngine();
    ASSERT_TRUE(WaitState(kStateLoginOk)) << EngineScratch::EngineLogText();
    ThumbWindow window;
    ASSERT_NE(window.hwnd, nullptr);

    // Uncached: fetched, kept under the name of the cloud path, the window told where.
    const WString picture = u"\\Pics\\wide.PNG";
    ASSERT_FALSE(Cached(picture));
    ASSERT_NE(engine_->GetThumbnail(picture.c_str(), window.hwnd, kThumbMessage), 0);
    Told told = window.Wait();
    ASSERT_TRUE(told.told) << EngineScratch::EngineLogText();
    EXPECT_EQ(told.code, 0u);
    const std::string cached = WideToUtf8(GetThumbnailCachePath(picture));
    EXPECT_EQ(told.path, cached);
    EXPECT_EQ(Counted(counter), 1);

    // What the service made of the 400 x 200 picture: 128 x 64, its halves kept.
    GError* error = nullptr;
    GdkPixbuf* small = gdk_pixbuf_new_from_file(cached.c_str(), &error);
    ASSERT_NE(small, nullptr) << (error ? error->message : "");
    EXPECT_EQ(gdk_pixbuf_get_width(small), 128);
    EXPECT_EQ(gdk_pixbuf_get_height(small), 64);
    const guchar* pixels = gdk_pixbuf_get_pixels(small);
    const int stride = gdk_pixbuf_get_rowstride(small), step = gdk_pixbuf_get_n_channels(small);
    const guchar* left = pixels + 32 * stride + 10 * step;
    const guchar* right = pixels + 32 * stride + 118 * step;
    EXPECT_GT(left[0], 200);
    EXPECT_LT(left[2], 50);
    EXPECT_LT(right[0], 50);
    EXPECT_GT(right[2], 200);
    g_object_unref(small);

    // Cached: told at once, no request.
    EXPECT_EQ(engine_->GetThumbnail(u"\\pics\\WIDE.png", window.hwnd, kThumbMessage), 1);
    told = window.Wait();
    ASSERT_TRUE(told.told);
    EXPECT_EQ(told.code, 0u);
    EXPECT_EQ(told.path, cached);
    EXPECT_EQ(Counted(counter), 1);

    // A file without a picture: 404, no file.
    ASSERT_NE(engine_->GetThumbnail(u"\\Docs\\note.txt", window.hwnd, kThumbMessage), 0);
    told = window.Wait();
    ASSERT_TRUE(told.told);
    EXPECT_EQ(told.code, 404u);
    EXPECT_EQ(told.path, "");
    EXPECT_FALSE(Cached(u"\\Docs\\note.txt"));
}

TEST_F(ThumbnailServiceTest, ACutReplyLeavesNoFileUnderTheThumbnailsName) {
    Put("/Pics/Tall.png", TwoColourPng(90, 300));
    StartEngine();
    ASSERT_TRUE(WaitState(kStateLoginOk)) << EngineScratch::EngineLogText();
    ThumbWindow window;
    Tool("fault add --target File.getThumbnail --action drop --count -1");
    ASSERT_NE(engine_->GetThumbnail(u"\\Pics\\Tall.png", window.hwnd, kThumbMessage), 0);
    Told told = window.Wait();
    ASSERT_TRUE(told.told);
    EXPECT_NE(told.code, 0u);
    EXPECT_EQ(told.path, "");
    EXPECT_FALSE(Cached(u"\\Pics\\Tall.png"));
    const std::string folder = WideToUtf8(GetThumbnailCachePath(u"\\Pics\\Tall.png"));
    EXPECT_TRUE(std::filesystem::is_empty(std::filesystem::path(folder).parent_path()));

    // Without the fault the next ask gets the whole picture, 90 x 300 made 38 x 128.
    Tool("fault clear");
    ASSERT_NE(engine_->GetThumbnail(u"\\Pics\\Tall.png", window.hwnd, kThumbMessage), 0);
    told = window.Wait();
    ASSERT_TRUE(told.told);
    EXPECT_EQ(told.code, 0u);
    GdkPixbuf* small = gdk_pixbuf_new_from_file(told.path.c_str(), nullptr);
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(gdk_pixbuf_get_width(small), 38);
    EXPECT_EQ(gdk_pixbuf_get_height(small), 128);
    g_object_unref(small);
}

}  // namespace
