#include "platform/UserDefaultsFile.h"

#include <QDateTime>
#include <QSet>

#include <algorithm>
#include <charconv>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

namespace platform::defaults_file {
namespace {

constexpr double maxExactInteger = 9007199254740992.0; // 2^53
// Deeper nesting is refused, as Qt's own JSON reader refuses it.
constexpr int maxDepth = 1024;

enum class Tag { none, integer, real, data, date, dict };

Tag tagOf(std::string_view name) {
    if (name == "@int") {
        return Tag::integer;
    }
    if (name == "@real") {
        return Tag::real;
    }
    if (name == "@data") {
        return Tag::data;
    }
    if (name == "@date") {
        return Tag::date;
    }
    if (name == "@dict") {
        return Tag::dict;
    }
    return Tag::none;
}

// ---------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------

enum class Status {
    ok,
    unreadable, // JSON, but a value the store cannot read (null, a bad tag)
    invalid,    // not JSON
};

enum class Kind { null, boolean, number, string, array, object };

// ' ', '\t', '\n' or '\r' (one test: the bits of their codes).
bool isSpace(char c) {
    constexpr std::uint64_t spaces =
        (1ULL << ' ') | (1ULL << '\t') | (1ULL << '\n') | (1ULL << '\r');
    const auto code = static_cast<unsigned char>(c);
    return code <= ' ' && ((spaces >> code) & 1) != 0;
}

// Past the white space that starts at p: indentation is skipped sixteen
// bytes at a time where the processor can.
const char* pastSpaceRun(const char* p, const char* end) {
#if defined(__SSE2__)
    {
        const __m128i space = _mm_set1_epi8(' ');
        const __m128i newline = _mm_set1_epi8('\n');
        const __m128i tab = _mm_set1_epi8('\t');
        const __m128i cr = _mm_set1_epi8('\r');
        while (end - p >= 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            const __m128i blank = _mm_or_si128(
                _mm_or_si128(_mm_cmpeq_epi8(bytes, space), _mm_cmpeq_epi8(bytes, newline)),
                _mm_or_si128(_mm_cmpeq_epi8(bytes, tab), _mm_cmpeq_epi8(bytes, cr)));
            const unsigned others = ~unsigned(_mm_movemask_epi8(blank)) & 0xFFFFu;
            if (others != 0) {
                return p + __builtin_ctz(others);
            }
            p += 16;
        }
    }
#endif
    while (p < end && isSpace(*p)) {
        ++p;
    }
    return p;
}

// Past the white space at p (a compact text has none: quickly seen).
inline const char* pastSpace(const char* p, const char* end) {
    return p < end && isSpace(*p) ? pastSpaceRun(p, end) : p;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// A whole number of at most 15 digits (exact as a double), read directly:
// the common case, and much quicker than the general reading.
std::optional<double> smallInteger(const char* p, const char* end) {
    const bool negative = p < end && *p == '-';
    p += negative ? 1 : 0;
    if (p == end || end - p > 15) {
        return std::nullopt;
    }
    std::int64_t n = 0;
    for (; p < end; ++p) {
        if (!isDigit(*p)) {
            return std::nullopt;
        }
        n = n * 10 + (*p - '0');
    }
    return negative ? -double(n) : double(n);
}

// Past the plain text at p: up to the first '"' or '\\' or, with `strict`,
// the first control character or byte that is not ASCII (which the reader
// looks at one by one). Sixteen bytes at a time where the processor can.
const char* pastPlainText(const char* p, const char* end, bool strict) {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i space = _mm_set1_epi8(0x20);
    while (end - p >= 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        __m128i stops =
            _mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash));
        if (strict) {
            // Signed: bytes from 0x80 count as below the space too.
            stops = _mm_or_si128(stops, _mm_cmplt_epi8(bytes, space));
        }
        if (const int mask = _mm_movemask_epi8(stops); mask != 0) {
            return p + __builtin_ctz(unsigned(mask));
        }
        p += 16;
    }
#endif
    while (p < end && *p != '"' && *p != '\\' &&
           (!strict ||
            (static_cast<unsigned char>(*p) >= 0x20 && static_cast<unsigned char>(*p) < 0x80))) {
        ++p;
    }
    return p;
}

// Past the text outside a JSON text's texts at p: up to the first white
// space or '"' (and perhaps at a control character or byte that is not
// ASCII, which the caller looks at).
const char* pastTokens(const char* p, const char* end) {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i pastSpace = _mm_set1_epi8(0x21);
    while (end - p >= 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i stops =
            _mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmplt_epi8(bytes, pastSpace));
        if (const int mask = _mm_movemask_epi8(stops); mask != 0) {
            return p + __builtin_ctz(unsigned(mask));
        }
        p += 16;
    }
#endif
    while (p < end && !isSpace(*p) && *p != '"') {
        ++p;
    }
    return p;
}

#if defined(__SSE2__)
// Which of sixteen bytes lie within texts, one bit each (the parity of the
// quotes up to and including the byte), given whether they start within
// one; `inString` becomes whether they end within one. For bytes without a
// '\\'.
inline unsigned withinTexts(__m128i bytes, bool& inString) {
    unsigned within = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"'))));
    within ^= within << 1;
    within ^= within << 2;
    within ^= within << 4;
    within ^= within << 8;
    if (inString) {
        within = ~within;
    }
    inString = ((within >> 15) & 1) != 0;
    return within;
}
#endif

