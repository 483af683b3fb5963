// What must hold for any bytes read as a store's file, for the fuzz target
// (user_defaults_fuzz.cpp) and the mutation test: the reader stays within
// the bytes (AddressSanitizer watches), every value read can be used, and
// for a binary file what was read, written again, reads back whole, with
// every entry, and writes the same bytes again (the first write may change
// a NaN's bits to the plain NaN's).
#pragma once

#include "platform/UserDefaultsFile.h"

#include <QByteArray>

namespace user_defaults_fuzz {

inline bool readsAndWritesBack(const QByteArray& bytes) {
    using namespace platform::defaults_file;
    for (const Format format : {Format::binary, Format::text}) {
        const Document document = read(format, bytes);
        for (const Entry& entry : document.entries) {
            entry.value.decoded();
            entry.value.isArrayOfDictionaries();
            entry.value.visitDictionary(
                [](const QString&, const StoredValue& member) { member.isArrayOfDictionaries(); });
        }
        const QByteArray written = write(format, document.entries);
        const Document again = read(format, written);
        if (format == Format::binary && (!again.parsed || again.damagedEntries != 0 ||
                                         again.entries.keys() != document.entries.keys() ||
                                         write(format, again.entries) != written)) {
            return false;
        }
    }
    return true;
}

} // namespace user_defaults_fuzz
