// One account profile with its store, and the ordered sets the stealth manager keeps.
#pragma once

#include <set>

#include "platform/base/types.h"
#include "platform/text/text.h"

struct HiddenStoreInfo {
    WString question;        // desktop.ini "question2": the security question as entered
    WString answer;          // desktop.ini "answer2": the answer digest, 32 lower-case hex digits
    WString zid;             // config.ini [user] "zid"
    WString username;        // config.ini [user] "username"
    WString eid;             // config.ini [user] "eid"
    WString enterprisename;  // config.ini [user] "enterprisename"
    WString syncPath;        // [user] "syncpathenterprise", else [user] "hidesrc"
    WString iniPath;         // the account's config.ini the record was read from
    WString hidePath;        // [user] "hidepath": the hidden folder while hidden, else empty

    void Clear() { *this = HiddenStoreInfo{}; }
};

// Identity (zid, eid), each compared ignoring the case of A-Z: the zid first.
struct HiddenStoreIdentityLess {
    bool operator()(const HiddenStoreInfo& a, const HiddenStoreInfo& b) const {
        const int z = CompareNoCase(a.zid, b.zid);
        if (z != 0) return z < 0;
        return CompareNoCase(a.eid, b.eid) < 0;
    }
};

// At most one record per identity; inserting an equal identity keeps the one present.
using HiddenStoreSet = std::set<HiddenStoreInfo, HiddenStoreIdentityLess>;
