/*
 * Implements the date, decimal and byte-text helpers. formatDecimal sends finite values through
 * roundHalfEven, which rounds on the shortest decimal text of the value. A grouping copy of the
 * locale then prints exactly the requested fraction digits.
 */
#include "imaging/library/Extensions.h"

#include <charconv>
#include <cmath>
#include <string>

namespace library {
namespace {

// Rounds half to even at `digits` fraction digits, working on the shortest
// decimal text that reads back as the value (so 2.675 counts as 2.675, not
// as the binary value just below it).
double roundHalfEven(double value, int digits) {
    char buffer[64];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value),
                                       std::chars_format::scientific);
    const std::string text(buffer, written.ptr);
    const std::size_t e = text.find('e');
    std::string mantissa = text.substr(0, e);
    mantissa.erase(std::remove(mantissa.begin(), mantissa.end(), '.'), mantissa.end());
    int exponent = 0;
    std::from_chars(text.data() + e + 1 + (text[e + 1] == '+' ? 1 : 0), text.data() + text.size(),
                    exponent);
    // The value is 0.<mantissa> * 10^(exponent + 1).
    const long long keep = (long long)exponent + 1 + digits;
    // keep counts the mantissa digits up to the last wanted fraction digit. For example, 2.675 at
    // 2 digits gives mantissa 2675, exponent 0 and keep 3. When every digit is kept, nothing needs
    // rounding.
    if (keep >= (long long)mantissa.size()) {
        return value;
    }
    std::string kept = keep > 0 ? mantissa.substr(0, std::size_t(keep)) : std::string();
    bool roundUp = false;
    // A negative keep means the value lies below half of the last place and becomes zero. For
    // example, 0.0004 at 2 digits has exponent -4 and keep -1. With keep 3 for 2.675, next is 5
    // with nothing after it and 7 is odd, so 267 rounds up to 268.
    if (keep >= 0) {
        const char next = mantissa[std::size_t(keep)];
        const bool restNonZero =
            mantissa.find_first_not_of('0', std::size_t(keep) + 1) != std::string::npos;
        const bool lastOdd = !kept.empty() && (kept.back() - '0') % 2 == 1;
        roundUp = next > '5' || (next == '5' && (restNonZero || lastOdd));
    }
    if (kept.empty()) {
        kept = "0";
    }
    if (roundUp) {
        std::size_t i = kept.size();
        // Carries through trailing nines, so 999 becomes 1000.
        while (i > 0 && kept[i - 1] == '9') {
            kept[--i] = '0';
        }
        if (i == 0) {
            kept.insert(kept.begin(), '1');
        } else {
            ++kept[i - 1];
        }
    }
    // The kept digits form an integer scaled by 10^-digits, so 268e-2 reads back as 2.68. The sign
    // is restored afterwards because the text was built from the absolute value.
    const std::string rounded = kept + "e" + std::to_string(-digits);
    double result = 0;
    std::from_chars(rounded.data(), rounded.data() + rounded.size(), result);
    return std::signbit(value) ? -result : result;
}

QLocale withGrouping(const QLocale& locale) {
    QLocale grouped = locale;
    grouped.setNumberOptions(grouped.numberOptions() & ~QLocale::OmitGroupSeparator);
    return grouped;
}

} // namespace

QString timestampString(const QDateTime& date, const QTimeZone& zone) {
    return QLocale::c().toString(date.toTimeZone(zone), u"yyyy-MM-dd HH:mm:ss.zzz");
}

QString excelFormat(const QDateTime& date, const QLocale& locale, const QTimeZone& zone) {
    return locale.toString(date.toTimeZone(zone), u"dd/MM/yyyy HH:mm:ss");
}

QDateTime toLocalTime(const QDateTime& date, const QTimeZone& zone) {
    // Shifts the instant itself rather than its zone: at an offset of +3600 s, 12:00 UTC becomes
    // 13:00 UTC.
    return date.addSecs(zone.offsetFromUtc(date));
}

QDateTime toGlobalTime(const QDateTime& date, const QTimeZone& zone) {
    return date.addSecs(-zone.offsetFromUtc(date));
}

QString formatDecimal(double value, int fractionDigits, const QLocale& locale) {
    const QLocale grouped = withGrouping(locale);
    if (!std::isfinite(value)) {
        return grouped.toString(value);
    }
    const int digits = std::clamp(fractionDigits, 0, 100);
    return grouped.toString(roundHalfEven(value, digits), 'f', digits);
}

QString hexString(const QByteArray& bytes) {
    return QString::fromLatin1(bytes.toHex());
}

QString cStringValue(const QByteArray& bytes) {
    const qsizetype end = bytes.indexOf('\0');
    return QString::fromUtf8(end < 0 ? bytes : bytes.left(end));
}

} // namespace library
