// Payloads of the engine's notifications and the sizes they are sent with. Records are
// sent with their size in memory; a text with (characters + 1) * 2 bytes, a null text with 0.
#pragma once

#include <cstdint>

#include "engine/records/notice_info.h"
#include "engine/records/tips.h"
#include "platform/base/types.h"
#include "protocol/reply/records.h"

// Notification 124: a transfer the service refused for this file. Zero-filled; the message
// keeps at most 199 characters and the path 2047, both terminated.
FileErrorNotice BuildFileErrorNotice(int32_t serverCode, const WString& message, bool fromDownload,
                                     const WString& path);

// Notification 113: the file, its size and the account's maximum file size; empty second text.
FILEBIG_TIPS BuildFileTooBigTips(const WString& path, int64_t fileSize, int64_t sizeLimit);

// Notification 125: the notice record of the notice-list reply.
NoticeInfo BuildNoticeInfo(const NoticeRecord& record);

// Size argument of a text payload: (characters + 1) * 2, 0 for a null text.
uint32_t TextPayloadSize(const WString* text);

// Notifications 121 and 122: a 260-character field (at most 259 copied, terminated), 520 bytes.
struct FixedNoticeText {
    char16_t text[260];
};
static_assert(sizeof(FixedNoticeText) == 520, "fixed notice text is 520 bytes");
FixedNoticeText BuildFixedNoticeText(const WString& text);

// Whether the first completed sync of the account is being reached: the engine enters the
// idle state after a completed sync while the account's first-sync mark is not yet stored.
// The caller then stores the mark and sends notification 110, in that order, so that the
// notification comes with the first completed sync and never again for the account.
bool FirstSyncCompletes(bool enteringIdleAfterSync, bool firstSyncMarkStored);
