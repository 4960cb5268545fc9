/*
 * Turns setting text into a LineSpec or LineCharset by string matching alone; nothing is opened or
 * looked up. ParseLineSpec strips the telnet prefix, splits at the first colon and leaves ports
 * and descriptors to the two helpers. The parsers that callers see write their results only on
 * success, so a refused text leaves the caller's values as they were.
 */
#include "platform/host/line_spec.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <string>

namespace pc {
namespace {

// The whole text must be digits in range: from_chars skips no spaces, and stopping early ("23x")
// or overflowing fails. *value may be changed even on failure.
bool ParseNumber(std::string_view text, long max, long* value) {
    if (text.empty()) return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value);
    return error == std::errc{} && end == text.data() + text.size() && *value >= 0 && *value <= max;
}

}  // namespace

bool ParseAddressPort(std::string_view text, std::string* host, uint16_t* port) {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return false;
    std::string_view name = text.substr(0, colon);
    if (name.size() >= 2 && name.front() == '[' && name.back() == ']') {
        name = name.substr(1, name.size() - 2);
    }
    long number = 0;
    // A bracket still here means a malformed address: "[::1]" without a port splits at its last
    // colon into "[:" and "1]", and is refused.
    if (name.empty() || name.find_first_of("[]") != std::string_view::npos ||
        !ParseNumber(text.substr(colon + 1), 65535, &number)) {
        return false;
    }
    *host = std::string(name);
    *port = static_cast<uint16_t>(number);
    return true;
}

bool ParseLineSpec(std::string_view text, LineSpec* spec) {
    LineSpec parsed;
    constexpr std::string_view kTelnet = "telnet-";
    if (text.starts_with(kTelnet)) {
        parsed.telnet = true;
        text.remove_prefix(kTelnet.size());
    }
    const std::size_t colon = text.find(':');
    const std::string_view form = text.substr(0, colon);
    const std::string_view rest =
        colon == std::string_view::npos ? std::string_view{} : text.substr(colon + 1);
    // Tells "tty" from "tty:", which both leave rest empty.
    const bool has_rest = colon != std::string_view::npos;
    long number = 0;
    if (form == "listen" && has_rest && ParseAddressPort(rest, &parsed.address, &parsed.port)) {
        parsed.kind = LineKind::Listen;
    } else if (form == "connect" && has_rest &&
               ParseAddressPort(rest, &parsed.address, &parsed.port) && parsed.port != 0) {
        parsed.kind = LineKind::Connect;
    } else if (form == "fd" && has_rest && ParseNumber(rest, 1 << 20, &number)) {
        parsed.kind = LineKind::Fd;
        parsed.fd = static_cast<int>(number);
    } else if (!parsed.telnet && text == "stdio") {
        parsed.kind = LineKind::Stdio;
    } else if (!parsed.telnet && text == "pty") {
        parsed.kind = LineKind::Pty;
    } else if (!parsed.telnet && form == "tty" && has_rest && !rest.empty()) {
        parsed.kind = LineKind::Tty;
        parsed.address = std::string(rest);
    } else {
        return false;
    }
    *spec = parsed;
    return true;
}

bool ParseLineCharset(std::string_view text, LineCharset* charset) {
    std::string lower(text);
    // tolower is undefined for negative values, hence the unsigned char.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower == "cp437") *charset = LineCharset::Cp437;
    else if (lower == "utf8") *charset = LineCharset::Utf8;
    else if (lower == "auto") *charset = LineCharset::Auto;
    else return false;
    return true;
}

}  // namespace pc
