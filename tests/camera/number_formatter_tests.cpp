/*
 * Tests the shared number formatters and their validator in a fixed English and a fixed German
 * locale. The first test checks how each formatter shows a value: its fraction digits, grouping
 * and rounding. The next checks which texts each one reads back as a number within its limits.
 * Further tests check that the formatters follow the default locale, that one instance serves two
 * threads asking at once, and how a NumberValidator grades texts that are still being typed.
 */
#include "camera/NumberFormatters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <thread>
#include <vector>

using camera::NumberFormatter;
using camera::NumberValidator;

namespace {

// Fixed locales keep the expected texts independent of the machine's own locale: English writes
// "1,234.5" and German writes "1.234,5".
const QLocale english(QLocale::English, QLocale::UnitedStates);
const QLocale german(QLocale::German, QLocale::Germany);

// One display case: a formatter, the value it is given, and the text it must produce in each
// locale. The formatter is held by reference; the formatters tested here are the shared instances
// returned by the camera functions.
struct Shown {
    const NumberFormatter& formatter;
    double value;
    const char* english;
    const char* german;
};

// One reading case: the text and the locale it is read in. An empty expected value means the
// formatter must refuse the text.
struct Read {
    const NumberFormatter& formatter;
    const char* text;
    const QLocale& locale;
    std::optional<double> expected;
};

} // namespace

// The cases show the rules. The refresh formatter shows 1 as "1.0", so at least one fraction digit
// is always shown, and it shows 0.1234 as "0.123", so it rounds to three. The count formatter
// shows 10 as "10" but 2.5 as "2.5", so its minimum is zero digits. A value that rounds to zero
// loses its sign (-0.0001 gives "0.0"), while -0.0005 rounds away from zero to "-0.001".
TEST(NumberFormatters, ShowAtLeastTheirMinimumAndAtMostThreeFractionDigits) {
    const NumberFormatter& refresh = camera::refreshIntervalFormatter();
    const NumberFormatter& delay = camera::bracketDelayFormatter();
    const NumberFormatter& stepValue = camera::stepValueFormatter();
    const NumberFormatter& count = camera::imageCountFormatter();
    const std::vector<Shown> cases{
        {refresh, 0.5, "0.5", "0,5"},
        {refresh, 1, "1.0", "1,0"},
        {refresh, 2, "2.0", "2,0"},
        {refresh, 0.125, "0.125", "0,125"},
        {refresh, 0.1234, "0.123", "0,123"},
        {delay, 0, "0.0", "0,0"},
        {stepValue, 30, "30.0", "30,0"},
        {stepValue, 1, "1.0", "1,0"},
        {stepValue, -2.5, "-2.5", "-2,5"},
        {stepValue, 1234567.25, "1,234,567.25", "1.234.567,25"},
        {count, 10, "10", "10"},
        {count, 2.5, "2.5", "2,5"},
        {count, 12000, "12,000", "12.000"},
        {count, 0.0001, "0", "0"},
        {stepValue, -0.0001, "0.0", "0,0"},
        {stepValue, -0.0005, "-0.001", "-0,001"},
    };
    for (const Shown& c : cases) {
        // Both locales are checked in one pass, so the trace names the value that failed.
        SCOPED_TRACE(c.value);
        EXPECT_EQ(c.formatter.format(c.value, english), QString::fromUtf8(c.english));
        EXPECT_EQ(c.formatter.format(c.value, german), QString::fromUtf8(c.german));
    }
}

