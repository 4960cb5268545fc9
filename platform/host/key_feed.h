// Keys from the host (the sysop's terminal, or a pipe of keys) on their way to the PC's
// type-ahead: decoded into BIOS keys and handed over one at a time.
#pragma once

#include <cstdint>
#include <deque>
#include <string_view>
#include <vector>

#include "platform/host/key_decoder.h"
#include "platform/host/terminal_charset.h"

namespace pc {

struct KeyFeed {
    KeyDecoder decoder;
    std::deque<DecodedKey> queue;  // decoded keys the type-ahead has no room for yet
    std::vector<DecodedKey> decoded;
    bool fed_key = false;  // a key reached the type-ahead since the machine last asked
    int64_t escape_deadline_real_us = 0;  // a lone Esc waits until then; 0: none
};

void InitKeyFeed(KeyFeed& feed, TerminalCharset charset);
// Room for more keys: reading stops while the queue is full.
bool KeyFeedHasRoom(const KeyFeed& feed);
// Bytes read from the host. Ctrl-Break is raised at once and takes the queued keys with it.
void TakeKeyBytes(KeyFeed& feed, std::string_view bytes);
// A lone Esc whose wait is over becomes the Esc key.
void ResolveLoneEscape(KeyFeed& feed);
// Hands the next keys to the type-ahead, each once the program has found it empty.
void FeedKeys(KeyFeed& feed);
// When the machine should look again (clock microseconds; 0: no need).
int64_t KeyFeedDeadlineUs(KeyFeed& feed);

}  // namespace pc