// Past the value that starts at p in a text that has been read whole before
// (a packed value): only texts and brackets are followed, sixteen bytes at a
// time where the processor can, which is several times quicker than reading
// it. At the end of the text when it ends first.
const char* pastKnownValue(const char* p, const char* end) {
    if (p < end && *p != '"' && *p != '{' && *p != '[') {
        // A number or a literal.
        while (p < end && *p != ',' && *p != '}' && *p != ']' && !isSpace(*p)) {
            ++p;
        }
        return p;
    }
    const char first = p < end ? *p : '\0';
    int depth = 0;
    bool inString = false;
    // One byte; true when it ends the value.
    const auto step = [&](const char*& at) {
        const char c = *at++;
        if (inString) {
            if (c == '\\') {
                if (at == end) {
                    return true;
                }
                ++at; // the escaped byte
            } else if (c == '"') {
                inString = false;
                return depth == 0;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            return --depth <= 0;
        }
        return false;
    };
#if defined(__SSE2__)
    // Sixteen bytes at a time: the bytes within texts are those after an odd
    // number of quotes; of the brackets outside them only the closing ones
    // can end the value. A text of its own is read byte by byte.
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i openings[] = {_mm_set1_epi8('{'), _mm_set1_epi8('[')};
    const __m128i closings[] = {_mm_set1_epi8('}'), _mm_set1_epi8(']')};
    const auto mask = [](__m128i bytes, const __m128i(&of)[2]) {
        return unsigned(_mm_movemask_epi8(
            _mm_or_si128(_mm_cmpeq_epi8(bytes, of[0]), _mm_cmpeq_epi8(bytes, of[1]))));
    };
    while (first != '"' && end - p >= 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, backslash)) != 0) {
            // An escape: these bytes one by one (and the escaped one after).
            for (const char* stop = p + 16; p < stop;) {
                if (step(p)) {
                    return p;
                }
            }
            continue;
        }
        const unsigned within = withinTexts(bytes, inString);
        const unsigned opening = mask(bytes, openings) & ~within;
        const unsigned closing = mask(bytes, closings) & ~within;
        for (unsigned bits = (opening | closing) & 0xFFFFu; bits != 0; bits &= bits - 1) {
            const int at = __builtin_ctz(bits);
            if ((opening >> at) & 1) {
                ++depth;
            } else if (--depth <= 0) {
                return p + at + 1;
            }
        }
        p += 16;
    }
#endif
    while (p < end) {
        if (step(p)) {
            return p;
        }
    }
    return end;
}

// Length of the well-formed UTF-8 sequence at p (whose first byte is not
// ASCII), or 0.
int utf8Length(const char* at, const char* end) {
    const auto* p = reinterpret_cast<const unsigned char*>(at);
    const unsigned char c = p[0];
    int n = 0;
    char32_t code = 0;
    char32_t least = 0;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        code = c & 0x1F;
        least = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        n = 3;
        code = c & 0x0F;
        least = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        code = c & 0x07;
        least = 0x10000;
    } else {
        return 0;
    }
    if (end - at < n) {
        return 0;
    }
    for (int i = 1; i < n; ++i) {
        if ((p[i] & 0xC0) != 0x80) {
            return 0;
        }
        code = (code << 6) | (p[i] & 0x3F);
    }
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        return 0;
    }
    return n;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// A JSON text read from memory. Its readers with Build make values as they
// go; without, the text is only checked (a member that could be a tag is
// still read, to check the tag).
class Parser {
public:
    Parser(const char* begin, const char* end) : p_(begin), end_(end) {}

    const char* position() const { return p_; }
    void skipSpace() { p_ = pastSpace(p_, end_); }
    bool consume(char c) {
        if (p_ < end_ && *p_ == c) {
            ++p_;
            return true;
        }
        return false;
    }
    bool atEnd() const { return p_ == end_; }
    // Past the value at the current position of a text read whole before.
    void skipKnownValue() { p_ = pastKnownValue(p_, end_); }

    // One value at the current position. `plain`: an object there is a
    // dictionary even when it looks like a tag.
    template <bool Build> Status value(QVariant& out, Kind& kind, bool plain, int depth) {
        if (p_ == end_) {
            return Status::invalid;
        }
        switch (*p_) {
        case '{':
            kind = Kind::object;
            if (!plain) {
                if (const std::optional<Status> status = integerTag<Build>(out)) {
                    return *status;
                }
            }
            return object<Build>(out, plain, depth);
        case '[':
            kind = Kind::array;
            return array<Build>(out, depth);
        case '"': {
            kind = Kind::string;
            if constexpr (Build) {
                QString text;
                const Status status = string(&text);
                out = QVariant(std::move(text));
                return status;
            } else {
                return string(nullptr);
            }
        }
        case 't':
            kind = Kind::boolean;
            return literal<Build>("true", out, QVariant(true));
        case 'f':
            kind = Kind::boolean;
            return literal<Build>("false", out, QVariant(false));
        case 'n': {
            kind = Kind::null;
            const Status status = literal<Build>("null", out, QVariant());
            return status == Status::ok ? Status::unreadable : status;
        }
        default:
            kind = Kind::number;
            return number<Build>(out);
        }
    }

    // A text at the current position (a '"'); `out` may be null.
    Status string(QString* out) {
        ++p_;
        const char* start = p_;
        while (p_ < end_) {
            p_ = pastPlainText(p_, end_, true);
            if (p_ == end_) {
                break;
            }
            const char c = *p_;
            if (c == '"') {
                if (out) {
                    *out = QString::fromUtf8(start, p_ - start);
                }
                ++p_;
                return Status::ok;
            }
            if (c == '\\') {
                return escapedString(start, out);
            }
            if (!advanceCharacter()) {
                return Status::invalid;
            }
        }
        return Status::invalid;
    }

