// Preset questions, normalisation and the answer digest.
#include "client/stealth/security_question.h"

#include <algorithm>

#include "foundation/crypto/hash.h"
#include "platform/text/text.h"

// Turns the question and answer a user enters into their normalised forms, and checks an answer
// against a stored digest. A check normalises first, then hashes the answer alone or between two
// copies of the salt, so a stored digest matches only if it was made from the same upper-cased,
// shortened form.
const char16_t* const PresetQuestionList[kPresetQuestionCount] = {
    u"请选择问题",       u"您的出生地在？",   u"您小学的名字叫？", u"您母亲的姓名是？",
    u"您父亲的姓名是？", u"您爱人的名字是？", u"自定义问题",
};

namespace {

// White space as the wide classification of the platform's run time knows it: the C
// blanks and the Unicode space separators, the ideographic blank included.
bool IsWideSpace(char16_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

WString TrimWideSpace(const WString& s) {
    // The kept text is the half-open range from b to e; for all-blank input the two meet and the
    // result is empty.
    size_t b = 0, e = s.size();
    while (b < e && IsWideSpace(s[b])) ++b;
    while (e > b && IsWideSpace(s[e - 1])) --e;
    return s.substr(b, e - b);
}

// MD5 hex of the code-page-936 bytes of a text; the byte copy is wiped afterwards.
WString DigestOfText(const WString& text) {
    std::string bytes = WideToAnsi(text);
    WString hex = Md5HexOfAnsi(bytes);
    std::fill(bytes.begin(), bytes.end(), '\0');
    return hex;
}

}  // namespace

WString NormaliseQuestion(bool customMode, int selectedIndex, const WString& typed, WString& question) {
    question.clear();
    if (!customMode) {
        if (selectedIndex == kPresetPromptIndex || selectedIndex == kPresetCustomIndex)
            return kNoQuestionChosenText;
        // Indexes 1 to 5 pick a question; -1 leaves it empty, yet the empty text is still
        // returned.
        if (selectedIndex > 0 && selectedIndex < kPresetQuestionCount)
            question = PresetQuestionList[selectedIndex];
    } else {
        WString trimmed = TrimWideSpace(typed);
        // The custom entry's own caption counts as nothing typed.
        if (trimmed.empty() || trimmed == PresetQuestionList[kPresetCustomIndex])
            return kNoCustomQuestionText;
        question = std::move(trimmed);
    }
    question = ToUpperAscii(question);
    return {};
}

WString NormaliseAnswer(const WString& typed, WString& answer) {
    ClearSecret(answer);
    if (typed.empty()) return kEmptyAnswerText;
    // Typing 25 characters keeps the first 20, so later ones never affect the digest.
    answer = typed.substr(0, kSecurityAnswerMaxChars);
    for (char16_t& c : answer) c = ToUpperAscii(c);
    return {};
}

WString SaltedAnswerDigest(const WString& answer) {
    WString text = kSecurityAnswerSalt;
    text += answer;
    text += kSecurityAnswerSalt;
    WString hex = DigestOfText(text);
    ClearSecret(text);
    return hex;
}

WString PlainAnswerDigest(const WString& answer) {
    return DigestOfText(answer);
}

bool IsSaltedStoreLayout(int layout) {
    return layout == 2 || layout == 3;
}

bool CheckSecurityAnswer(const WString& typed, const WString& storedDigest, bool salted, bool ignoreCase) {
    WString answer;
    // An empty answer fails here, before any digest is compared.
    if (!NormaliseAnswer(typed, answer).empty()) return false;
    const WString digest = salted ? SaltedAnswerDigest(answer) : PlainAnswerDigest(answer);
    ClearSecret(answer);
    return ignoreCase ? EqualsNoCase(digest, storedDigest) : digest == storedDigest;
}

void ClearSecret(WString& secret) {
    // Writing through volatile keeps the compiler from dropping the zeroing as dead stores;
    // clear() alone would only reset the length.
    volatile char16_t* p = secret.data();
    for (size_t i = 0; i < secret.size(); ++i) p[i] = 0;
    secret.clear();
}
