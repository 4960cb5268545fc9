// A host file descriptor that closes itself: one owner at a time, handed on by moving.
#pragma once

namespace pc {

class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(Descriptor&& other) noexcept : fd_(other.Release()) {}
    Descriptor& operator=(Descriptor&& other) noexcept;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { Close(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void Close();
    int Release();  // the descriptor, no longer closed here

private:
    int fd_ = -1;
};

}  // namespace pc
