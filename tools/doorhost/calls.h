// The door host's calls: the listener that answers callers, and each caller's call in a
// process of its own.
#pragma once

#include <string>

#include "tools/doorhost/host_files.h"
#include "tools/doorhost/options.h"

namespace door_host {

// A close-on-exec socket listening where the options say, logged; -1 with the reason in error.
int OpenListener(const Options& options, std::string& error);

// Answers callers on the listener, each in a process of its own, as many at once from one
// address as the options allow, until SIGINT, SIGTERM or SIGHUP. Then it closes the listener
// at once, gives the calls under way the options' grace to end, ends those still running
// (SIGTERM to each call's process, passed on to its door; a second stop signal ends them at
// once) and returns when the last has ended. false with the reason in error when the host
// cannot go on.
bool ServeCalls(const Options& options, const Template& t, int listener, std::string& error);

// The process of one call as inetd starts it, the caller's socket on standard input: the call's
// signals as ServeCalls gives its calls' processes, then ServeCaller. Its level.
int ServeStandardInputCall(const Options& options, const Template& t);

// One caller on a socket of this process, who is its address: takes a node, writes its records, runs the door (the
// node's lock held by it too, so that the node stays taken while it runs) and logs how the
// call ended. The process's level: 0, or 1 when the node's records could not be
// written.
int ServeCaller(const Options& options, const Template& t, int caller, const std::string& who);

}  // namespace door_host
