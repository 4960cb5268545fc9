// Keys typed one at a time into a door running in-process, with the local screen as it stood
// each time the door asked for a key; and a fixture that runs each test in a directory of
// its own, since the door's files live in the current directory.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "kit/core/call_state.h"
#include "kit/core/keys.h"
#include "kit/units.h"
#include "platform/dos/console.h"
#include "platform/pc/host_devices.h"
#include "platform/pc/memory.h"
#include "tests/support/temp_drive.h"

namespace door_testing {

// BIOS key words: scan code high, character low.
namespace bios {
constexpr uint16_t kEnter = 0x1C0D, kEsc = 0x011B, kBackspace = 0x0E08, kTab = 0x0F09;
constexpr uint16_t kHome = 0x4700, kUp = 0x4800, kPageUp = 0x4900, kLeft = 0x4B00, kRight = 0x4D00,
                   kEnd = 0x4F00, kDown = 0x5000, kDelete = 0x5300;
constexpr uint16_t kCtrlA = 0x1E01;
}  // namespace bios

// The key word of a plain character (the scan code does not matter to the kit).
inline uint16_t Char(char c) { return static_cast<uint8_t>(c); }
inline std::vector<uint16_t> Chars(std::string_view text) {
    std::vector<uint16_t> keys;
    for (char c : text) keys.push_back(Char(c));
    return keys;
}

inline std::vector<uint16_t> Join(std::initializer_list<std::vector<uint16_t>> parts) {
    std::vector<uint16_t> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

struct Snapshot {
    std::vector<std::string> rows;  // the 25 screen rows
    std::vector<std::vector<uint8_t>> attrs;
    pc::ScreenPoint cursor;
    uint8_t Attr(int column0, int row0) const {
        return attrs.at(static_cast<std::size_t>(row0)).at(static_cast<std::size_t>(column0));
    }
    std::string Row(int row0) const { return rows.at(static_cast<std::size_t>(row0)); }
    // count characters from (column0, row0).
    std::string At(int column0, int row0, std::size_t count) const {
        return Row(row0).substr(static_cast<std::size_t>(column0), count);
    }
};

inline Snapshot TakeSnapshot() {
    Snapshot shot;
    for (int r = 0; r < 25; ++r) {
        shot.rows.push_back(pc::ScreenLine(r));
        std::vector<uint8_t> row;
        for (int c = 0; c < 80; ++c) row.push_back(pc::ScreenCell(c, r).attr);
        shot.attrs.push_back(row);
    }
    shot.cursor = pc::CursorOnScreen();
    return shot;
}

// Hands the door the next key only once it waits for one: the kit empties the type-ahead
// after every key, so keys pushed all at once would be lost. A wait is in progress while
// KeyFromRemote stands set with nothing typed ahead; the device looks when the machine idles.
class KeyScript : public pc::HostDevice {
public:
    explicit KeyScript(std::vector<uint16_t> keys) : keys_(std::move(keys)) {
        pc::AttachHost(this);
    }
    ~KeyScript() override { pc::DetachHost(this); }
    KeyScript(const KeyScript&) = delete;
    KeyScript& operator=(const KeyScript&) = delete;

    void AddPollFds(std::vector<pollfd>&) override {}
    void Pump(const std::vector<pollfd>&) override {}
    void Flush() override {
        if (!KeyInput.KeyFromRemote || pc::TypeAheadHoldsAKey()) return;
        if (next_ >= keys_.size()) {
            starved_ = true;
            return;
        }
        if (before_key) before_key(next_);
        if (!snapshot_if || snapshot_if(next_)) shots_[next_] = TakeSnapshot();
        pc::PushKey(keys_[next_++]);
    }

    std::size_t used() const { return next_; }
    bool all_used() const { return next_ == keys_.size(); }
    // The door waited for a key after the script had run out.
    bool starved() const { return starved_; }
    // The screen when the door asked for key i.
    const Snapshot& before(std::size_t i) const { return shots_.at(i); }

    std::function<void(std::size_t)> before_key;   // runs just before key i is typed
    std::function<bool(std::size_t)> snapshot_if;  // which screens to keep; unset: all

private:
    std::vector<uint16_t> keys_;
    std::size_t next_ = 0;
    bool starved_ = false;
    std::map<std::size_t, Snapshot> shots_;
};

// A fresh machine and fresh kit units in an empty directory of the test's own, which is the
// door's current directory; the call is local, without time limit or carrier test.
class DoorTest : public ::testing::Test {
protected:
    void SetUp() override {
        old_dir_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_.str());
        testing_support::BootTestMachine();
        InitUnits();
        Call.LocalMode = true;
        Call.CarrierCheck = false;
        Call.TimeLimitOn = false;
        Call.AnsiOn = true;
    }
    void TearDown() override { std::filesystem::current_path(old_dir_); }

    std::filesystem::path Path(const std::string& name) const { return dir_.Path(name); }
    void WriteFile(const std::string& name, const std::string& bytes) const {
        dir_.Write(name, bytes);
    }
    std::string ReadFile(const std::string& name) const { return dir_.Read(name); }

    // Under /tmp, to keep the door's current directory short as DOS paths go; removed once
    // the test has gone back to the directory it started in.
    testing_support::TempFolder dir_{"door_test_", "/tmp"};
    std::filesystem::path old_dir_;
};

// Lines joined with CR LF, each ended by one.
inline std::string CrLfLines(const std::vector<std::string>& lines) {
    std::string bytes;
    for (const std::string& line : lines) bytes += line + "\r\n";
    return bytes;
}

inline std::string RightTrimmed(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

}  // namespace door_testing
