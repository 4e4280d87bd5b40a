// Preset questions, normalisation and the answer digests.
#include <gtest/gtest.h>

#include "client/stealth/security_question.h"
#include "platform/text/text.h"

// The digest functions take text as it stands, so the vectors use the upper-case form that
// normalising yields. The two ABC digests come back below as stored values that a typed "abc" has
// to match.
TEST(SecurityDigest, ReferenceVectors) {
    EXPECT_EQ(SaltedAnswerDigest(u"ABC"), u"eb153972a80860513f5ef23f99babd73");
    EXPECT_EQ(PlainAnswerDigest(u"ABC"), u"902fbdd2b1df0c4f70b4a5d23525e932");
    EXPECT_EQ(SaltedAnswerDigest(u"北京"), u"83cc673676d7cc862aac5afaf7453448");
    // Layouts 2 and 3 keep a salted digest, 0 and 1 a plain one. This choice becomes the salted
    // flag of the answer check.
    EXPECT_TRUE(IsSaltedStoreLayout(3));
    EXPECT_TRUE(IsSaltedStoreLayout(2));
    EXPECT_FALSE(IsSaltedStoreLayout(1));
    EXPECT_FALSE(IsSaltedStoreLayout(0));
}

TEST(SecurityQuestion, PresetList) {
    ASSERT_EQ(kPresetQuestionCount, 7);
    EXPECT_EQ(WString(PresetQuestionList[0]), u"请选择问题");
    EXPECT_EQ(WString(PresetQuestionList[1]), u"您的出生地在？");
    EXPECT_EQ(WString(PresetQuestionList[5]), u"您爱人的名字是？");
    EXPECT_EQ(WString(PresetQuestionList[6]), u"自定义问题");
}

TEST(SecurityQuestion, NormalisingQuestions) {
    // One call per row: index counts only for a preset, typed only for a custom question. Either
    // the question or the refusal is empty, and with index -1 both are.
    struct Row {
        bool custom;
        int index;
        WString typed;
        WString question;
        WString refusal;
    } rows[] = {
        {false, 2, u"", u"您小学的名字叫？", u""},
        {false, 0, u"", u"", kNoQuestionChosenText},
        {false, 6, u"", u"", kNoQuestionChosenText},
        {false, -1, u"", u"", u""},  // nothing selected: empty question
        {true, 6, u"  my pet's name?\t", u"MY PET'S NAME?", u""},
        {true, 6, u"\u3000名字ab\u3000", u"名字AB", u""},  // ideographic blanks trimmed, only a-z upper-cased
        {true, 6, u"   ", u"", kNoCustomQuestionText},
        {true, 6, u"", u"", kNoCustomQuestionText},
        {true, 6, u"自定义问题", u"", kNoCustomQuestionText},
        {true, 6, u"éa", u"éA", u""},
    };
    for (const Row& r : rows) {
        // Starting from a stale value shows that the output is overwritten on a refusal too.
        WString q = u"stale";
        EXPECT_EQ(NormaliseQuestion(r.custom, r.index, r.typed, q), r.refusal) << WideToUtf8(r.typed);
        EXPECT_EQ(q, r.question) << WideToUtf8(r.typed);
    }
}

TEST(SecurityQuestion, NormalisingAnswers) {
    WString a;
    EXPECT_EQ(NormaliseAnswer(u"", a), kEmptyAnswerText);
    EXPECT_EQ(NormaliseAnswer(u" abc ", a), u"");
    EXPECT_EQ(a, u" ABC ");  // not trimmed
    // Of the 26 letters the first 20 stay, so the result ends at T and the rest is dropped without
    // a refusal.
    EXPECT_EQ(NormaliseAnswer(u"abcdefghijklmnopqrstuvwxyz", a), u"");
    EXPECT_EQ(a, u"ABCDEFGHIJKLMNOPQRST");  // the field holds 20 characters
}

TEST(SecurityQuestion, CheckingAnAnswer) {
    // The stored digest is of the upper-case form, so a typed answer matches only if the check
    // normalises it before digesting.
    const WString stored = SaltedAnswerDigest(u"BEIJING 北京");
    EXPECT_TRUE(CheckSecurityAnswer(u"beijing 北京", stored, true, false));
    EXPECT_TRUE(CheckSecurityAnswer(u"BeiJing 北京", stored, true, false));
    EXPECT_FALSE(CheckSecurityAnswer(u"beijing 北京 ", stored, true, false));  // a trailing blank counts
    // An empty answer fails even against the digest of the empty text.
    EXPECT_FALSE(CheckSecurityAnswer(u"", SaltedAnswerDigest(u""), true, false));
    // The right answer with the other kind of digest fails: the salted flag selects one digest,
    // and there is no fallback to the plain one.
    EXPECT_FALSE(CheckSecurityAnswer(u"beijing 北京", PlainAnswerDigest(u"BEIJING 北京"), true, false));
    EXPECT_TRUE(CheckSecurityAnswer(u"abc", u"902fbdd2b1df0c4f70b4a5d23525e932", false, false));
    // The offline dialog compares exactly, the verification window ignoring hex case.
    EXPECT_FALSE(CheckSecurityAnswer(u"abc", u"902FBDD2B1DF0C4F70B4A5D23525E932", false, false));
    // The last argument lets the upper-case hex match; the same difference in case fails when it
    // is false.
    EXPECT_TRUE(CheckSecurityAnswer(u"abc", u"EB153972A80860513F5EF23F99BABD73", true, true));
}