    // An object's member name: `raw` is its text when it holds no escape;
    // `name` is the decoded name (interned) when building or escaped.
    template <bool Build> Status memberName(std::string_view& raw, QString& name, bool& escaped) {
        if (p_ == end_ || *p_ != '"') {
            return Status::invalid;
        }
        const char* start = p_ + 1;
        const char* q = pastPlainText(start, end_, true);
        if (q < end_ && *q == '"') {
            raw = std::string_view(start, std::size_t(q - start));
            escaped = false;
            p_ = q + 1;
            if constexpr (Build) {
                name = intern(raw);
            }
            return Status::ok;
        }
        escaped = true;
        raw = {};
        return string(&name);
    }

private:
    // Past one character of a text (not '"' or '\\'); false for bytes
    // that are not UTF-8. Control characters pass, as Qt's reader lets them.
    bool advanceCharacter() {
        const auto c = static_cast<unsigned char>(*p_);
        if (c < 0x80) {
            ++p_;
            return true;
        }
        const int n = utf8Length(p_, end_);
        if (n == 0) {
            return false;
        }
        p_ += n;
        return true;
    }

    Status escapedString(const char* start, QString* out) {
        QString text;
        if (out) {
            text = QString::fromUtf8(start, p_ - start);
        }
        while (p_ < end_) {
            const char c = *p_;
            if (c == '"') {
                ++p_;
                if (out) {
                    *out = std::move(text);
                }
                return Status::ok;
            }
            if (c != '\\') {
                const char* run = p_;
                while (p_ < end_ && *p_ != '"' && *p_ != '\\') {
                    if (!advanceCharacter()) {
                        return Status::invalid;
                    }
                }
                if (out) {
                    text += QString::fromUtf8(run, p_ - run);
                }
                continue;
            }
            if (++p_ == end_) {
                return Status::invalid;
            }
            char16_t unit = 0;
            switch (*p_) {
            case '"':
                unit = u'"';
                break;
            case '\\':
                unit = u'\\';
                break;
            case '/':
                unit = u'/';
                break;
            case 'b':
                unit = u'\b';
                break;
            case 'f':
                unit = u'\f';
                break;
            case 'n':
                unit = u'\n';
                break;
            case 'r':
                unit = u'\r';
                break;
            case 't':
                unit = u'\t';
                break;
            case 'u': {
                if (end_ - p_ < 5) {
                    return Status::invalid;
                }
                for (int i = 1; i <= 4; ++i) {
                    const int digit = hexValue(p_[i]);
                    if (digit < 0) {
                        return Status::invalid;
                    }
                    unit = char16_t(unit * 16 + digit);
                }
                p_ += 4;
                break;
            }
            default:
                // Any other character stands for itself, as Qt's reader
                // takes it.
                if (static_cast<unsigned char>(*p_) >= 0x80) {
                    return Status::invalid;
                }
                unit = char16_t(*p_);
            }
            ++p_;
            if (out) {
                text += QChar(unit);
            }
        }
        return Status::invalid;
    }

    template <bool Build> Status literal(const char* word, QVariant& out, const QVariant& value) {
        const std::size_t n = std::strlen(word);
        if (std::size_t(end_ - p_) < n || std::memcmp(p_, word, n) != 0) {
            return Status::invalid;
        }
        p_ += n;
        if constexpr (Build) {
            out = value;
        }
        return Status::ok;
    }

