/*
 * Turns the command line into an Options value, or into a reason for refusing it. ParseOptions
 * walks the arguments once as far as "--", takes the rest as the door's command, and then checks
 * which modes may go together. The helpers above it answer bad text with nullopt, and ParseOptions
 * words the message. Options not given keep the defaults of the struct, and one given twice keeps
 * its last value.
 */
#include "tools/doorhost/options.h"

#include <charconv>
#include <string_view>
#include <utility>

#include "platform/host/line_spec.h"

namespace door_host {

const char kUsageText[] =
    "usage: tavrin-host [--listen ADDRESS:PORT] [--host-template DIR]\n"
    "                   [--host-dir DIR] [--nodes A-B] [--per-address N]\n"
    "                   [--grace SECONDS] [--charset cp437|utf8|auto]\n"
    "                   -- DOOR [ARGS...]\n"
    "       tavrin-host --inetd [--host-template DIR] [--host-dir DIR] [--nodes A-B]\n"
    "                   [--charset cp437|utf8|auto] -- DOOR [ARGS...]\n"
    "       tavrin-host --who [--host-dir DIR] [--nodes A-B]\n";

namespace {

// A number from low to high that is the whole of text.
std::optional<int> NumberWithin(std::string_view text, int low, int high) {
    int number = 0;
    const char* end = text.data() + text.size();
    const auto [stop, failure] = std::from_chars(text.data(), end, number);
    // from_chars stops at the first character that is no digit, so "5x" is refused by stop != end.
    // Empty text and a number too large for int come back as a failure.
    if (failure != std::errc() || stop != end || number < low || number > high) return std::nullopt;
    return number;
}

// "A-B", or "A" for one node, within the nodes the door takes.
std::optional<host_node::NodeRange> ParseNodes(std::string_view text) {
    const std::size_t dash = text.find('-');
    const auto node = [](std::string_view digits) {
        return NumberWithin(digits, host_node::kFirstNode, host_node::kLastNode);
    };
    // "2-5" gives 2 and 5; "3" has no dash, so the whole text is the first node and the last one
    // too. "-5" fails on its empty first half, "1-2-3" on the "2-3" left after the first dash, and
    // "5-2" on the order.
    const std::optional<int> first = node(text.substr(0, dash));
    const std::optional<int> last =
        dash == std::string_view::npos ? first : node(text.substr(dash + 1));
    if (!first || !last || *first > *last) return std::nullopt;
    return host_node::NodeRange{*first, *last};
}

}  // namespace

std::optional<Options> ParseOptions(const std::vector<std::string>& arguments,
                                    std::string& problem) {
    Options options;
    std::size_t i = 0;
    const auto refuse = [&problem](std::string text) -> std::optional<Options> {
        problem = std::move(text);
        return std::nullopt;
    };
    for (; i < arguments.size(); ++i) {
        const std::string& option = arguments[i];
        // Steps past the separator, so i is at the door's name. Options after it, even another
        // "--", belong to the door. Without a separator i ends at the size and the door is empty.
        if (option == "--") {
            ++i;
            break;
        }
        if (option == "--who" || option == "--inetd") {
            (option == "--who" ? options.who : options.inetd) = true;
            continue;
        }
        // Names are checked before a value is looked for, so an unknown last option is called
        // unknown rather than short of a value. The final else below takes whatever is left as
        // --charset, so a new option needs a branch there as well as a place in this list.
        const bool known = option == "--listen" || option == "--host-template" ||
                           option == "--host-dir" || option == "--nodes" ||
                           option == "--per-address" || option == "--grace" ||
                           option == "--charset";
        if (!known) {
            return refuse(option.starts_with("-") ? "unknown option \"" + option + "\""
                                                  : "the door goes after \"--\", not \"" +
                                                        option + "\"");
        }
        // A "--" here is refused rather than taken as the value, which would swallow the separator
        // and make the door's name look like a stray argument.
        if (i + 1 >= arguments.size() || arguments[i + 1] == "--")
            return refuse(option + " needs a value");
        const std::string& value = arguments[++i];
        const std::string given = " not \"" + value + "\"";
        if (option == "--listen") {
            if (!pc::ParseAddressPort(value, &options.address, &options.port))
                return refuse("--listen takes ADDRESS:PORT," + given);
        } else if (option == "--host-template") {
            options.template_dir = value;
        } else if (option == "--host-dir") {
            options.host_dir = value;
        } else if (option == "--nodes") {
            const std::optional<host_node::NodeRange> nodes = ParseNodes(value);
            if (!nodes) return refuse("--nodes takes A-B or A within 1 to 9," + given);
            options.nodes = *nodes;
        } else if (option == "--per-address") {
            const std::optional<int> limit = NumberWithin(value, 1, host_node::kLastNode);
            if (!limit) return refuse("--per-address takes 1 to 9," + given);
            options.per_address = *limit;
        } else if (option == "--grace") {
            const std::optional<int> grace = NumberWithin(value, 0, kMaxGraceSeconds);
            if (!grace) return refuse("--grace takes 0 to 86400 seconds," + given);
            options.grace_seconds = *grace;
        } else {
            pc::LineCharset valid;
            // The parse only checks the value; the text itself is what is kept.
            if (!pc::ParseLineCharset(value, &valid))
                return refuse("--charset takes cp437, utf8 or auto," + given);
            options.charset = value;
        }
    }
    // For --nodes 2 -- door -x, i is 3 and the door becomes {door, -x}.
    options.door.assign(arguments.begin() + std::ptrdiff_t(i), arguments.end());
    if (options.who && options.inetd) return refuse("--who and --inetd go apart");
    if (options.who && !options.door.empty()) return refuse("--who runs no door");
    // Applies to --inetd as well, which also runs a door.
    if (!options.who && options.door.empty()) return refuse("no door after \"--\"");
    return options;
}

}  // namespace door_host
