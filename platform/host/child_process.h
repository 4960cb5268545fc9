// The host's runner of its own programs for the machine (platform/pc/host_child.h): a child
// process. While it runs, SIGINT and SIGQUIT are ignored, as a shell's parent does, so that
// Ctrl-C at the child's prompt ends only what runs there; the child gets them back, with the
// default SIGPIPE and no signal blocked.
#pragma once

#include "platform/pc/host_child.h"

namespace pc {

void RunChildProcess(const HostChild& program);

}  // namespace pc
