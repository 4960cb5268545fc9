// An interrupt controller for the tests: a rising edge on line n requests vector 08h + n,
// delivered once, the lowest line first (the first 8259's vectors, without its registers).
#pragma once

#include <cstdint>
#include <vector>

#include "platform/pc/irq_lines.h"

namespace testing_support {

class EdgeController : public pc::InterruptController {
public:
    int AcknowledgeVector() override {
        for (int irq = 0; irq < 16; ++irq) {
            if (requested_ & (1u << irq)) {
                requested_ &= ~(1u << irq);
                return 0x08 + irq;
            }
        }
        return -1;
    }
    void IrqLineChanged(int irq, bool high) override {
        changes.push_back({irq, high});
        if (high) requested_ |= 1u << irq;
    }

    struct Change {
        int irq;
        bool high;
        friend bool operator==(const Change&, const Change&) = default;
    };
    std::vector<Change> changes;  // every change told, in order

private:
    uint32_t requested_ = 0;
};

}  // namespace testing_support
