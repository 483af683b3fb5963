// Small helpers of the image and library code: date texts and time-zone
// shifts, de-duplication, decimal texts and texts made from raw bytes.
//
// "The current locale" is QLocale() (the default locale), "the current time
// zone" the system's; both can be given explicitly.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QTimeZone>

#include <algorithm>
#include <iterator>
#include <type_traits>
#include <vector>

namespace library {

// The program's namespace for constants; it holds none yet.
class Constants {
public:
    class app {};
};

// The date as "yyyy-MM-dd HH:mm:ss.SSS" (POSIX English) in a time zone.
QString timestampString(const QDateTime& date, const QTimeZone& zone = QTimeZone::systemTimeZone());
// The date as "dd/MM/yyyy HH:mm:ss" in a locale and time zone.
QString excelFormat(const QDateTime& date, const QLocale& locale = QLocale(),
                    const QTimeZone& zone = QTimeZone::systemTimeZone());
// The date moved forward (toLocalTime) or back (toGlobalTime) by the time
// zone's offset from GMT at that date, in whole seconds.
QDateTime toLocalTime(const QDateTime& date, const QTimeZone& zone = QTimeZone::systemTimeZone());
QDateTime toGlobalTime(const QDateTime& date, const QTimeZone& zone = QTimeZone::systemTimeZone());

// Each distinct element once, at the place of its first occurrence (elements
// need only equality).
template <typename Sequence> auto unique(const Sequence& sequence) {
    using Element = std::decay_t<decltype(*std::begin(sequence))>;
    std::vector<Element> result;
    for (const auto& element : sequence) {
        if (std::find(result.begin(), result.end(), element) == result.end()) {
            result.push_back(element);
        }
    }
    return result;
}

// The value with grouping and exactly `fractionDigits` fraction digits in a
// locale, rounded half to even on its shortest decimal form (1234.5 with no
// digits gives 1,234 in US English).
QString formatDecimal(double value, int fractionDigits, const QLocale& locale = QLocale());

// Every byte as two lowercase hexadecimal digits.
QString hexString(const QByteArray& bytes);
// The bytes up to the first zero byte (all of them when there is none) as
// UTF-8, invalid sequences replaced by U+FFFD.
QString cStringValue(const QByteArray& bytes);

} // namespace library
