// Command ids of the service requests and the method name each one is sent as.
//
// The id travels with a request's context, selects its reply parser and handler, and turns
// into the "method" query value of "/intf.php". Several ids share one method name: the
// service sees the same method while the client keeps the purposes apart.
#pragma once

#include <cstdint>

using CommandId = int32_t;

// 1-16: account and listing.
inline constexpr CommandId kCmdGetConfig = 1;
// Ids 2 and 64 both go out as "User.login", so only the id, never the method text, tells which of
// the two logins a request or its reply belongs to.
inline constexpr CommandId kCmdLogin = 2;
inline constexpr CommandId kCmdLogout = 3;
inline constexpr CommandId kCmdUserDetail = 4;
inline constexpr CommandId kCmdGetVersion = 5;
// Goes out under the same method as id 4, "User.getUserDetail". Merging the two constants would
// also merge their reply parsers and handlers, because those are selected by id.
inline constexpr CommandId kCmdUserSpace = 8;
inline constexpr CommandId kCmdGetNodeList = 11;
inline constexpr CommandId kCmdGetDirList = 13;
inline constexpr CommandId kCmdGetBgsp = 14;
inline constexpr CommandId kCmdGetGlobalNodes = 15;
inline constexpr CommandId kCmdGetIncrGlobal = 16;
// 20-23: file operations.
inline constexpr CommandId kCmdCreateDir = 20;
inline constexpr CommandId kCmdRecycle = 21;
inline constexpr CommandId kCmdRename = 22;
inline constexpr CommandId kCmdMove = 23;
// 30-32: download.
inline constexpr CommandId kCmdDownloadInfo = 30;
inline constexpr CommandId kCmdDownloadMeta = 31;
// The ranges group ids by purpose, and the prefix before the dot does not follow from them: 30
// goes out as "Sync.getDownloadInfo", while 31 and 32 use "Download.".
inline constexpr CommandId kCmdDownloadBlock = 32;
// 40-45: upload.
inline constexpr CommandId kCmdUploadAddr = 40;
inline constexpr CommandId kCmdUploadRequest = 41;
inline constexpr CommandId kCmdUploadBlock = 42;
inline constexpr CommandId kCmdUploadCommit = 43;
inline constexpr CommandId kCmdAddFile = 44;
// Uploads mix prefixes too: 40 and 44 belong to "Sync.", while 41 to 43 and 45 belong to
// "Upload.".
inline constexpr CommandId kCmdUploadFile = 45;
// 64, 73-79: second-level login and network tests.
inline constexpr CommandId kCmdLevelLogin = 64;
// Unlike 77 to 79, which have method names of their own, this test reuses "User.getConfig", the
// method of id 1.
inline constexpr CommandId kCmdHttpsTest = 73;
inline constexpr CommandId kCmdDirectTest = 77;
inline constexpr CommandId kCmdProxyTest = 78;
inline constexpr CommandId kCmdSpeedTest = 79;
// 80-95: sharing.
inline constexpr CommandId kCmdPreShare = 80;
inline constexpr CommandId kCmdCreateShare = 90;
inline constexpr CommandId kCmdCancelShareLink = 91;
inline constexpr CommandId kCmdCancelShareNode = 92;
inline constexpr CommandId kCmdSetSharePassword = 93;
inline constexpr CommandId kCmdSendShareLink = 94;
inline constexpr CommandId kCmdShareNodeNames = 95;
// 100-133: enterprise, folder sharing, edit locks and notices.
inline constexpr CommandId kCmdEnterpriseList = 100;
inline constexpr CommandId kCmdAllDeparts = 101;
inline constexpr CommandId kCmdFileShareCreateDir = 110;
inline constexpr CommandId kCmdFileShareOpen = 111;
inline constexpr CommandId kCmdFileShareStatus = 112;
inline constexpr CommandId kCmdFileShareByPath = 115;
inline constexpr CommandId kCmdFileShareList = 116;
inline constexpr CommandId kCmdGetPermission = 118;
inline constexpr CommandId kCmdSetPermission = 119;
inline constexpr CommandId kCmdUnconfirmedEnterprises = 121;
inline constexpr CommandId kCmdMemberConfirm = 122;
inline constexpr CommandId kCmdGetEditLock = 130;
inline constexpr CommandId kCmdReleaseEditLock = 131;
inline constexpr CommandId kCmdGetJumpUrl = 132;
inline constexpr CommandId kCmdNoticeList = 133;
// 365-366: activity and share expiry.
inline constexpr CommandId kCmdCheckOverdue = 365;
// A new id needs both a constant here and a case in ApiMethodTable. CommandId is a plain integer
// type, so the compiler does not notice when the case is left out; the id then turns into
// "unknown".
inline constexpr CommandId kCmdSetShareExpire = 366;

