// tavrin-host's command line:
//
//   tavrin-host [--listen ADDRESS:PORT] [--host-template DIR] [--host-dir DIR] [--nodes A-B]
//               [--per-address N] [--grace SECONDS] [--charset cp437|utf8|auto]
//               -- DOOR [ARGS...]
//   tavrin-host --inetd [--host-template DIR] [--host-dir DIR] [--nodes A-B]
//               [--charset cp437|utf8|auto] -- DOOR [ARGS...]
//   tavrin-host --who [--host-dir DIR] [--nodes A-B]
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tools/common/host_node.h"

namespace door_host {

inline constexpr char kProgram[] = "tavrin-host";

// The longest grace a stop gives: a day.
inline constexpr int kMaxGraceSeconds = 24 * 60 * 60;

extern const char kUsageText[];

struct Options {
    std::string address = "127.0.0.1";
    uint16_t port = 2323;
    std::filesystem::path template_dir;  // empty: the installed sample host
    std::filesystem::path host_dir = "host";
    host_node::NodeRange nodes;
    int per_address = 0;     // the calls one address may have at once; 0: no limit
    int grace_seconds = 30;  // after a stop, for the calls under way to end by themselves
    std::string charset;     // the callers', for the door's line; empty: as the environment says
    std::vector<std::string> door;  // the program and its arguments
    bool who = false;               // --who: the table of the nodes rather than a host, and no door
    bool inetd = false;             // --inetd: one call, on the socket that is standard input
};

// The options of the arguments after the program's name; nullopt for a command line the host
// cannot serve with (or, with --who, one that names a door or asks for --inetd too), with what
// is wrong in problem. --help alone is not one: the program answers it before.
std::optional<Options> ParseOptions(const std::vector<std::string>& arguments,
                                    std::string& problem);

}  // namespace door_host
