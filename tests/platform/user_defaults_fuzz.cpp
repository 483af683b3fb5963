// Fuzz target for the store's file reader (libFuzzer). Built by a clang
// build with -DKV_FUZZ=ON; .ci/run runs it for a while under
// AddressSanitizer, from the files in user_defaults_fuzz_corpus.
#include "user_defaults_fuzz.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    if (!user_defaults_fuzz::readsAndWritesBack(bytes)) {
        __builtin_trap();
    }
    return 0;
}
