/*
 * Removes two capabilities first from the bounding set, when root, and then from the process's own
 * three sets, stopping at the first call that fails.
 */
#include "tests/support/file_access.h"

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace testing_support {

bool GiveUpFileAccessOverride() {
    constexpr int kOverrides[] = {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH};
    // A program root executes is given what the bounding set holds: they leave it too.
    if (::geteuid() == 0) {
        for (const int capability : kOverrides) {
            // A capability already gone from the bounding set needs no drop.
            if (::prctl(PR_CAPBSET_READ, capability) == 1 &&
                ::prctl(PR_CAPBSET_DROP, capability) != 0) {
                return false;
            }
        }
    }
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct sets[_LINUX_CAPABILITY_U32S_3]{};
    if (::syscall(SYS_capget, &header, sets) != 0) return false;
    for (const int capability : kOverrides) {
        const auto bit = static_cast<__u32>(CAP_TO_MASK(capability));
        // Each element holds 32 capabilities: CAP_DAC_OVERRIDE, number 1, is bit 1 of element 0.
        __user_cap_data_struct& set = sets[CAP_TO_INDEX(capability)];
        set.effective &= ~bit;
        set.permitted &= ~bit;
        set.inheritable &= ~bit;
    }
    return ::syscall(SYS_capset, &header, sets) == 0;
}

}  // namespace testing_support
