/*
 * Turns an engine error into what the user sees and into what the engine does about it.
 * UserTextForError picks text, detail and a show flag, handing two kinds to helpers that choose by
 * code; DecideErrorPopup then turns that result into at most one notification. Network errors take
 * a separate path through NetworkTextForError, which also decides on the statistics sample. The
 * last two functions sort errors into those that concern single files and those that hold up sync.
 * The functions keep no state, so the result depends on the arguments alone.
 */
#include "engine/notify/error_texts.h"

#include "foundation/config/notify_codes.h"
#include "foundation/util/convert.h"
#include "platform/text/format.h"
#include "protocol/cmd/cmd_error.h"
#include "protocol/cmd/error_kinds.h"

namespace {

// Cuts the sync folder off the front of a path for display: root "D:/sync" and detail
// "D:/sync/a.txt" give "/a.txt". With an empty root, or a detail that does not start with the
// root, the detail comes back whole.
WString DetailAfterRoot(const WString& detail, const WString& root) {
    if (!root.empty() && detail.size() >= root.size() && detail.compare(0, root.size(), root) == 0)
        return detail.substr(root.size());
    return detail;
}

// The detail passes through unchanged unless a case replaces it, and show keeps its default of
// true, so these errors can raise a pop-up.
UserErrorText ServiceErrorText(int32_t code, const WString& detail, const CmdErrorInfo* info,
                               const ErrorTextContext& context) {
    UserErrorText out;
    out.detail = detail;
    switch (code) {
        case 2031:
            out.text = u"上传流量不足";
            break;
        case 3001:
            out.text = u"错误3001: 文件不存在";
            break;
        case 3004:
            out.text = u"错误3004: 上一级文件夹不存在";
            break;
        case 3005:
            out.text = u"错误3005: 同名文件已存在";
            break;
        case 3021:
            out.text = FormatW(u"错误%d: 文件名太长，请重命名后重新同步", code);
            break;
        case 3022:
        case 3023:
            out.text = FormatW(u"错误%d: 文件名不合法", code);
            break;
        case 3027:
            out.text =
                FormatW(u"文件太大不能上传，超过您帐号的 %s 限制", FormatSizeText(context.maxFileSize));
            break;
        case 3109:
            out.text = u"文件个数超限，部分文件没有上传，请删除或压缩一些文件再试";
            // An empty detail makes DecideErrorPopup leave out the detail line, so only the text
            // is shown.
            out.detail.clear();
            break;
        case 4406:
            out.text = u"错误4406: 服务器上没有找到这次上传，将重新上传";
            break;
        case 4407:
            out.text = FormatW(u"(%s)文件下载失败，请尝试关闭同步重新开启",
                               DetailAfterRoot(detail, context.syncRoot));
            break;
        case 6011:
            out.text = FormatW(u"错误%d: 删除文件过多，请分批删除", code);
            break;
        case 82003:
            out.text = u"请重新关联同步文件夹";
            break;
        case 91002:
            // The service's own wording is the text here; info may be null, and then the caller's
            // detail stands in.
            out.text = info ? info->detail : detail;
            out.detail = out.text;
            break;
        default:
            out.text = FormatW(u"错误%d", code);
            break;
    }
    return out;
}

UserErrorText LoginErrorText(int32_t code, const WString& detail) {
    UserErrorText out;
    out.detail = detail;
    // Holds for every login code below: DecideErrorPopup returns an empty pop-up when show is
    // false, so the text is only recorded.
    out.show = false;
    switch (code) {
        case 2027:
            out.text = u"登录失败(本IP注册用户超限)";
            break;
        case 2032:
        case 40004:
        case 40051:
            out.text = detail;
            break;
        case 2041:
            out.text = u"参数错误，企业不存在";
            break;
        case 60000:
            out.text = u"登录失败，请检查您的网络";
            break;
        default:
            out.text = FormatW(u"登录失败(%d)", code);
            break;
    }
    return out;
}

}  // namespace

UserErrorText UserTextForError(int32_t kind, int32_t code, const WString& detail, const CmdErrorInfo* info,
                               const ErrorTextContext& context) {
    // These two kinds are told apart further by code, so they leave before the switch on kind.
    if (kind == CmdErrorLogic) return ServiceErrorText(code, detail, info, context);
    if (kind == CmdErrorLoginData) return LoginErrorText(code, detail);
    UserErrorText out;
    out.detail = detail;
    switch (kind) {
        case CmdErrorCloudFull:
            out.text = u"可用空间不足，请扩容套餐。";
            break;
        case kErrorKindInviteOnly:
            out.text = u"需要邀请码才能使用";
            out.show = false;
            break;
        case kErrorKindClientTooOld:
            out.text = u"请升级到最新版本";
            out.show = false;
            break;
        case kErrorKindFilesRefused:
        case kErrorKindFileTooBig:
        case kErrorKindSpaceClosed:
        case kErrorKindServiceStop:
            // For these kinds the caller's detail is itself the message, so it moves up to the
            // text and the detail is taken from info, or left empty when info is null.
            out.text = detail;
            out.detail = info ? info->detail : WString();
            break;
        case kErrorKindLoginInvalid:
            out.text = u"密码错误";
            out.show = false;
            break;
        case CmdErrorServerProtocol:
            out.text = u"服务器返回信息无法识别，请检查您的网络环境";
            break;
        // The data did not match what the service holds: said as it is, the file is downloaded
        // again on the next pass.
        case CmdErrorServerData:
            out.text = u"下载的数据校验失败，与服务器上的内容不符，稍后重新下载";
            break;
        case CmdErrorDiskFull:
            out.text = u"磁盘空间不足";
            break;
        case CmdErrorDiskWrite:
            out.text = u"磁盘写入失败";
            break;
        case CmdErrorDiskDir:
            out.text = u"文件夹创建失败";
            break;
        case CmdErrorFileUsing:
            out.text = u"文件被占用中，无法更新";
            break;
        case kErrorKindStopped:
            out.text = u"下载完成时暂停同步";
            out.show = false;
            break;
        case kErrorKindDatabase:
            out.text = u"无法读取数据库文件，建议您重新安装云盘";
            break;
        case kErrorKindLocalDelete:
            out.text = u"无权访问该文件";
            if (code != 0) out.text += FormatW(u"(%d)", code);
            break;
        default:
            // An unlisted kind is shown by its number, and a code of 0 adds nothing: code 5
            // appends "(5)" to the text.
            out.text = FormatW(u"错误%d", kind);
            if (code != 0) out.text += FormatW(u"(%d)", code);
            break;
    }
    return out;
}

