// Date and number texts in two locales and two time zones, de-duplication,
// texts from raw bytes.
#include "imaging/library/Database.h"
#include "imaging/library/Extensions.h"

#include <QStringList>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace library;

namespace {

// These are fixed offsets (+3600 s and -18000 s) with no daylight-saving changes. That keeps the
// expected texts independent of the date.
const QLocale usEnglish(QLocale::English, QLocale::UnitedStates);
const QLocale german(QLocale::German, QLocale::Germany);
const QTimeZone plusOne(3600);
const QTimeZone minusFive(-5 * 3600);

// 14:05:09.250 on 3 March 2024 at UTC+1.
const QDateTime moment = QDateTime::fromMSecsSinceEpoch(1709471109250, Qt::UTC);

} // namespace

TEST(DateTextsTest, TimestampIsPosixEnglishInTheGivenTimeZone) {
    // moment is 13:05:09.250 UTC. At +1 it reads 14:05, and at -5 it reads 08:05 on the same day.
    EXPECT_EQ(timestampString(moment, plusOne), "2024-03-03 14:05:09.250");
    EXPECT_EQ(timestampString(moment, minusFive), "2024-03-03 08:05:09.250");
    // -250 + 7 moves the time back 243 ms. The milliseconds become 007, which shows they are
    // zero-padded to three digits.
    EXPECT_EQ(timestampString(moment.addMSecs(-250 + 7), plusOne), "2024-03-03 14:05:09.007");
}

TEST(DateTextsTest, TimestampDoesNotFollowTheDefaultLocale) {
    // The default locale is restored before the check. A failing expectation therefore cannot
    // leave Arabic as the default for later tests.
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::Arabic, QLocale::Egypt));
    const QString text = timestampString(moment, plusOne);
    QLocale::setDefault(saved);
    EXPECT_EQ(text, "2024-03-03 14:05:09.250");
}

TEST(DateTextsTest, ExcelFormatIsDayMonthYearInTheGivenLocaleAndTimeZone) {
    // Both locales give day/month/year with a 24-hour time and no milliseconds, so the locale
    // argument does not change this layout.
    EXPECT_EQ(excelFormat(moment, usEnglish, plusOne), "03/03/2024 14:05:09");
    EXPECT_EQ(excelFormat(moment, german, plusOne), "03/03/2024 14:05:09");
    EXPECT_EQ(excelFormat(moment, german, minusFive), "03/03/2024 08:05:09");
    // 9 hours earlier is 04:05:09 UTC. At -5 that becomes 23:05:09 on 2 March, so the day rolls
    // back.
    EXPECT_EQ(excelFormat(moment.addSecs(-9 * 3600), usEnglish, minusFive), "02/03/2024 23:05:09");
}

TEST(DateTextsTest, LocalAndGlobalTimeShiftByTheZonesOffsetAndUndoEachOther) {
    // toLocalTime adds the zone's offset and toGlobalTime subtracts it, keeping the UTC-tagged
    // value.
    EXPECT_EQ(toLocalTime(moment, plusOne), moment.addSecs(3600));
    EXPECT_EQ(toLocalTime(moment, minusFive), moment.addSecs(-5 * 3600));
    EXPECT_EQ(toGlobalTime(moment, plusOne), moment.addSecs(-3600));
    EXPECT_EQ(toGlobalTime(toLocalTime(moment, minusFive), minusFive), moment);
    EXPECT_EQ(toGlobalTime(toLocalTime(moment, plusOne), plusOne), moment);
}

// Each shift uses the offset at the date of its own input. In the round trip below, the local
// value 01:30 already lies after the change and gets +2 h, so the result ends up 1 h before the
// start instead of at it.
TEST(DateTextsTest, NearAnOffsetChangeEachShiftTakesTheOffsetAtItsOwnDate) {
    const QTimeZone berlin("Europe/Berlin");
    if (!berlin.isValid()) {
        // Named zones need the system's time-zone data. Without it the test is skipped rather than
        // failed.
        GTEST_SKIP() << "no time-zone database";
    }
    // 00:30 UTC on 31 March 2024; clocks in Berlin go forward at 01:00 UTC.
    const QDateTime beforeChange = QDateTime::fromSecsSinceEpoch(1711845000, Qt::UTC);
    const QDateTime local = toLocalTime(beforeChange, berlin);
    EXPECT_EQ(local, beforeChange.addSecs(3600));
    // The shifted date lies after the change, where the offset is two hours.
    EXPECT_EQ(toGlobalTime(local, berlin), beforeChange.addSecs(-3600));
    // Away from the change they undo each other.
    EXPECT_EQ(toGlobalTime(toLocalTime(moment, berlin), berlin), moment);
}

// Each case holds a number, the digits after the point, and the expected text in each locale.
struct DecimalCase {
    double value;
    int digits;
    const char* us;
    const char* german;
};