// The refresh limits are inclusive, from 0.1 to 60, so 60.001 is refused. The delay has a floor of
// 0 and no ceiling, and the count accepts -3. Grouping is read only in the locale's own form.
// Surrounding spaces, a leading "+" and a bare ".5" are read. Exponents, inf, nan, hex, an empty
// text, a lone sign, repeated separators and space grouping are all refused.
TEST(NumberFormatters, ReadOnlyPlainDecimalsInTheLocalesFormWithinTheirLimits) {
    const NumberFormatter& refresh = camera::refreshIntervalFormatter();
    const NumberFormatter& delay = camera::bracketDelayFormatter();
    const NumberFormatter& stepValue = camera::stepValueFormatter();
    const NumberFormatter& count = camera::imageCountFormatter();
    const std::vector<Read> cases{
        // limits
        {refresh, "0.1", english, 0.1},
        {refresh, "60", english, 60},
        {refresh, "0.05", english, std::nullopt},
        {refresh, "61", english, std::nullopt},
        {refresh, "60.001", english, std::nullopt},
        {delay, "-0.5", english, std::nullopt},
        {delay, "0", english, 0},
        {delay, "1000000000", english, 1e9},
        {stepValue, "-30", english, -30},
        {stepValue, "99999999999", english, 99999999999.0},
        {count, "0", english, 0},
        {count, "-3", english, -3},
        // the locale's form
        {refresh, "0,5", german, 0.5},
        {refresh, "0.5", german, std::nullopt},
        {refresh, "0,5", english, std::nullopt},
        {stepValue, "1,234.5", english, 1234.5},
        {stepValue, "1.234,5", german, 1234.5},
        {stepValue, " 2.5 ", english, 2.5},
        {stepValue, "+2", english, 2},
        {stepValue, ".5", english, 0.5},
        // not plain decimals
        {stepValue, "1e3", english, std::nullopt},
        {stepValue, "1E3", german, std::nullopt},
        {stepValue, "inf", english, std::nullopt},
        {stepValue, "-inf", english, std::nullopt},
        {stepValue, "nan", german, std::nullopt},
        {stepValue, "0x10", english, std::nullopt},
        {stepValue, "", english, std::nullopt},
        {stepValue, "-", english, std::nullopt},
        {stepValue, "1.2.3", english, std::nullopt},
        {stepValue, "--1", english, std::nullopt},
        {stepValue, "1 000", english, std::nullopt},
        {stepValue, "12 s", english, std::nullopt},
    };
    for (const Read& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " in " + c.locale.name().toStdString());
        // Comparing optionals also checks refusals: an empty result must match an empty
        // expectation.
        EXPECT_EQ(c.formatter.parse(QString::fromUtf8(c.text), c.locale), c.expected);
    }
    // A long run of digits that is not a finite double.
    EXPECT_FALSE(stepValue.parse(QString(400, QLatin1Char('9')), english).has_value());
}

// The previous default locale is captured before the change. Because only EXPECTs are used, the
// restore at the end runs even when a check fails, and later tests are not left in German.
TEST(NumberFormatters, FollowTheDefaultLocale) {
    const QLocale previous;
    QLocale::setDefault(german);
    EXPECT_EQ(camera::refreshIntervalFormatter().format(0.5), QStringLiteral("0,5"));
    EXPECT_EQ(camera::refreshIntervalFormatter().parse(QStringLiteral("0,5")), 0.5);
    QLocale::setDefault(previous);
}

// Two threads ask for the step-value formatter at once; getting the same address from both shows
// that a single instance is built. The remaining checks read the refresh and count formatters'
// limits and digit settings.
TEST(NumberFormatters, AreBuiltOncePerProcess) {
    std::vector<const NumberFormatter*> seen(4);
    std::thread other([&] { seen[0] = &camera::stepValueFormatter(); });
    seen[1] = &camera::stepValueFormatter();
    other.join();
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(camera::refreshIntervalFormatter().minimum(), 0.1);
    EXPECT_EQ(camera::refreshIntervalFormatter().maximum(), 60.0);
    EXPECT_EQ(camera::bracketDelayFormatter().maximum(), std::nullopt);
    EXPECT_EQ(camera::imageCountFormatter().minimumFractionDigits(), 0);
}

// The validator grades texts as the refresh formatter would read them. A text that further typing
// could still make readable is Intermediate: an empty text, a lone "-", a value outside 0.1 to 60
// such as "0" or "61", or English grouping such as "1,0". A text that no typing can rescue, such
// as "1e", "inf" or "0;5", is Invalid.
TEST(NumberValidator, AcceptsWhatItsFormatterReads) {
    struct Case {
        const char* text;
        const QLocale& locale;
        QValidator::State expected;
    };
    const std::vector<Case> cases{
        {"0.5", english, QValidator::Acceptable},
        {"0,5", german, QValidator::Acceptable},
        {"", english, QValidator::Intermediate},
        {"-", english, QValidator::Intermediate},
        {"0", english, QValidator::Intermediate},
        {"0.05", english, QValidator::Intermediate},
        {"61", english, QValidator::Intermediate},
        {"1,0", english, QValidator::Intermediate},
        {"1e", english, QValidator::Invalid},
        {"inf", english, QValidator::Invalid},
        {"0;5", german, QValidator::Invalid},
        // A separator of the other form is typed on the way to a number
        // (the field refuses the entry when editing ends).
        {"0,5", english, QValidator::Intermediate},
        {"2.5", german, QValidator::Intermediate},
    };
    // The refresh formatter's limits, 0.1 to 60, decide the range cases below.
    NumberValidator validator(camera::refreshIntervalFormatter());
    EXPECT_EQ(&validator.formatter(), &camera::refreshIntervalFormatter());
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " in " + c.locale.name().toStdString());
        // One validator is reused for all cases, so the locale is set again for each case.
        validator.setLocale(c.locale);
        QString text = QString::fromUtf8(c.text);
        // The cursor is placed at the end of the text, as it would be right after typing.
        int pos = int(text.size());
        EXPECT_EQ(validator.validate(text, pos), c.expected);
    }
}
