#include "platform/host/caller_charset.h"

#include <algorithm>

#include "platform/host/cp437.h"

namespace pc {
namespace {

constexpr char kEsc = 27;
constexpr int kMostDigits = 3;  // a row or column of a cursor position report

struct Answer {
    enum Kind : uint8_t { None, Partial, Whole } kind = None;
    std::size_t length = 0;
    int column = 0;
};

// A cursor position report at the start of bytes: ESC [ row ; column R.
Answer MatchAnswer(std::string_view bytes) {
    std::size_t i = 0;
    auto at_end = [&] { return i == bytes.size(); };
    if (bytes[i++] != kEsc) return {};
    if (at_end()) return {Answer::Partial};
    if (bytes[i++] != '[') return {};
    int numbers[2] = {0, 0};
    for (int n = 0; n < 2; ++n) {
        int digits = 0;
        while (!at_end() && bytes[i] >= '0' && bytes[i] <= '9' && digits < kMostDigits) {
            numbers[n] = numbers[n] * 10 + (bytes[i++] - '0');
            ++digits;
        }
        if (at_end()) return {Answer::Partial};
        if (digits == 0 || bytes[i++] != (n == 0 ? ';' : 'R')) return {};
    }
    return {Answer::Whole, i, numbers[1]};
}

}  // namespace

CallerCharset::CallerCharset(LineCharset setting)
    : setting_(setting), utf8_(setting == LineCharset::Utf8) {}

void CallerCharset::Ask(std::string* wire, int64_t now_us) {
    if (setting_ != LineCharset::Auto) return;
    wire->append(kQuestion);
    asking_ = true;
    answer_deadline_us_ = now_us + kAnswerWaitUs;
}

void CallerCharset::Encode(const uint8_t* bytes, std::size_t size, std::string* wire) {
    if (asking_) held_.append(reinterpret_cast<const char*>(bytes), size);
    else EncodeNow(bytes, size, wire);
}

void CallerCharset::EncodeNow(const uint8_t* bytes, std::size_t size, std::string* wire) const {
    if (!utf8_) {
        wire->append(reinterpret_cast<const char*>(bytes), size);
        return;
    }
    for (std::size_t i = 0; i < size; ++i) {
        if (bytes[i] < 0x80) wire->push_back(static_cast<char>(bytes[i]));
        else wire->append(Cp437ToUtf8(bytes[i]));
    }
}

bool CallerCharset::Decode(std::string* data, std::size_t from, std::vector<std::size_t>* breaks) {
    const std::size_t carried = partial_.size();
    const std::string chunk = partial_ + data->substr(from);
    partial_.clear();
    // A break is a NUL, which ends any character or answer, so none is ever carried over.
    const auto first_break = std::lower_bound(breaks->begin(), breaks->end(), from);
    std::vector<std::size_t> marks;
    for (auto it = first_break; it != breaks->end(); ++it) marks.push_back(*it - from + carried);
    breaks->erase(first_break, breaks->end());
    data->resize(from);

    bool answered = false;
    std::size_t next_mark = 0;
    const std::string_view bytes(chunk);
    for (std::size_t i = 0; i < bytes.size();) {
        if (next_mark < marks.size() && marks[next_mark] == i) {
            breaks->push_back(data->size());
            data->push_back(bytes[i++]);
            ++next_mark;
            continue;
        }
        if (asking_ && bytes[i] == kEsc) {
            const Answer answer = MatchAnswer(bytes.substr(i));
            if (answer.kind == Answer::Partial) {
                partial_ = chunk.substr(i);
                break;
            }
            if (answer.kind == Answer::Whole) {
                asking_ = false;
                answered = true;
                utf8_ = answer.column == 2;  // é took one column
                i += answer.length;
                continue;
            }
        }
        if (utf8_ && static_cast<uint8_t>(bytes[i]) >= 0x80) {
            char32_t ch = 0;
            const int length = DecodeUtf8(bytes.substr(i), &ch);
            if (length == 0) {
                partial_ = chunk.substr(i);
                break;
            }
            if (length < 0) {  // not UTF-8: no key of the caller's
                ++i;
                continue;
            }
            // A glyph the table shares with a control code (U+263A, code 01h) is no key: the
            // door would take it for the control.
            const int code = UnicodeToCp437(ch);
            if (code >= 0x80 || (code >= 0x20 && code < 0x7F)) data->push_back(static_cast<char>(code));
            i += static_cast<std::size_t>(length);
            continue;
        }
        data->push_back(bytes[i++]);
    }
    return answered;
}

void CallerCharset::GiveUp(std::string* data) {
    if (!asking_) return;
    asking_ = false;
    data->append(partial_);
    partial_.clear();
}

void CallerCharset::Release(std::string* wire) {
    EncodeNow(reinterpret_cast<const uint8_t*>(held_.data()), held_.size(), wire);
    held_.clear();
}

}  // namespace pc