TEST(NumberTextsTest, DecimalTextsGroupAndRoundHalfToEvenInEachLocale) {
    // Ties go to the even digit, and they are judged on the number's decimal form. 2.675 rounds up
    // to 2.68 because 7 is odd, while 2.665 stays at 2.66. 999999.5 rounds up and carries into a
    // new group. 1e-7 and 0.0004 produce plain zeros, and -0.125 keeps its sign.
    const DecimalCase cases[] = {
        {1234.5, 0, "1,234", "1.234"},
        {1235.5, 0, "1,236", "1.236"},
        {25, 0, "25", "25"},
        {0.5, 0, "0", "0"},
        {2.675, 2, "2.68", "2,68"},
        {2.665, 2, "2.66", "2,66"},
        {1.005, 2, "1.00", "1,00"},
        {9.995, 2, "10.00", "10,00"},
        {999999.5, 0, "1,000,000", "1.000.000"},
        {1234567.891, 2, "1,234,567.89", "1.234.567,89"},
        {-1234.5, 1, "-1,234.5", "-1.234,5"},
        {-0.125, 2, "-0.12", "-0,12"},
        {0.0004, 2, "0.00", "0,00"},
        {3, 3, "3.000", "3,000"},
        {1e-7, 1, "0.0", "0,0"},
    };
    for (const DecimalCase& c : cases) {
        // On failure, the streamed value and digit count show which case broke.
        EXPECT_EQ(formatDecimal(c.value, c.digits, usEnglish), c.us)
            << c.value << " with " << c.digits;
        EXPECT_EQ(formatDecimal(c.value, c.digits, german), c.german)
            << c.value << " with " << c.digits;
    }
}

TEST(NumberTextsTest, DecimalTextsUseTheDefaultLocaleAndAlwaysGiveAText) {
    // The default locale is switched twice and restored before any expectation runs.
    const QLocale saved;
    QLocale::setDefault(german);
    const QString grouped = formatDecimal(1234.5, 1);
    const QString integer = formatGroupedInteger(4096);
    QLocale::setDefault(QLocale::c());
    // With the C locale the text is still grouped with commas, the same as US English.
    const QString posix = formatDecimal(1234.5, 1);
    QLocale::setDefault(saved);
    EXPECT_EQ(grouped, "1.234,5");
    EXPECT_EQ(integer, "4.096");
    EXPECT_EQ(posix, "1,234.5");
    // NaN and infinity are only required to give some non-empty text.
    EXPECT_FALSE(formatDecimal(std::nan(""), 2, usEnglish).isEmpty());
    EXPECT_FALSE(formatDecimal(INFINITY, 2, usEnglish).isEmpty());
}

TEST(NumberTextsTest, GroupedIntegersInTwoLocales) {
    EXPECT_EQ(formatGroupedInteger(4096, usEnglish), "4,096");
    EXPECT_EQ(formatGroupedInteger(4096, german), "4.096");
    EXPECT_EQ(formatGroupedInteger(-1234567, usEnglish), "-1,234,567");
    EXPECT_EQ(formatGroupedInteger(0, german), "0");
    EXPECT_EQ(formatGroupedInteger(4096, QLocale::c()), "4,096");
}

TEST(SequencesTest, UniqueKeepsTheFirstOfEachElementInOrder) {
    // Later repeats are dropped and the first-seen order is kept. An empty input gives an empty
    // result.
    EXPECT_EQ(unique(std::vector<int>{3, 1, 3, 2, 1}), (std::vector<int>{3, 1, 2}));
    EXPECT_TRUE(unique(std::vector<int>{}).empty());
    // A QStringList goes in and a std::vector<QString> comes out.
    EXPECT_EQ(unique(QStringList{"b", "a", "b"}), (std::vector<QString>{"b", "a"}));
}

TEST(BytesTest, HexStringIsTwoLowercaseDigitsPerByte) {
    EXPECT_EQ(hexString(QByteArray()), "");
    // Each byte becomes two lowercase hex digits, a zero byte included.
    EXPECT_EQ(hexString(QByteArray("\x00\xAB\x10", 3)), "00ab10");
}

TEST(BytesTest, CStringValueEndsAtTheFirstZeroByte) {
    // The text stops at the first zero byte. A leading zero gives an empty string, and an array
    // with no zero is taken whole.
    EXPECT_EQ(cStringValue(QByteArray("abc\0def", 7)), "abc");
    EXPECT_EQ(cStringValue(QByteArray("\0abc", 4)), "");
    EXPECT_EQ(cStringValue(QByteArray("abc")), "abc");
    // The bytes are decoded as UTF-8. An invalid byte is replaced by the sequence in the expected
    // string, while the bytes around it are kept.
    EXPECT_EQ(cStringValue(QByteArray("gr\xc3\xbcn\0", 6)), QString::fromUtf8("grün"));
    EXPECT_EQ(cStringValue(QByteArray("a\xff"
                                      "b",
                                      3)),
              QString::fromUtf8("a\xef\xbf\xbd"
                                "b"));
}
