// The share, link, enterprise-list, jump-URL, plan-check and share-expiry replies of the
// local cloud service, as the notifications the engine sends for them.
#include <ctime>

#include "engine/notify/payloads.h"
#include "engine/records/share_notices.h"
#include "engine/tests/engine_service_fixture.h"

namespace engine_service {
namespace {

// What one notification carried, copied while its payload was valid.
struct Told {
    int code = 0;
    uint32_t id = 0;  // client context or request sequence
    int errorClass = 0, errorCode = 0, number = 0, created = 0;
    std::string message, a, b;  // per code: shorturl, password / target / url / text
    std::vector<std::string> items;
};

std::mutex g_seenLock;
std::vector<Told> g_seen;

int Capture(void* context, int code, int size, void* data) {
    Told s;
    s.code = code;
    if (code == 115) {
        const auto& n = *static_cast<const ShareCreateNotice*>(data);
        s = Told{code,
                 n.clientContext,
                 n.errorClass,
                 n.errorCode,
                 n.expireDayCount,
                 n.created,
                 WideToUtf8(n.message),
                 WideToUtf8(n.shorturl),
                 WideToUtf8(n.password),
                 {}};
        for (int i = 0; i < n.choiceCount; ++i)
            s.items.push_back(std::to_string(n.choices[i].id) + ":" + WideToUtf8(n.choices[i].desc) +
                              (n.choices[i].selected ? "*" : ""));
    } else if (code == 116) {
        const auto& n = *static_cast<const ShareCancelNotice*>(data);
        s = Told{code, n.sequence, n.errorClass,          n.errorCode,
                 0,    0,          WideToUtf8(n.message), WideToUtf8(n.target),
                 {},   {}};
    } else if (code == 117) {
        const auto& n = *static_cast<const SharePasswordNotice*>(data);
        s = Told{code,
                 n.sequence,
                 n.errorClass,
                 n.errorCode,
                 0,
                 0,
                 WideToUtf8(n.message),
                 WideToUtf8(n.shorturl),
                 WideToUtf8(n.password),
                 {}};
    } else if (code == 118) {
        const auto& n = *static_cast<const SendLinkNotice*>(data);
        s = Told{code, n.sequence, n.errorClass, n.errorCode, n.retstatus, 0, WideToUtf8(n.message), {},
                 {},   {}};
    } else if (code == 119) {
        const auto& n = *static_cast<const EnterpriseListNotice*>(data);
        s = Told{code, n.sequence, n.errorClass, n.errorCode, 0, 0, {}, {}, {}, {}};
        for (const EnterpriseEntry& e : n.entries)
            s.items.push_back(WideToUtf8(e.eid) + ":" + std::to_string(e.kind) + ":" +
                              std::to_string(e.extra));
    } else if (code == 120) {
        s.a = WideToUtf8(static_cast<const char16_t*>(data));
    } else if (code == 122) {
        s.a = WideToUtf8(static_cast<const FixedNoticeText*>(data)->text);
        s.number = size;
    } else if (code == 123) {
        const auto& n = *static_cast<const ShareExpireNotice*>(data);
        s = Told{code,
                 0,
                 0,
                 0,
                 n.expireDayCount,
                 0,
                 WideToUtf8(n.message),
                 WideToUtf8(n.shorturl),
                 WideToUtf8(n.expire),
                 {}};
    }
    {
        std::lock_guard<std::mutex> hold(g_seenLock);
        g_seen.push_back(s);
    }
    return OnNotify(context, code, size, data);
}

class ShareRepliesTest : public EngineServiceTest {
protected:
    void SetUp() override {
        EngineServiceTest::SetUp();
        std::lock_guard<std::mutex> hold(g_seenLock);
        g_seen.clear();
    }

