// Text: the length-prefixed string of the run time, at most 255 bytes of code page 437.
// Every operation cuts its result to 255, so the cut cannot be forgotten by a caller.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace pc {

class Text {
public:
    static constexpr std::size_t kMax = 255;

    Text() = default;
    Text(const char* s) { assign(std::string_view(s)); }
    Text(std::string_view s) { assign(s); }
    Text(const std::string& s) { assign(std::string_view(s)); }
    Text(std::size_t count, char fill) { resize(count, fill); }

    std::size_t size() const { return length_; }
    bool empty() const { return length_ == 0; }
    const char* data() const { return bytes_; }
    std::string_view view() const { return {bytes_, length_}; }
    std::string str() const { return std::string(view()); }
    operator std::string_view() const { return view(); }

    // 0-based access; callers translating 1-based algorithms subtract one.
    char operator[](std::size_t i) const { return bytes_[i]; }
    char& operator[](std::size_t i) { return bytes_[i]; }
    uint8_t byte(std::size_t i) const { return static_cast<uint8_t>(bytes_[i]); }
    char back() const { return bytes_[length_ - 1]; }

    void clear() { length_ = 0; }
    void assign(std::string_view s) {
        length_ = static_cast<uint8_t>(s.size() > kMax ? kMax : s.size());
        if (length_ != 0) std::memcpy(bytes_, s.data(), length_);
    }
    void resize(std::size_t count, char fill = ' ') {
        if (count > kMax) count = kMax;
        for (std::size_t i = length_; i < count; ++i) bytes_[i] = fill;
        length_ = static_cast<uint8_t>(count);
    }
    Text& append(std::string_view s) {
        std::size_t room = kMax - length_;
        std::size_t n = s.size() < room ? s.size() : room;
        if (n != 0) std::memcpy(bytes_ + length_, s.data(), n);
        length_ = static_cast<uint8_t>(length_ + n);
        return *this;
    }
    Text& append(char c) {
        if (length_ < kMax) bytes_[length_++] = c;
        return *this;
    }
    Text& operator+=(std::string_view s) { return append(s); }
    Text& operator+=(const Text& t) { return append(t.view()); }
    Text& operator+=(const char* s) { return append(std::string_view(s)); }
    Text& operator+=(char c) { return append(c); }

    // Characters [pos, pos + count), clipped to the text.
    Text substr(std::size_t pos, std::size_t count = kMax) const {
        if (pos >= length_) return {};
        std::size_t n = length_ - pos;
        return Text(std::string_view(bytes_ + pos, count < n ? count : n));
    }
    void erase(std::size_t pos, std::size_t count = kMax) {
        if (pos >= length_) return;
        std::size_t n = length_ - pos;
        if (count >= n) {
            length_ = static_cast<uint8_t>(pos);
            return;
        }
        std::memmove(bytes_ + pos, bytes_ + pos + count, n - count);
        length_ = static_cast<uint8_t>(length_ - count);
    }
    void insert(std::size_t pos, std::string_view s) {
        if (pos > length_) pos = length_;
        Text tail = substr(pos);
        length_ = static_cast<uint8_t>(pos);
        append(s);
        append(tail.view());
    }
    // Position of the first c at or after from, or npos.
    static constexpr std::size_t npos = std::string_view::npos;
    std::size_t find(char c, std::size_t from = 0) const { return view().find(c, from); }
    std::size_t find(std::string_view s, std::size_t from = 0) const {
        return view().find(s, from);
    }
    bool contains(char c) const { return find(c) != npos; }

    friend bool operator==(const Text& a, const Text& b) { return a.view() == b.view(); }
    friend bool operator==(const Text& a, std::string_view b) { return a.view() == b; }
    friend bool operator==(const Text& a, const char* b) { return a.view() == std::string_view(b); }
    friend Text operator+(Text a, std::string_view b) { return a.append(b); }
    friend Text operator+(Text a, const Text& b) { return a.append(b.view()); }
    friend Text operator+(Text a, const char* b) { return a.append(std::string_view(b)); }
    friend Text operator+(Text a, char c) { return a.append(c); }

private:
    uint8_t length_ = 0;
    char bytes_[kMax]{};
};

}  // namespace pc
