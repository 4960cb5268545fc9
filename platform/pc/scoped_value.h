// A variable set for a scope: it takes the new value, and gets its old one back when the
// scope ends, however it ends (a Halt unwinds through it too).
#pragma once

namespace pc {

template <typename T>
class ScopedValue {
public:
    ScopedValue(T& place, T value) : place_(place), saved_(place) { place_ = value; }
    ~ScopedValue() { place_ = saved_; }
    ScopedValue(const ScopedValue&) = delete;
    ScopedValue& operator=(const ScopedValue&) = delete;

private:
    T& place_;
    T saved_;
};

}  // namespace pc
