#include "platform/host/descriptor.h"

#include <unistd.h>

namespace pc {

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
    if (this != &other) {
        Close();
        fd_ = other.Release();
    }
    return *this;
}

void Descriptor::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

int Descriptor::Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

}  // namespace pc