    // Sends through `send` and waits for the next notification `code`.
    Told Next(int code, const std::function<void()>& send) {
        const size_t before = Count(code);
        send();
        EXPECT_TRUE(WaitUntil([&] { return Count(code) > before; }, std::chrono::seconds(30)))
            << "no notification " << code << "\n"
            << EngineScratch::EngineLogText();
        std::lock_guard<std::mutex> hold(g_seenLock);
        for (auto it = g_seen.rbegin(); it != g_seen.rend(); ++it)
            if (it->code == code) return *it;
        return Told{};
    }
    static size_t Count(int code) {
        std::lock_guard<std::mutex> hold(g_seenLock);
        return static_cast<size_t>(
            std::count_if(g_seen.begin(), g_seen.end(), [&](const Told& s) { return s.code == code; }));
    }
};

TEST_F(ShareRepliesTest, ShareLifecycleReachesTheUser) {
    SignInAndSync(std::chrono::seconds(60), Capture);
    WriteLocal("doc.txt", "shared words");
    WriteLocal("paid.txt", "paid words");
    ASSERT_TRUE(WaitUntil([&] { return CloudHasPath("/doc.txt") && CloudHasPath("/paid.txt"); },
                          std::chrono::seconds(60)));

    // A free space answers the pre-create with the link at once: one notification, not created.
    const WString doc = Utf8ToWide(sync_ + "/doc.txt");
    const WCHAR* docs[] = {doc.c_str()};
    uint32_t context = 0;
    Told link = Next(115, [&] { context = engine_->SharePreCreate(docs, 1); });
    EXPECT_EQ(link.id, context);
    EXPECT_EQ(link.errorClass, 0) << link.message;
    EXPECT_EQ(link.created, 0);
    EXPECT_EQ(link.b.size(), 4u) << "the new share's password";
    EXPECT_EQ(link.number, 7);
    EXPECT_EQ(link.items, (std::vector<std::string>{"1:1天", "7:7天*", "30:30天", "0:永久"}));
    const std::string shorturl = link.a;
    ASSERT_FALSE(shorturl.empty());
    const WString shortW = Utf8ToWide(shorturl);

    // A paying space answers with an order: the engine creates the share with the same
    // context, and only that reply reaches the user.
    Tool("space set --eid acme --key share_pay --value 1");
    const size_t before = Count(115);
    const WString paid = Utf8ToWide(sync_ + "/paid.txt");
    const WCHAR* paids[] = {paid.c_str()};
    Told created = Next(115, [&] { context = engine_->SharePreCreate(paids, 1); });
    EXPECT_EQ(created.id, context);
    EXPECT_EQ(created.created, 1);
    EXPECT_EQ(created.errorClass, 0) << created.message;
    EXPECT_FALSE(created.a.empty());
    EXPECT_EQ(Count(115), before + 1);
    Tool("space set --eid acme --key share_pay --value 0");

    // Password off and on again.
    Told pwd = Next(117, [&] { engine_->SetSharePassword(shortW.c_str(), false); });
    EXPECT_EQ(pwd.errorClass, 0);
    EXPECT_EQ(pwd.a, shorturl);
    EXPECT_EQ(pwd.b, "");
    pwd = Next(117, [&] { engine_->SetSharePassword(shortW.c_str(), true); });
    EXPECT_EQ(pwd.b.size(), 4u);

    // Sending the link: the server's own count text; an unknown link fails with its message.
    const WCHAR* to[] = {u"a@example.org", u"b@example.org", u"a@example.org"};
    Told sent = Next(118, [&] { engine_->SendShareLink(shortW.c_str(), u"see this", to, 3); });
    EXPECT_EQ(sent.errorClass, 0);
    EXPECT_EQ(sent.number, 1);
    EXPECT_EQ(sent.message, "sent to 2");
    sent = Next(118, [&] { engine_->SendShareLink(u"nosuchlink", u"", to, 1); });
    EXPECT_NE(sent.errorClass, 0);
    EXPECT_EQ(sent.message, "no such share");

    // Expiry: a new day count, and a refused one with the server's message.
    Told expiry = Next(123, [&] { engine_->SetShareExpire(shortW.c_str(), 30); });
    EXPECT_EQ(expiry.a, shorturl);
    EXPECT_EQ(expiry.number, 30);
    EXPECT_FALSE(expiry.b.empty());
    EXPECT_EQ(expiry.message, "");
    expiry = Next(123, [&] { engine_->SetShareExpire(shortW.c_str(), 9999); });
    EXPECT_EQ(expiry.a, shorturl);
    EXPECT_EQ(expiry.message, "bad day count");

    // Cancel names the link; a second cancel fails.
    Told cancel = Next(116, [&] { engine_->CancelShareLink(shortW.c_str()); });
    EXPECT_EQ(cancel.errorClass, 0);
    EXPECT_EQ(cancel.a, shorturl);
    cancel = Next(116, [&] { engine_->CancelShareLink(shortW.c_str()); });
    EXPECT_NE(cancel.errorClass, 0);
    EXPECT_EQ(cancel.message, "no such share");
    EXPECT_EQ(cancel.a, shorturl);
}

TEST_F(ShareRepliesTest, EnterpriseListJumpUrlAndPlanCheck) {
    Tool("space add --eid beta --name Beta --owner alice");
    SignInAndSync(std::chrono::seconds(60), Capture);

    // Asked without notify_ui: the list is read, nothing is told; with it, each entry comes
    // with whether this computer has a sync folder for it.
    const size_t lists = Count(119);
    engine_->RequestEnterpriseList(false, false);
    ASSERT_TRUE(WaitUntil([] { return EngineServiceTest::LogCount("user enterprise list, count:0") >= 1; }));
    EXPECT_EQ(Count(119), lists);
    GetSyncConfig().SetRememberFlags(1, 1);
    ASSERT_TRUE(GetSyncConfig().SaveLoginInfo());
    Told list = Next(119, [&] { engine_->RequestEnterpriseList(false, true); });
    std::sort(list.items.begin(), list.items.end());
    EXPECT_EQ(list.items, (std::vector<std::string>{"acme:1:1", "beta:1:0"}));

    // The jump URL reaches the user; its ticket stays out of the log.
    Told jump = Next(120, [&] { engine_->GetJumpUrl(u"web"); });
    const size_t at = jump.a.find("/jump?ticket=");
    ASSERT_NE(at, std::string::npos) << jump.a;
    const std::string ticket = jump.a.substr(at + 13);
    ASSERT_FALSE(ticket.empty());
    EXPECT_EQ(LogCount(ticket), 0u);

    // A space expired long ago: the removal notice, in its fixed 520-byte field.
    Tool("space set --eid acme --key expire --value " + std::to_string(std::time(nullptr) - 40 * 86400));
    Told removal = Next(122, [&] { engine_->CheckIsOverdue(); });
    EXPECT_EQ(removal.number, 520);
    EXPECT_NE(removal.a.find("即将被清除"), std::string::npos) << removal.a;

    // A live space tells nothing: its answer is in before a later request's notification.
    Tool("space set --eid acme --key expire --value 0");
    const size_t notices = Count(122);
    const std::string asked = AddCounter("Activity.checkIsOverdue");
    engine_->CheckIsOverdue();
    ASSERT_TRUE(WaitUntil([&] { return Counted(asked) >= 1; }, std::chrono::seconds(30)));
    Next(120, [&] { engine_->GetJumpUrl(u"web"); });
    EXPECT_EQ(Count(122), notices);
}

}  // namespace
}  // namespace engine_service
