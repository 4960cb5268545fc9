// The sysop's terminal's bytes through the key decoder: whatever arrives, nothing crashes,
// and where a read happens to split the bytes changes no key.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "platform/host/key_decoder.h"

namespace {

std::vector<pc::DecodedKey> Decode(std::string_view bytes, std::size_t split,
                                   pc::TerminalCharset charset) {
    pc::KeyDecoder decoder;
    pc::InitKeyDecoder(decoder, charset);
    std::vector<pc::DecodedKey> keys;
    pc::DecodeKeyBytes(decoder, bytes.substr(0, split), keys);
    pc::DecodeKeyBytes(decoder, bytes.substr(split), keys);
    pc::EndKeyBurst(decoder, keys);
    return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const pc::TerminalCharset charset =
        data[0] & 1 ? pc::TerminalCharset::Cp437 : pc::TerminalCharset::Utf8;
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::size_t split = bytes.empty() ? 0 : data[0] % (bytes.size() + 1);
    if (Decode(bytes, split, charset) != Decode(bytes, bytes.size(), charset)) std::abort();
    return 0;
}