    // A number as Qt's own JSON reader takes it: JSON's grammar, but the
    // whole part or the fraction's digits may be missing ("1.", ".5").
    template <bool Build> Status number(QVariant& out) {
        const char* start = p_;
        consume('-');
        if (p_ < end_ && *p_ == '0') {
            ++p_;
        } else {
            skipDigits();
        }
        if (consume('.')) {
            skipDigits();
        }
        if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
            ++p_;
            if (!consume('+')) {
                consume('-');
            }
            skipDigits();
        }
        double x = 0;
        if (const std::optional<double> whole = smallInteger(start, p_)) {
            x = *whole;
        } else if (const std::from_chars_result read = std::from_chars(start, p_, x);
                   read.ec != std::errc() || read.ptr != p_) {
            return Status::invalid; // not a number, or beyond a double's range
        }
        if constexpr (Build) {
            out = QVariant(x);
        }
        return Status::ok;
    }

    void skipDigits() {
        while (p_ < end_ && isDigit(*p_)) {
            ++p_;
        }
    }

    // {"@int": n} with a small whole n, the commonest value of a store, read
    // directly; none for anything else (read the long way).
    template <bool Build> std::optional<Status> integerTag(QVariant& out) {
        static constexpr std::string_view opening = R"({"@int":)";
        if (std::size_t(end_ - p_) < opening.size() + 2 ||
            std::string_view(p_, opening.size()) != opening) {
            return std::nullopt;
        }
        const char* digits = pastSpace(p_ + opening.size(), end_);
        const char* q = digits < end_ && *digits == '-' ? digits + 1 : digits;
        const char* first = q;
        while (q < end_ && isDigit(*q)) {
            ++q;
        }
        if (q == first || (*first == '0' && q - first > 1)) {
            return std::nullopt;
        }
        const char* close = pastSpace(q, end_);
        const std::optional<double> n = smallInteger(digits, q);
        if (close == end_ || *close != '}' || !n) {
            return std::nullopt;
        }
        p_ = close + 1;
        if constexpr (Build) {
            out = QVariant(qint64(*n));
        }
        return Status::ok;
    }

    template <bool Build> Status array(QVariant& out, int depth) {
        ++p_;
        if (++depth > maxDepth) {
            return Status::invalid;
        }
        QVariantList list;
        Status result = Status::ok;
        skipSpace();
        if (consume(']')) {
            if constexpr (Build) {
                out = QVariant(std::move(list));
            }
            return result;
        }
        for (;;) {
            skipSpace();
            QVariant element;
            Kind kind{};
            const Status status = value<Build>(element, kind, false, depth);
            if (status == Status::invalid) {
                return status;
            }
            if (status == Status::unreadable) {
                result = status;
            } else if constexpr (Build) {
                if (result == Status::ok) {
                    list.append(std::move(element));
                }
            }
            skipSpace();
            if (consume(',')) {
                continue;
            }
            if (consume(']')) {
                break;
            }
            return Status::invalid;
        }
        if constexpr (Build) {
            if (result == Status::ok) {
                out = QVariant(std::move(list));
            }
        }
        return result;
    }

    template <bool Build> Status object(QVariant& out, bool plain, int depth) {
        ++p_;
        if (++depth > maxDepth) {
            return Status::invalid;
        }
        // Members come in order in the program's own files: each goes in at
        // the end (a later one of a name replaces an earlier, as in Qt's
        // reader).
        std::map<QString, QVariant> map;
        Status result = Status::ok;
        skipSpace();
        if (consume('}')) {
            if constexpr (Build) {
                out = QVariant(QVariantMap());
            }
            return result;
        }
        for (bool first = true;; first = false) {
            skipSpace();
            std::string_view raw;
            QString name;
            bool escaped = false;
            if (memberName<Build>(raw, name, escaped) == Status::invalid) {
                return Status::invalid;
            }
            skipSpace();
            if (!consume(':')) {
                return Status::invalid;
            }
            skipSpace();
            const bool maybeTag =
                first && !plain &&
                (escaped ? name.startsWith(QLatin1Char('@')) : raw.starts_with('@'));
            QVariant member;
            Status status;
            if (maybeTag) {
                // Read whole even when only checking: the tag's value decides.
                const QByteArray utf8 = escaped ? name.toUtf8() : QByteArray();
                const Tag tag = tagOf(
                    escaped ? std::string_view(utf8.constData(), std::size_t(utf8.size())) : raw);
                const char* valueStart = p_;
                Kind kind{};
                status = value<true>(member, kind, false, depth);
                if (status == Status::invalid) {
                    return status;
                }
                skipSpace();
                if (consume('}')) {
                    // The only member: a tag. A dictionary's members are
                    // read again, none of them as a tag of the whole.
                    if (status != Status::ok && tag != Tag::dict) {
                        return status;
                    }
                    std::optional<QVariant> decoded =
                        decodeTag(tag, member, kind, valueStart, depth);
                    if (!decoded) {
                        return Status::unreadable;
                    }
                    if constexpr (Build) {
                        out = std::move(*decoded);
                    }
                    return Status::ok;
                }
                if constexpr (Build) {
                    if (escaped) {
                        name = intern(name);
                    }
                }
            } else {
                Kind kind{};
                status = value<Build>(member, kind, false, depth);
                if (status == Status::invalid) {
                    return status;
                }
                skipSpace();
            }
            if (status == Status::unreadable) {
                result = status;
            } else if constexpr (Build) {
                if (result == Status::ok) {
                    map.insert_or_assign(map.end(), std::move(name), std::move(member));
                }
            }
            if (consume(',')) {
                continue;
            }
            if (consume('}')) {
                break;
            }
            return Status::invalid;
        }
        if constexpr (Build) {
            if (result == Status::ok) {
                out = QVariant(QVariantMap(std::move(map)));
            }
        }
        return result;
    }

    // The value of a one-member object whose name is a tag; none when it
    // cannot be read.
    std::optional<QVariant> decodeTag(Tag tag, const QVariant& member, Kind kind,
                                      const char* valueStart, int depth) {
        switch (tag) {
        case Tag::integer:
            if (kind == Kind::number) {
                const double x = member.toDouble();
                if (x == std::trunc(x) && std::fabs(x) <= maxExactInteger) {
                    return QVariant(qint64(x));
                }
                return std::nullopt;
            }
            if (kind == Kind::string) {
                bool ok = false;
                const qint64 n = member.toString().toLongLong(&ok);
                return ok ? std::optional<QVariant>(QVariant(n)) : std::nullopt;
            }
            return std::nullopt;
        case Tag::real:
            if (kind == Kind::number) {
                return member;
            }
            if (kind == Kind::string) {
                const QString text = member.toString();
                if (text == QLatin1String("nan")) {
                    return QVariant(std::numeric_limits<double>::quiet_NaN());
                }
                if (text == QLatin1String("inf")) {
                    return QVariant(std::numeric_limits<double>::infinity());
                }
                if (text == QLatin1String("-inf")) {
                    return QVariant(-std::numeric_limits<double>::infinity());
                }
            }
            return std::nullopt;
        case Tag::data: {
            if (kind != Kind::string) {
                return std::nullopt;
            }
            auto result = QByteArray::fromBase64Encoding(member.toString().toLatin1(),
                                                         QByteArray::AbortOnBase64DecodingErrors);
            if (!result) {
                return std::nullopt;
            }
            return QVariant(result.decoded);
        }
        case Tag::date: {
            if (kind != Kind::string) {
                return std::nullopt;
            }
            const QDateTime date = QDateTime::fromString(member.toString(), Qt::ISODateWithMs);
            return date.isValid() ? std::optional<QVariant>(QVariant(date)) : std::nullopt;
        }
        case Tag::dict: {
            if (kind != Kind::object) {
                return std::nullopt;
            }
            const char* after = std::exchange(p_, valueStart);
            QVariant map;
            Kind mapKind{};
            const Status status = value<true>(map, mapKind, true, depth);
            p_ = after;
            if (status != Status::ok) {
                return std::nullopt;
            }
            return map;
        }
        case Tag::none:
            break;
        }
        return std::nullopt;
    }

    // Member names repeat in every step of every program: one text each,
    // found again by their length and ends first.
    QString intern(std::string_view raw) {
        const std::size_t n = raw.size();
        Recent& recent =
            recent_[(n * 31 + (n ? std::size_t(raw.front()) * 7 + std::size_t(raw.back()) : 0)) %
                    std::size(recent_)];
        if (recent.raw == raw) {
            return recent.name;
        }
        auto found = names_.find(raw);
        if (found == names_.end()) {
            found = names_.emplace(raw, QString::fromUtf8(raw.data(), qsizetype(n))).first;
        }
        recent = Recent{raw, found->second};
        return found->second;
    }
    QString intern(const QString& name) {
        auto found = escapedNames_.find(name);
        if (found != escapedNames_.end()) {
            return *found;
        }
        escapedNames_.insert(name);
        return name;
    }

    struct Recent {
        std::string_view raw;
        QString name;
    };

    const char* p_;
    const char* end_;
    Recent recent_[64];
    std::unordered_map<std::string_view, QString> names_;
    QSet<QString> escapedNames_;
};