NetworkErrorText NetworkTextForError(int32_t kind, int32_t code, bool sslOn, int connection,
                                     const WString& method) {
    NetworkErrorText out;
    if (kind == CmdErrorServer) {
        out.text = code == 404 ? FormatW(u"网络异常(%d) 请检查你的网络", code)
                               : FormatW(u"服务不可用(%d) 重试中", code);
    } else {
        // The order decides the text: a failed name lookup and an oversized reply are tested
        // before sslOn, so neither is blamed on secure transport when that setting is on.
        if (code == 12007)
            out.text = u"无法解析服务器域名 重试中";
        else if (code == kNetworkReplyTooLarge)
            // The connection worked; the reply was larger than the client takes in.
            out.text = FormatW(u"服务器返回的数据过大，无法处理(%d) 重试中", code);
        else if (sslOn)
            out.text = FormatW(u"安全传输模式不可用(%d) 重试中\r\n您也可以在选项中去掉勾选试试", code);
        else
            out.text = FormatW(u"无法连接服务器(%d) 重试中", code);
        // Runs after the text was chosen and overrides it, since being offline explains whichever
        // code came back. A failed query (-1) leaves the chosen text alone.
        if (connection == 0) {
            out.text = u"没有网络连接 稍后为您重试";
            out.takeSample = false;
        }
        if (code == 12007) out.takeSample = false;
    }
    // Applies to both kinds, whatever was decided above.
    if (method == u"User.getVersion") out.takeSample = false;
    return out;
}

WString EscapeErrorDetail(const WString& detail) {
    WString out;
    out.reserve(detail.size());
    // Each '&' is judged by the character after it in the input, not in the output, so in "&&" the
    // first gives two and the second, if no '&' follows, gives three.
    for (size_t i = 0; i < detail.size() && out.size() < 2047; ++i) {
        if (detail[i] != u'&') {
            out += detail[i];
        } else if (i + 1 < detail.size() && detail[i + 1] == u'&') {
            out += u"&&";
        } else {
            out += u"&&&";
        }
    }
    // One step can add three characters, so a loop pass starting at 2046 ends at 2049 and has to
    // be cut back.
    if (out.size() > 2047) out.resize(2047);
    return out;
}

ErrorPopup DecideErrorPopup(bool heldBefore, const UserErrorText& shown, int32_t kind, int32_t code) {
    ErrorPopup popup;
    // While an error is already recorded, a further one raises nothing, so a run of failures does
    // not produce a pop-up each.
    if (heldBefore || !shown.show) return popup;
    // Kind is tested before code, so kind 11 raises the space notice whatever its code.
    if (kind == 11) {
        popup.code = kNotifySpaceFull;
    } else if (code == kErrnoFileTooBig || code == kErrnoFileTooBigToo) {
        popup.code = kNotifyFileTooBig;
        // The too-big notice carries the detail as its file path and leaves the text empty.
        popup.filePath = shown.detail;
    } else {
        popup.code = kNotifyMessage;
        popup.text = FormatW(u"同步失败\r\n%s", shown.text);
        if (!shown.detail.empty()) popup.text += FormatW(u"\r\n%s", shown.detail);
    }
    return popup;
}

// For most kinds listed the kind alone decides; kind 10 depends on the code, so 10 with 3001 is
// per-file while 10 with 2031 is not. Anything unlisted counts as not per-file and therefore
// blocks progress.
bool IsPerFileError(int32_t kind, int32_t code) {
    switch (kind) {
        case 23:
        case 30:
        case 31:
        case 32:
        case 33:
        case 34:
        case 47:
            return true;
        case 10:
            switch (code) {
                case 3001:
                case 3004:
                case 3005:
                case 3021:
                case 3022:
                case 3023:
                case 3027:
                case 3028:
                case 3128:
                case 4407:
                case 42011:
                    return true;
                default:
                    return false;
            }
        default:
            return false;
    }
}

// Kind 0 means no error is recorded, so it never blocks, although IsPerFileError returns false for
// it.
bool ErrorBlocksSyncProgress(int32_t kind, int32_t code) {
    return kind != 0 && !IsPerFileError(kind, code);
}
