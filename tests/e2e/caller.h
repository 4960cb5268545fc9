// The caller's side of a remote call in the end-to-end tests: a terminal on a descriptor.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <vterm.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "tests/e2e/pty_harness.h"

namespace e2e {

// What the caller's terminal takes: each byte as a character (as a CP437 terminal shows the
// ASCII of it), answering what the door asks of it (the cursor position) or not; or UTF-8.
enum class Terminal { Cp437, Cp437Mute, Utf8 };

// The caller's terminal: what arrives on the descriptor, with telnet commands taken out when
// the line speaks telnet, rendered as the terminal would.
class Caller {
public:
    Caller(int fd, bool telnet, Terminal terminal = Terminal::Cp437) : fd_(fd), telnet_(telnet) {
        ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
        vt_ = vterm_new(kRows, kColumns);
        vterm_set_utf8(vt_, terminal == Terminal::Utf8 ? 1 : 0);
        if (terminal != Terminal::Cp437Mute) vterm_output_set_callback(vt_, &Caller::Answer, this);
        screen_ = vterm_obtain_screen(vt_);
        vterm_screen_reset(screen_, 1);
    }
    ~Caller() {
        vterm_free(vt_);
        if (fd_ >= 0) ::close(fd_);
    }
    Caller(const Caller&) = delete;
    Caller& operator=(const Caller&) = delete;

    bool WaitForText(const std::string& text) {
        const auto give_up = std::chrono::steady_clock::now() + kPatience;
        while (Text().find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > give_up) return false;
            Pump(20);
        }
        return true;
    }
    // Keys as the caller's terminal sends them: Enter is CR, which telnet sends as CR NUL.
    void Type(const std::string& keys) {
        std::string bytes;
        for (char c : keys) {
            bytes += c;
            if (telnet_ && c == '\r') bytes += '\0';
        }
        ASSERT_EQ(::write(fd_, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    // Reads until the door closes its side of the line, or the patience runs out.
    bool WaitForClose() {
        const auto give_up = std::chrono::steady_clock::now() + kPatience;
        while (!closed_ && std::chrono::steady_clock::now() < give_up) Pump(20);
        return closed_;
    }
    std::string Text() const {
        std::string out;
        for (int row = 0; row < kRows; ++row) {
            for (int column = 0; column < kColumns; ++column) {
                VTermScreenCell cell{};
                vterm_screen_get_cell(screen_, VTermPos{row, column}, &cell);
                const uint32_t ch = cell.chars[0];
                out += ch >= 0x20 && ch < 0x7F ? char(ch) : ' ';
            }
            out += '\n';
        }
        return out;
    }
    // How many cells of the screen show the character.
    int CellsShowing(char32_t ch) const {
        int count = 0;
        for (int row = 0; row < kRows; ++row) {
            for (int column = 0; column < kColumns; ++column) {
                VTermScreenCell cell{};
                vterm_screen_get_cell(screen_, VTermPos{row, column}, &cell);
                if (cell.chars[0] == ch) ++count;
            }
        }
        return count;
    }
    const std::string& received() const { return received_; }
    // Takes what has come, without waiting.
    void Drain() { Pump(0); }

private:
    static constexpr int kRows = 25, kColumns = 80;

    static void Answer(const char* bytes, std::size_t size, void* self) {
        const int fd = static_cast<Caller*>(self)->fd_;
        if (::write(fd, bytes, size) != ssize_t(size)) ADD_FAILURE() << "the answer was not sent";
    }

    void Pump(int timeout_ms) {
        pollfd p{fd_, POLLIN, 0};
        ::poll(&p, 1, timeout_ms);
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n == 0 || (n < 0 && errno == EIO)) closed_ = true;  // EIO: a pty's master gone
            if (n <= 0) break;
            const std::string data = telnet_ ? WithoutTelnet(std::string(buffer, std::size_t(n)))
                                             : std::string(buffer, std::size_t(n));
            received_ += data;
            vterm_input_write(vt_, data.data(), data.size());
        }
    }

    // IAC IAC is a 255; option negotiation (three bytes), subnegotiation (up to IAC SE) and
    // the other commands (two bytes) are the telnet layer's own.
    std::string WithoutTelnet(const std::string& bytes) {
        std::string out;
        for (char c : bytes) {
            const auto b = static_cast<uint8_t>(c);
            pending_ += c;
            const auto first = static_cast<uint8_t>(pending_[0]);
            if (first != 255) {
                out += c;
                pending_.clear();
                continue;
            }
            if (pending_.size() < 2) continue;
            const auto command = static_cast<uint8_t>(pending_[1]);
            if (command == 255) {
                out += char(255);
                pending_.clear();
            } else if (command >= 251 && command <= 254) {
                if (pending_.size() == 3) pending_.clear();
            } else if (command == 250) {
                const std::size_t size = pending_.size();
                if (size >= 4 && b == 240 && static_cast<uint8_t>(pending_[size - 2]) == 255)
                    pending_.clear();
            } else {
                pending_.clear();
            }
        }
        return out;
    }

    int fd_;
    bool telnet_;
    bool closed_ = false;
    std::string pending_;
    std::string received_;
    VTerm* vt_ = nullptr;
    VTermScreen* screen_ = nullptr;
};

}  // namespace e2e