// ---------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------

const char hexDigits[] = "0123456789abcdef";

void appendUnitEscape(QByteArray& out, char16_t unit) {
    const char text[] = {'\\',
                         'u',
                         hexDigits[(unit >> 12) & 0xF],
                         hexDigits[(unit >> 8) & 0xF],
                         hexDigits[(unit >> 4) & 0xF],
                         hexDigits[unit & 0xF]};
    out.append(text, sizeof(text));
}

void appendString(QByteArray& out, const QString& text) {
    out += '"';
    const char16_t* p = reinterpret_cast<const char16_t*>(text.constData());
    const char16_t* end = p + text.size();
    while (p < end) {
        const char16_t u = *p;
        if (u >= 0x20 && u < 0x80 && u != '"' && u != '\\') {
            out += char(u);
            ++p;
            continue;
        }
        switch (u) {
        case u'"':
            out += "\\\"";
            break;
        case u'\\':
            out += "\\\\";
            break;
        case u'\b':
            out += "\\b";
            break;
        case u'\f':
            out += "\\f";
            break;
        case u'\n':
            out += "\\n";
            break;
        case u'\r':
            out += "\\r";
            break;
        case u'\t':
            out += "\\t";
            break;
        default:
            if (u < 0x20) {
                appendUnitEscape(out, u);
            } else if (QChar::isHighSurrogate(u) && p + 1 < end && QChar::isLowSurrogate(p[1])) {
                out += QString(reinterpret_cast<const QChar*>(p), 2).toUtf8();
                ++p;
            } else if (QChar::isSurrogate(u)) {
                appendUnitEscape(out, u); // kept as it is, though not a character
            } else {
                out += QString(QChar(u)).toUtf8();
            }
        }
        ++p;
    }
    out += '"';
}

void appendNumber(QByteArray& out, double x) {
    char text[32];
    const std::to_chars_result written = std::to_chars(text, text + sizeof(text), x);
    out.append(text, written.ptr - text);
}

void appendInteger(QByteArray& out, qint64 n) {
    char text[24];
    const std::to_chars_result written = std::to_chars(text, text + sizeof(text), n);
    out.append(text, written.ptr - text);
}

void appendTagged(QByteArray& out, const char* tag) {
    out += "{\"";
    out += tag;
    out += "\":";
}

void appendValue(QByteArray& out, const QVariant& value);

void appendMap(QByteArray& out, const QVariantMap& map) {
    out += '{';
    bool first = true;
    for (auto it = map.begin(); it != map.end(); ++it) {
        if (!first) {
            out += ',';
        }
        first = false;
        appendString(out, it.key());
        out += ':';
        appendValue(out, it.value());
    }
    out += '}';
}

