/*
 * Builds the data sent along with engine notifications. Fixed-size records are zeroed first and
 * then filled through CopyCapped, which cuts long texts to fit and terminates them; the other
 * builders copy field by field. The functions share no state.
 */
#include "engine/notify/payloads.h"

#include <algorithm>
#include <cstring>

namespace {

// N comes from the array itself, so the cap follows the field's size: with 260 elements at most
// 259 are copied and the terminator lands at index 259 or earlier.
template <size_t N>
void CopyCapped(char16_t (&field)[N], const WString& text) {
    const size_t count = std::min(text.size(), N - 1);
    std::copy_n(text.data(), count, field);
    field[count] = 0;
}

}  // namespace

FileErrorNotice BuildFileErrorNotice(int32_t serverCode, const WString& message, bool fromDownload,
                                     const WString& path) {
    FileErrorNotice notice;
    // CopyCapped writes nothing past the terminator, so this is what clears the rest of both
    // arrays.
    std::memset(&notice, 0, sizeof(notice));
    notice.serverCode = serverCode;
    CopyCapped(notice.message, message);
    CopyCapped(notice.path, path);
    notice.fromDownload = fromDownload ? 1 : 0;
    return notice;
}

FILEBIG_TIPS BuildFileTooBigTips(const WString& path, int64_t fileSize, int64_t sizeLimit) {
    FILEBIG_TIPS tips;
    tips.path = path;
    tips.fileSize = fileSize;
    tips.sizeLimit = sizeLimit;
    return tips;
}

NoticeInfo BuildNoticeInfo(const NoticeRecord& record) {
    NoticeInfo info;
    info.id = static_cast<uint32_t>(record.id);
    info.title = record.title;
    info.content = record.content;
    info.buttonName = record.buttonName;
    info.buttonColor = record.buttonColor;
    info.jumpType = record.jumpType;
    info.windowType = record.windowType;
    info.windowSize = record.windowSize;
    info.devType = record.devType;
    info.jumpUrl = record.jumpUrl;
    info.images = record.multipUrl;
    return info;
}

// The extra character is the terminator: "abc" gives 8 and an empty text 2, which keeps it
// distinct from null.
uint32_t TextPayloadSize(const WString* text) {
    if (!text) return 0;
    return static_cast<uint32_t>((text->size() + 1) * sizeof(char16_t));
}

FixedNoticeText BuildFixedNoticeText(const WString& text) {
    FixedNoticeText out;
    std::memset(&out, 0, sizeof(out));
    CopyCapped(out.text, text);
    return out;
}

// Depends on the mark as it was before this sync; once the caller has stored it, later syncs give
// false.
bool FirstSyncCompletes(bool enteringIdleAfterSync, bool firstSyncMarkStored) {
    return enteringIdleAfterSync && !firstSyncMarkStored;
}
