// The bytes the port benchmarks send: printable ASCII in a repeating run, as a screen is.
#pragma once

#include <cstddef>
#include <string>

inline std::string PrintablePayload(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(' ' + i % 95);
    return bytes;
}