void appendValue(QByteArray& out, const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Bool:
        out += value.toBool() ? "true" : "false";
        return;
    case QMetaType::LongLong: {
        const qint64 n = value.toLongLong();
        appendTagged(out, "@int");
        if (double(n) <= maxExactInteger && double(n) >= -maxExactInteger) {
            appendInteger(out, n);
        } else {
            out += '"';
            appendInteger(out, n);
            out += '"';
        }
        out += '}';
        return;
    }
    case QMetaType::Double: {
        const double x = value.toDouble();
        if (std::isnan(x)) {
            out += "{\"@real\":\"nan\"}";
        } else if (std::isinf(x)) {
            out += x > 0 ? "{\"@real\":\"inf\"}" : "{\"@real\":\"-inf\"}";
        } else {
            appendNumber(out, x);
        }
        return;
    }
    case QMetaType::QString:
        appendString(out, value.toString());
        return;
    case QMetaType::QByteArray:
        appendTagged(out, "@data");
        out += '"';
        out += value.toByteArray().toBase64();
        out += "\"}";
        return;
    case QMetaType::QDateTime:
        appendTagged(out, "@date");
        appendString(out, value.toDateTime().toString(Qt::ISODateWithMs));
        out += '}';
        return;
    case QMetaType::QVariantList: {
        out += '[';
        bool first = true;
        for (const QVariant& element : value.toList()) {
            if (!first) {
                out += ',';
            }
            first = false;
            appendValue(out, element);
        }
        out += ']';
        return;
    }
    case QMetaType::QVariantMap: {
        const QVariantMap map = value.toMap();
        if (map.size() == 1 && map.firstKey().startsWith(QLatin1Char('@'))) {
            appendTagged(out, "@dict");
            appendMap(out, map);
            out += '}';
        } else {
            appendMap(out, map);
        }
        return;
    }
    default:
        out += "null"; // not reached: the store keeps only the types above
    }
}

// Writes to a device through a buffer.
class Output {
public:
    explicit Output(QIODevice& device) : device_(device) { buffer_.reserve(chunk + 4096); }

    QByteArray& buffer() { return buffer_; }
    // Hands the buffer to the device once it is full (or when asked).
    bool drain(bool all = false) {
        if (!ok_ || (!all && buffer_.size() < chunk)) {
            return ok_;
        }
        ok_ = device_.write(buffer_) == buffer_.size();
        buffer_.resize(0);
        return ok_;
    }

private:
    static constexpr qsizetype chunk = 1 << 20;
    QIODevice& device_;
    QByteArray buffer_;
    bool ok_ = true;
};

void appendIndent(QByteArray& out, int depth) {
    out.append(qsizetype(depth) * 4, ' ');
}

// Writes a compact JSON text indented, its first line continuing the
// current one and each further line indented from `depth`.
bool appendIndented(Output& output, QByteArrayView compact, int depth) {
    const char* p = compact.data();
    const char* end = p + compact.size();
    while (p < end) {
        QByteArray& out = output.buffer();
        // A run of ordinary characters, texts included, is copied as it is.
        const char* run = p;
        bool inString = false;
        while (p < end) {
            const char c = *p;
            if (inString) {
                if (c == '\\') {
                    ++p;
                } else if (c == '"') {
                    inString = false;
                }
            } else if (c == '"') {
                inString = true;
            } else if (c == '{' || c == '[' || c == '}' || c == ']' || c == ',' || c == ':' ||
                       isSpace(c)) {
                break;
            }
            ++p;
        }
        out.append(run, p - run);
        if (p == end) {
            break;
        }
        const char c = *p++;
        switch (c) {
        case ' ':
        case '\t':
        case '\n':
        case '\r':
            continue; // the text's own white space gives way to the indentation
        case '{':
        case '[':
            out += c;
            p = pastSpace(p, end);
            if (p < end && (*p == '}' || *p == ']')) {
                out += *p++;
            } else {
                out += '\n';
                appendIndent(out, ++depth);
            }
            break;
        case '}':
        case ']':
            out += '\n';
            appendIndent(out, --depth);
            out += c;
            break;
        case ',':
            out += ",\n";
            appendIndent(out, depth);
            break;
        default: // ':'
            out += ": ";
            break;
        }
        if (!output.drain()) {
            return false;
        }
    }
    return true;
}

} // namespace

namespace {

// Copies a run of a piece; a short one sixteen bytes at once where the
// processor can (the piece is not read beyond its end; the text has room).
char* copyRun(char* out, const char* from, const char* to, const char* pieceEnd) {
    const std::size_t n = std::size_t(to - from);
#if defined(__SSE2__)
    if (n <= 16 && pieceEnd - from >= 16) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(from)));
        return out + n;
    }
#endif
    std::memcpy(out, from, n);
    return out + n;
}

// Whether white space between two tokens keeps them apart (a space stays
// between them).
bool joins(char x) {
    return x != '{' && x != '}' && x != '[' && x != ']' && x != ',' && x != ':' && x != '"';
}

#if defined(__SSE2__)
// The common case of Compactor::add sixteen bytes at a time, up to sixteen
// bytes with a '\\' (or the last fifteen): the white space outside texts goes,
// a text's bytes being those after an odd number of quotes. Where it stopped.
const char* compactBlocks(const char* p, const char* end, char*& out, const char* start,
                          bool& inString, bool& spaced) {
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i blanks[] = {_mm_set1_epi8(' '), _mm_set1_epi8('\n'), _mm_set1_epi8('\t'),
                              _mm_set1_epi8('\r')};
    while (end - p >= 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, backslash)) != 0) {
            break;
        }
        const unsigned within = withinTexts(bytes, inString);
        __m128i blank = _mm_cmpeq_epi8(bytes, blanks[0]);
        for (int k = 1; k < 4; ++k) {
            blank = _mm_or_si128(blank, _mm_cmpeq_epi8(bytes, blanks[k]));
        }
        const unsigned drop = unsigned(_mm_movemask_epi8(blank)) & ~within & 0xFFFFu;
        if (drop == 0 && !spaced) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), bytes);
            out += 16;
        } else {
            // Runs of kept bytes; white space before one is as in add.
            for (unsigned at = 0; at < 16;) {
                const unsigned kept = ~(drop >> at) & (0xFFFFu >> at);
                if (kept == 0) {
                    spaced = true;
                    break;
                }
                if (const auto skipped = unsigned(__builtin_ctz(kept)); skipped != 0) {
                    spaced = true;
                    at += skipped;
                }
                const unsigned rest = drop >> at;
                const unsigned length = rest != 0 ? unsigned(__builtin_ctz(rest)) : 16 - at;
                if (spaced) {
                    if (out == start || (joins(out[-1]) && joins(p[at]))) {
                        *out++ = ' ';
                    }
                    spaced = false;
                }
                if (end - (p + at) >= 16) { // sixteen bytes stored, `length` kept
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at)));
                } else {
                    std::memcpy(out, p + at, length);
                }
                out += length;
                at += length;
            }
        }
        p += 16;
    }
    return p;
}
#endif

} // namespace

