#include "platform/host/key_feed.h"

#include <algorithm>

#include "platform/pc/clock.h"
#include "platform/pc/keyboard.h"
#include "platform/pc/memory.h"

namespace pc {

namespace {

constexpr int64_t kEscapeWaitUs = 50000;  // a lone Esc: the rest of a sequence comes sooner
constexpr std::size_t kQueueLimit = 256;  // decoded keys held before reading stops

void TakeDecoded(KeyFeed& feed) {
    for (const DecodedKey& key : feed.decoded) {
        if (key.ctrl_break) {
            // Ctrl-Break empties the type-ahead; the keys typed before it go with it.
            feed.queue.clear();
            RaiseCtrlBreak();
        } else {
            feed.queue.push_back(key);
        }
    }
    feed.decoded.clear();
}

}  // namespace

void InitKeyFeed(KeyFeed& feed, TerminalCharset charset) {
    feed = KeyFeed{};
    InitKeyDecoder(feed.decoder, charset);
}

bool KeyFeedHasRoom(const KeyFeed& feed) { return feed.queue.size() < kQueueLimit; }

void TakeKeyBytes(KeyFeed& feed, std::string_view bytes) {
    DecodeKeyBytes(feed.decoder, bytes, feed.decoded);
    if (KeyDecoderWaiting(feed.decoder)) {
        if (ClockIsVirtual()) {
            // A virtual clock has no real moment to wait for: the read is the burst.
            EndKeyBurst(feed.decoder, feed.decoded);
        } else {
            feed.escape_deadline_real_us = HostMonotonicUs() + kEscapeWaitUs;
        }
    } else {
        feed.escape_deadline_real_us = 0;
    }
    TakeDecoded(feed);
}

void ResolveLoneEscape(KeyFeed& feed) {
    if (feed.escape_deadline_real_us == 0 || HostMonotonicUs() < feed.escape_deadline_real_us)
        return;
    feed.escape_deadline_real_us = 0;
    EndKeyBurst(feed.decoder, feed.decoded);
    TakeDecoded(feed);
}

// A terminal hands over a burst of keys in one read (a paste, a fast typist, a multiplexer),
// where a PC keyboard fills its buffer at typing speed; and the kit empties the type-ahead
// after every key it takes. So keys reach the type-ahead one at a time, each once the
// program has found it empty and so waits for the next, or all but the first key of a burst
// would be lost.
void FeedKeys(KeyFeed& feed) {
    while (!feed.queue.empty()) {
        if (TypeAheadHoldsAKey() || !TakeKeyWanted()) return;
        const DecodedKey& key = feed.queue.front();
        if (!PushKey(key.bios_key, key.shift_flags)) return;
        feed.queue.pop_front();
        feed.fed_key = true;
    }
}

int64_t KeyFeedDeadlineUs(KeyFeed& feed) {
    // A key just handed over is for the program to read now, not after a sleep.
    if (feed.fed_key) {
        feed.fed_key = false;
        return ClockNowUs();
    }
    if (feed.escape_deadline_real_us == 0) return 0;
    const int64_t left = feed.escape_deadline_real_us - HostMonotonicUs();
    return ClockNowUs() + std::max<int64_t>(left, 1);
}

}  // namespace pc
