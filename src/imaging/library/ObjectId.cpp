/*
 * Builds and converts 12-byte ids: generate() writes four big-endian bytes of the current second,
 * five random bytes fixed for the process and the low three bytes of a shared atomic counter. The
 * parsers and printers move the same bytes to and from raw and hexadecimal form. The per-process
 * part is made on the first generate() and never touched by the converters.
 */
#include "imaging/library/ObjectId.h"

#include <QDateTime>
#include <QHashFunctions>
#include <QRandomGenerator>

#include <atomic>

namespace library {
namespace {

// The random bytes and the counter's start are drawn once from the system generator; the counter
// has 32 bits, but only its low 24 reach an id.
struct ProcessPart {
    std::array<unsigned char, 5> random{};
    std::atomic<quint32> counter;

    ProcessPart() {
        QRandomGenerator* generator = QRandomGenerator::system();
        for (unsigned char& byte : random) {
            byte = static_cast<unsigned char>(generator->bounded(256));
        }
        counter = generator->generate();
    }
};

ProcessPart& processPart() {
    static ProcessPart part;
    return part;
}

int hexDigit(QChar c) {
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9') {
        return u - '0';
    }
    if (u >= 'a' && u <= 'f') {
        return u - 'a' + 10;
    }
    if (u >= 'A' && u <= 'F') {
        return u - 'A' + 10;
    }
    return -1;
}

} // namespace

ObjectId ObjectId::generate() {
    ProcessPart& part = processPart();
    const quint32 seconds = quint32(QDateTime::currentSecsSinceEpoch());
    // Relaxed order is enough, since the increment itself is atomic and concurrent callers still
    // get distinct counts.
    const quint32 count = part.counter.fetch_add(1, std::memory_order_relaxed);
    ObjectId id;
    auto& b = id.bytes_;
    b[0] = static_cast<unsigned char>(seconds >> 24);
    b[1] = static_cast<unsigned char>(seconds >> 16);
    b[2] = static_cast<unsigned char>(seconds >> 8);
    b[3] = static_cast<unsigned char>(seconds);
    for (std::size_t i = 0; i < part.random.size(); ++i) {
        b[4 + i] = part.random[i];
    }
    // Only the low three bytes of the count are kept: a count of 0x12ABCDEF writes AB CD EF, so
    // the counter part repeats every 2^24 ids.
    b[9] = static_cast<unsigned char>(count >> 16);
    b[10] = static_cast<unsigned char>(count >> 8);
    b[11] = static_cast<unsigned char>(count);
    return id;
}

std::optional<ObjectId> ObjectId::fromBytes(const QByteArray& bytes) {
    if (bytes.size() != qsizetype(size)) {
        return std::nullopt;
    }
    ObjectId id;
    for (std::size_t i = 0; i < size; ++i) {
        id.bytes_[i] = static_cast<unsigned char>(bytes[qsizetype(i)]);
    }
    return id;
}

std::optional<ObjectId> ObjectId::fromString(const QString& text) {
    if (text.size() != qsizetype(2 * size)) {
        return std::nullopt;
    }
    ObjectId id;
    for (std::size_t i = 0; i < size; ++i) {
        // Two digits per byte, high first: "3F" gives 3 * 16 + 15 = 63, and any non-hex digit
        // rejects the whole text.
        const int high = hexDigit(text[qsizetype(2 * i)]);
        const int low = hexDigit(text[qsizetype(2 * i + 1)]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        id.bytes_[i] = static_cast<unsigned char>(high * 16 + low);
    }
    return id;
}

QByteArray ObjectId::toBytes() const {
    return QByteArray(reinterpret_cast<const char*>(bytes_.data()), qsizetype(size));
}

QString ObjectId::toString() const {
    return QString::fromLatin1(toBytes().toHex());
}

size_t qHash(const ObjectId& id, size_t seed) noexcept {
    return qHashBits(id.bytes().data(), ObjectId::size, seed);
}

} // namespace library