void Compactor::add(QByteArrayView piece) {
    // Written in place: the text never grows by more than the piece and a
    // space (room is kept for copying a short run whole).
    const qsizetype size = text_.size();
    const qsizetype room = size + piece.size() + 32;
    if (text_.capacity() < room) {
        text_.reserve(std::max(2 * text_.capacity(), room));
    }
    text_.resize(room);
    char* const start = text_.data();
    char* out = start + size;
    const char* p = piece.data();
    const char* const end = p + piece.size();
    bool inString = inString_;
    bool escaped = escaped_;
    bool spaced = spaced_;
    while (p < end) {
#if defined(__SSE2__)
        if (!escaped) {
            p = compactBlocks(p, end, out, start, inString, spaced);
            if (p == end) {
                break;
            }
        }
#endif
        if (!inString) {
            if (isSpace(*p)) {
                // Often one space (after a ':'), else indentation.
                ++p;
                p = pastSpace(p, end);
                spaced = true;
                continue;
            }
            // White space between tokens goes, except where it keeps two
            // tokens apart (a leading space stays too, so that nothing it
            // hid moves to the start).
            if (spaced) {
                if (out == start || (joins(out[-1]) && joins(*p))) {
                    *out++ = ' ';
                }
                spaced = false;
            }
        }
        // One run of tokens and texts, up to white space outside a text.
        const char* run = p;
        for (;;) {
            if (inString) {
                if (escaped) {
                    if (p == end) {
                        break;
                    }
                    escaped = false;
                    ++p;
                }
                p = pastPlainText(p, end, false);
                if (p == end) {
                    break;
                }
                inString = *p != '"'; // else a '\\', which escapes the next byte
                escaped = inString;
                ++p;
                continue;
            }
            p = pastTokens(p, end);
            if (p == end || isSpace(*p)) {
                break;
            }
            // A text starts, or a control character or a byte beyond ASCII
            // is taken as it is.
            inString = *p == '"';
            ++p;
        }
        out = copyRun(out, run, p, end);
    }
    inString_ = inString;
    escaped_ = escaped;
    spaced_ = spaced;
    text_.truncate(out - start);
}

QByteArray Compactor::take() {
    if (spaced_ && text_.isEmpty()) {
        text_ += ' ';
    }
    spaced_ = inString_ = escaped_ = false;
    return std::exchange(text_, QByteArray());
}

QVariant Entry::decoded() const {
    if (!isPacked()) {
        return value;
    }
    return unpack(packed).value_or(QVariant());
}

Document decode(QByteArray text, qsizetype packFrom) {
    Document document;
    const char* begin = text.constData();
    const char* end = begin + text.size();
    // The large values' places in the text, taken from it at the end.
    std::vector<std::tuple<QString, qsizetype, qsizetype>> large;
    if (text.size() >= 3 && std::memcmp(begin, "\xEF\xBB\xBF", 3) == 0) {
        begin += 3; // a byte-order mark
    }
    Parser reader(begin, end);
    reader.skipSpace();
    if (!reader.consume('{')) {
        return document;
    }
    Document read;
    reader.skipSpace();
    if (!reader.consume('}')) {
        for (;;) {
            reader.skipSpace();
            std::string_view raw;
            QString key;
            bool escaped = false;
            if (reader.memberName<false>(raw, key, escaped) == Status::invalid) {
                return document;
            }
            if (!escaped) {
                key = QString::fromUtf8(raw.data(), qsizetype(raw.size()));
            }
            reader.skipSpace();
            if (!reader.consume(':')) {
                return document;
            }
            reader.skipSpace();
            const char* valueStart = reader.position();
            QVariant unused;
            Kind kind{};
            const Status status = reader.value<false>(unused, kind, false, 1);
            if (status == Status::invalid) {
                return document;
            }
            const char* valueEnd = reader.position();
            if (status == Status::unreadable || key.isEmpty()) {
                ++read.damagedEntries;
                read.entries.remove(key);
                std::erase_if(large, [&key](const auto& l) { return std::get<0>(l) == key; });
            } else if (valueEnd - valueStart >= packFrom) {
                read.entries.remove(key); // a later entry of the name replaces an earlier
                std::erase_if(large, [&key](const auto& l) { return std::get<0>(l) == key; });
                large.emplace_back(key, valueStart - text.constData(), valueEnd - valueStart);
            } else {
                Parser builder(valueStart, valueEnd);
                Entry entry;
                builder.value<true>(entry.value, kind, false, 1);
                read.entries.insert(key, entry);
                std::erase_if(large, [&key](const auto& l) { return std::get<0>(l) == key; });
            }
            reader.skipSpace();
            if (reader.consume(',')) {
                continue;
            }
            if (reader.consume('}')) {
                break;
            }
            return document;
        }
    }
    reader.skipSpace();
    if (!reader.atEnd()) {
        return document;
    }
    read.parsed = true;
    for (std::size_t i = 0; i < large.size(); ++i) {
        const auto& [key, start, length] = large[i];
        QByteArray packed;
        if (i + 1 < large.size()) {
            packed = text.sliced(start, length);
        } else {
            // The last one takes the text itself (usually the file is mostly
            // this one value): cutting its ends copies nothing.
            packed = std::move(text);
            packed.truncate(start + length);
            packed.remove(0, start);
        }
        read.entries.insert(key, Entry{QVariant(), std::move(packed)});
    }
    return read;
}

