#include "platform/line_spec.h"

#include <charconv>

namespace pc {
namespace {

bool ParseNumber(std::string_view text, long max, long* value) {
    if (text.empty()) return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value);
    return error == std::errc{} && end == text.data() + text.size() && *value >= 0 && *value <= max;
}

// "HOST:PORT" or "[HOST]:PORT"; the port is the text after the last colon.
bool ParseHostPort(std::string_view text, LineSpec* spec) {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return false;
    std::string_view host = text.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    long port = 0;
    if (host.empty() || !ParseNumber(text.substr(colon + 1), 65535, &port)) return false;
    spec->address = std::string(host);
    spec->port = static_cast<uint16_t>(port);
    return true;
}

}  // namespace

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
    const bool has_rest = colon != std::string_view::npos;
    long number = 0;
    if (form == "listen" && has_rest && ParseHostPort(rest, &parsed)) {
        parsed.kind = LineKind::Listen;
    } else if (form == "connect" && has_rest && ParseHostPort(rest, &parsed) && parsed.port != 0) {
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

}  // namespace pc