// As an inline variable this array has one address in the whole program, so a caller may detect
// the fallback by comparing the returned pointer with it. For the other names compare the text,
// since equal literals need not share an address.
inline constexpr char16_t kUnknownMethod[] = u"unknown";

// The service method name of a command id, or "unknown" for an id the client does not
// send. The texts live as long as the program; callers never free them. Any thread.
constexpr const char16_t* ApiMethodTable(CommandId id) {
    // The cases repeat the constants' values as plain numbers, so the two lists must be changed
    // together. If kCmdMove became 24 here but case 23 stayed, a move would be sent as "unknown".
    // A number used twice in the switch fails to compile, but two constants with the same value do
    // not.
    switch (id) {
        case 1:
            return u"User.getConfig";
        case 2:
            return u"User.login";
        case 3:
            return u"User.logout";
        case 4:
            return u"User.getUserDetail";
        case 5:
            return u"User.getVersion";
        // Same text as case 4. A method name therefore cannot be mapped back to a single id; keep
        // the id wherever the purpose matters later.
        case 8:
            return u"User.getUserDetail";
        case 11:
            return u"File.getNodeList";
        // Same text as case 11: the directory listing and the node listing differ for the client,
        // not in the method name.
        case 13:
            return u"File.getNodeList";
        case 14:
            return u"Incr.getBgsp";
        case 15:
            return u"Incr.getGlobalNodes";
        case 16:
            return u"Incr.getIncrGlobal";
        case 20:
            return u"File.createDir";
        case 21:
            return u"File.recycle";
        case 22:
            return u"File.rename";
        case 23:
            return u"File.move";
        case 30:
            return u"Sync.getDownloadInfo";
        case 31:
            return u"Download.getMetaInfo";
        case 32:
            return u"Download.downloadBlock";
        case 40:
            return u"Sync.getAddr";
        case 41:
            return u"Upload.request";
        case 42:
            return u"Upload.block";
        case 43:
            return u"Upload.commit";
        case 44:
            return u"Sync.addFile";
        case 45:
            return u"Upload.uploadFile";
        // The second-level login uses the text of case 2.
        case 64:
            return u"User.login";
        case 73:
            return u"User.getConfig";
        case 77:
            return u"User.DirectTest";
        case 78:
            return u"User.ProxyTest";
        case 79:
            return u"Download.SpeedTest";
        case 80:
            return u"Share.preShare";
        case 90:
            return u"Share.createShare";
        case 91:
            return u"Link.cancelShareLink";
        case 92:
            return u"Link.cancelShareNode";
        case 93:
            return u"Share.setPassword";
        // The texts become query values as they stand, so uneven capitals such as "Oremail" here
        // or "UnConfirm" in case 121 must not be tidied up.
        case 94:
            return u"Link.sendSmsOremail";
        case 95:
            return u"Link.getShareNodeNamesByZid";
        case 100:
            return u"Enterprise.getListByUser";
        case 101:
            return u"Depart.getAllDeparts";
        case 110:
            return u"FileShare.createDir";
        case 111:
            return u"FileShare.openShare";
        case 112:
            return u"FileShare.queryShareStatus";
        case 115:
            return u"FileShare.shareNodeByPath";
        case 116:
            return u"FileShare.getShareNodeList";
        case 118:
            return u"FileShare.getPermission";
        case 119:
            return u"FileShare.setPermission";
        case 121:
            return u"User.getUnConfirmEnterprise";
        case 122:
            return u"User.memberConfirm";
        case 130:
            return u"EditLock.getEditLock";
        case 131:
            return u"EditLock.releaseEditLock";
        case 132:
            return u"User.getJumpUrl";
        case 133:
            return u"Notice.getNoticeList";
        case 365:
            return u"Activity.checkIsOverdue";
        case 366:
            return u"Share.setExpire";
        // Catches the gaps in the numbering, such as 6, 12 or 134, as well as 0 and negative
        // values, so the result is never null.
        default:
            return kUnknownMethod;
    }
}