std::optional<QVariant> unpack(QByteArrayView packed) {
    Parser reader(packed.data(), packed.data() + packed.size());
    QVariant value;
    Kind kind{};
    reader.skipSpace();
    if (reader.value<true>(value, kind, false, 0) != Status::ok) {
        return std::nullopt;
    }
    reader.skipSpace();
    if (!reader.atEnd()) {
        return std::nullopt;
    }
    return value;
}

namespace {

// Whether the object at p (a '{') may be a tag rather than a dictionary: its
// first member's name starts with '@' (or an escape that may stand for one).
bool mayBeTag(const char* p, const char* end) {
    const char* first = pastSpace(p + 1, end);
    return end - first > 1 && first[0] == '"' && (first[1] == '@' || first[1] == '\\');
}

} // namespace

bool packedIsDictionary(QByteArrayView packed) {
    const char* end = packed.data() + packed.size();
    const char* p = pastSpace(packed.data(), end);
    if (p == end || *p != '{') {
        return false;
    }
    if (mayBeTag(p, end)) {
        // Perhaps a tagged value of another type: read whole.
        const std::optional<QVariant> value = unpack(packed);
        return value && value->typeId() == QMetaType::QVariantMap;
    }
    return true;
}

bool visitPackedDictionaryTexts(QByteArrayView packed,
                                const std::function<void(const QString&, QByteArrayView)>& visit) {
    const char* end = packed.data() + packed.size();
    const char* p = pastSpace(packed.data(), end);
    if (p == end || *p != '{') {
        return false;
    }
    if (mayBeTag(p, end)) {
        // Perhaps a tag: read whole.
        const std::optional<QVariant> value = unpack(packed);
        if (!value || value->typeId() != QMetaType::QVariantMap) {
            return false;
        }
        const QVariantMap map = value->toMap();
        for (auto it = map.begin(); it != map.end(); ++it) {
            visit(it.key(), pack(it.value()));
        }
        return true;
    }
    Parser reader(pastSpace(p + 1, end), end);
    if (reader.consume('}')) {
        return true;
    }
    for (;;) {
        std::string_view raw;
        QString name;
        bool escaped = false;
        reader.skipSpace();
        if (reader.memberName<true>(raw, name, escaped) != Status::ok) {
            return true; // not reached: a packed value has been read before
        }
        reader.skipSpace();
        if (!reader.consume(':')) {
            return true;
        }
        reader.skipSpace();
        const char* start = reader.position();
        reader.skipKnownValue();
        visit(name, QByteArrayView(start, reader.position() - start));
        reader.skipSpace();
        if (!reader.consume(',')) {
            return true;
        }
    }
}

bool visitPackedDictionary(QByteArrayView packed,
                           const std::function<void(const QString&, const QVariant&)>& visit) {
    return visitPackedDictionaryTexts(packed, [&visit](const QString& name, QByteArrayView text) {
        visit(name, unpack(text).value_or(QVariant()));
    });
}

bool packedIsArrayOfDictionaries(QByteArrayView packed) {
    const char* end = packed.data() + packed.size();
    const char* p = pastSpace(packed.data(), end);
    if (p == end || *p != '[') {
        return false;
    }
    Parser reader(p + 1, end);
    reader.skipSpace();
    if (!reader.consume(']')) {
        for (;;) {
            reader.skipSpace();
            const char* start = reader.position();
            if (start == end || *start != '{') {
                return false;
            }
            reader.skipKnownValue();
            if (mayBeTag(start, end)) {
                const std::optional<QVariant> element =
                    unpack(QByteArrayView(start, reader.position() - start));
                if (!element || element->typeId() != QMetaType::QVariantMap) {
                    return false;
                }
            }
            reader.skipSpace();
            if (reader.consume(',')) {
                continue;
            }
            if (reader.consume(']')) {
                break;
            }
            return false;
        }
    }
    reader.skipSpace();
    return reader.atEnd();
}

QByteArray pack(const QVariant& value) {
    QByteArray out;
    appendValue(out, value);
    return out;
}

bool write(QIODevice& device, const Entries& entries) {
    Output output(device);
    output.buffer() += '{';
    bool first = true;
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        QByteArray& out = output.buffer();
        out += first ? "\n" : ",\n";
        first = false;
        appendIndent(out, 1);
        appendString(out, it.key());
        out += ": ";
        const bool ok = it->isPacked() ? appendIndented(output, it->packed, 1)
                                       : appendIndented(output, pack(it->value), 1);
        if (!ok) {
            return false;
        }
    }
    output.buffer() += "\n}\n";
    return output.drain(true);
}

} // namespace platform::defaults_file
