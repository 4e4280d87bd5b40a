// One line of text that lists the metrics of a few fonts, written the same way by the text
// test and by its helper program, so two processes can be compared.
#pragma once

#include <cstdio>
#include <string>

#include "platform/gdi/gdi.h"

namespace gdi_test {

inline std::string MetricsLine() {
    std::string out;
    const char16_t* faces[] = {u"微软雅黑", u"宋体", u"Tahoma", u"MS Shell Dlg"};
    const LONG heights[] = {-12, -16, 20};
    HDC dc = CreateCompatibleDC(nullptr);
    for (const char16_t* face : faces) {
        for (LONG h : heights) {
            LOGFONTW lf{};
            lf.lfHeight = h;
            lf.lfWeight = FW_NORMAL;
            for (int i = 0; face[i] && i < LF_FACESIZE - 1; ++i) lf.lfFaceName[i] = face[i];
            HFONT font = CreateFontIndirectW(&lf);
            HGDIOBJ old = SelectObject(dc, font);
            TEXTMETRICW tm{};
            GetTextMetricsW(dc, &tm);
            SIZE ext{};
            GetTextExtentPoint32W(dc, u"确定Cancel", 8, &ext);
            char buf[200];
            std::snprintf(buf, sizeof(buf), "%ld:%ld/%ld/%ld/%ld/%ld/%ld/%ld/%ldx%ld;", static_cast<long>(h),
                          static_cast<long>(tm.tmHeight), static_cast<long>(tm.tmAscent),
                          static_cast<long>(tm.tmDescent), static_cast<long>(tm.tmInternalLeading),
                          static_cast<long>(tm.tmExternalLeading), static_cast<long>(tm.tmAveCharWidth),
                          static_cast<long>(tm.tmMaxCharWidth), static_cast<long>(ext.cx),
                          static_cast<long>(ext.cy));
            out += buf;
            SelectObject(dc, old);
            DeleteObject(font);
        }
    }
    DeleteDC(dc);
    return out;
}

}  // namespace gdi_test
