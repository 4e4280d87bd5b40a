// The security question that lets a hidden sync folder come back without the server.
//
// The question is kept in clear and the answer only as a digest, both in the section
// "Veskmirelbox" of the sync folder's desktop.ini, which travels with the folder into its
// store. The digest is the MD5 of the code-page-936 bytes of salt + ANSWER + salt (older
// stores of layouts 0 and 1: of ANSWER alone). This is a fixed-salt MD5 of a short answer:
// it gates the client's own reveal, it protects nothing against anyone who can read the
// file. The typed answer never goes to a log or a file; callers clear it after use
// (ClearSecret).
#pragma once

#include "platform/base/types.h"

// The preset list: 0 is the prompt and 6 the custom entry, neither is a question.
inline constexpr int kPresetQuestionCount = 7;
extern const char16_t* const PresetQuestionList[kPresetQuestionCount];
inline constexpr int kPresetPromptIndex = 0;
inline constexpr int kPresetCustomIndex = 6;

inline constexpr char16_t kSecurityAnswerSalt[] = u"Q@~!+=青山绿水长";
// The answer field holds at most this many characters.
inline constexpr size_t kSecurityAnswerMaxChars = 20;

inline constexpr char16_t kQuestionKey[] = u"question2";
inline constexpr char16_t kAnswerKey[] = u"answer2";

inline constexpr char16_t kNoQuestionChosenText[] = u"您还没有选择问题";
inline constexpr char16_t kNoCustomQuestionText[] = u"您还没有自定义问题";
inline constexpr char16_t kEmptyAnswerText[] = u"答案不能为空";
inline constexpr char16_t kWrongAnswerText[] = u"答案错误，请重试。";

// The question of a question window: in preset mode the item at selectedIndex (-1: none
// selected), in custom mode the typed text with white space trimmed at both ends; then
// A-Z upper-cased. Returns the refusal text (empty when accepted).
WString NormaliseQuestion(bool customMode, int selectedIndex, const WString& typed, WString& question);
// The answer as typed (not trimmed, at most kSecurityAnswerMaxChars characters), A-Z
// upper-cased; refused with kEmptyAnswerText when empty.
WString NormaliseAnswer(const WString& typed, WString& answer);

// Digests of a normalised answer: salted (stored form, layouts 2 and 3) and plain (layouts
// 0 and 1, in the offline dialog only).
WString SaltedAnswerDigest(const WString& answer);
WString PlainAnswerDigest(const WString& answer);
// Whether a store of this layout keeps the salted digest.
bool IsSaltedStoreLayout(int layout);

// Normalises the typed answer and compares its digest with the stored one: exactly
// (offline dialog) or ignoring the case of hex letters (verification window).
bool CheckSecurityAnswer(const WString& typed, const WString& storedDigest, bool salted, bool ignoreCase);

// Overwrites the characters of a secret before the string lets go of them.
void ClearSecret(WString& secret);
