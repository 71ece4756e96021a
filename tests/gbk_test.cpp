// SPDX-License-Identifier: GPL-3.0-or-later
// The core's GBK encoder against Qt's, which wrote every saved log until now, and what it
// does where Qt wrote "?".

#include <gtest/gtest.h>

#include <QStringDecoder>
#include <QStringEncoder>

#include "core/text/gbk.h"

using clocktest::utf8ToGbk;

namespace {

std::string hex(const std::string& bytes) {
    std::string out;
    char buf[4];
    for (const unsigned char c : bytes) {
        std::snprintf(buf, sizeof buf, "%02X", c);
        out += buf;
    }
    return out;
}

}  // namespace

TEST(Gbk, EveryCharacterQtsGbkEncodesGetsTheSameBytes) {
    int compared = 0;
    std::string all;
    QString allText;
    for (char32_t c = 1; c < 0x10000; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        const QString text(QChar(static_cast<char16_t>(c)));
        QStringEncoder qt("GBK");
        const QByteArray expected = qt.encode(text);
        if (qt.hasError()) continue;
        ++compared;
        const std::string got = utf8ToGbk(text.toStdString());
        ASSERT_EQ(hex(got), hex(expected.toStdString())) << "U+" << std::hex << static_cast<unsigned>(c);
        allText += text;
    }
    // About 24 000 characters: the two-byte table, ASCII and the private-use areas.
    EXPECT_GT(compared, 20000);
    // All of them in one text, as a log is encoded.
    QStringEncoder qt("GBK");
    const QByteArray whole = qt.encode(allText);
    EXPECT_TRUE(utf8ToGbk(allText.toStdString()) == whole.toStdString());
}

TEST(Gbk, CharactersGbkLacksSurviveAsGb18030) {
    const char* cases[] = {
        "Muñoz",                      // Latin-1 letters GBK lacks
        "\xC4\xB3",                   // ĳ
        "한글",                       // Hangul
        "😀",                         // beyond the BMP
        "\xC2\x80",                   // U+0080
        " 9:5:7..-150 PPM × Muñoz 한 😀\r\n",
    };
    for (const char* utf8 : cases) {
        const std::string bytes = utf8ToGbk(utf8);
        EXPECT_EQ(bytes.find('?'), std::string::npos) << utf8;
        QStringDecoder gb18030("GB18030");
        const QString back = gb18030.decode(QByteArray::fromStdString(bytes));
        EXPECT_FALSE(gb18030.hasError()) << utf8;
        EXPECT_EQ(back.toStdString(), utf8);
    }
    EXPECT_EQ(hex(utf8ToGbk("×")), "A1C1");
    EXPECT_EQ(hex(utf8ToGbk("😀")), "9439FC36");
}

TEST(Gbk, BytesThatAreNotUtf8BecomeOneQuestionMarkEach) {
    EXPECT_EQ(utf8ToGbk("a\xFF" "b"), "a?b");
    EXPECT_EQ(utf8ToGbk("\xE4\xB8"), "??");           // a cut-off character
    EXPECT_EQ(utf8ToGbk("\xC0\xAF"), "??");           // an overlong '/'
    EXPECT_EQ(utf8ToGbk("\xED\xA0\x80"), "???");      // a surrogate
    EXPECT_EQ(utf8ToGbk(std::string("a\0b", 3)), std::string("a\0b", 3));
}
