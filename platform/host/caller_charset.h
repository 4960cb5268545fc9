// The caller's character set on a line. The door writes CP437; a caller whose terminal takes
// UTF-8 gets each character from 80h up as the UTF-8 form of its glyph (the table the sysop's
// terminal uses), and the caller's UTF-8 keys come in as the CP437 code of the same glyph.
// Bytes below 80h pass as they are both ways, so escape sequences and control codes keep their
// meaning; telnet is a layer below this one.
//
// Auto asks the caller's terminal at the start of the call, as BBSes do: a carriage return,
// a character whose UTF-8 form is two bytes, and a cursor position request. A UTF-8 terminal
// has moved one column, a CP437 one two (it shows each byte); no answer by the deadline is a
// terminal that cannot tell, served CP437. What the door sends meanwhile is held, and the
// answer is taken out of what the caller sends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/line_spec.h"

namespace pc {

class CallerCharset {
public:
    static constexpr int64_t kAnswerWaitUs = 2'000'000;
    // Sent to ask: CR, U+00E9 in UTF-8, the cursor position request, then CR and an erase of
    // the line, so that the test character does not stay on the caller's screen.
    static constexpr std::string_view kQuestion = "\r\xC3\xA9\x1b[6n\r\x1b[K";

    explicit CallerCharset(LineCharset setting);

    // At the start of the call: for Auto, the question is appended to *wire and the answer is
    // awaited until now_us + kAnswerWaitUs. Does nothing for the other settings.
    void Ask(std::string* wire, int64_t now_us);
    bool asking() const { return asking_; }
    int64_t answer_deadline_us() const { return answer_deadline_us_; }
    bool utf8() const { return utf8_; }
    // Nothing to do either way: CP437, and no question open.
    bool passes_through() const { return !utf8_ && !asking_; }
    std::size_t held() const { return held_.size(); }

    // The door's bytes, as the caller's terminal takes them, appended to *wire; held while
    // the terminal is asked.
    void Encode(const uint8_t* bytes, std::size_t size, std::string* wire);
    // The caller's bytes in *data from `from` on, made the door's in place; the places in
    // *breaks from `from` on move with their bytes. A character split between two reads is
    // kept back until its end comes. Returns true when this input answered the question: the
    // held bytes are then ready for Release.
    bool Decode(std::string* data, std::size_t from, std::vector<std::size_t>* breaks);
    // No answer by the deadline: CP437, and what was kept back of a possible answer is the
    // caller's input after all (appended to *data).
    void GiveUp(std::string* data);
    // What was held while asking, encoded now that the answer is known, appended to *wire.
    void Release(std::string* wire);

private:
    void EncodeNow(const uint8_t* bytes, std::size_t size, std::string* wire) const;

    LineCharset setting_;
    bool utf8_ = false;
    bool asking_ = false;
    int64_t answer_deadline_us_ = 0;
    std::string held_;     // the door's bytes while asking
    std::string partial_;  // the start of a UTF-8 character, or of the answer, from the last read
};

}  // namespace pc
