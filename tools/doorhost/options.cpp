#include "tools/doorhost/options.h"

#include <charconv>
#include <string_view>

#include "platform/line_spec.h"

namespace door_host {

const char kUsageText[] =
    "usage: tavrin-host [--listen ADDRESS:PORT] [--host-template DIR]\n"
    "                   [--host-dir DIR] [--nodes A-B] -- DOOR [ARGS...]\n";

namespace {

// A number that is the whole of text.
std::optional<int> WholeNumber(std::string_view text) {
    int number = 0;
    const char* end = text.data() + text.size();
    const auto [stop, failure] = std::from_chars(text.data(), end, number);
    if (failure != std::errc() || stop != end) return std::nullopt;
    return number;
}

// "A-B", or "A" for one node, within the nodes the door takes.
std::optional<host_node::NodeRange> ParseNodes(std::string_view text) {
    const std::size_t dash = text.find('-');
    const std::optional<int> first = WholeNumber(text.substr(0, dash));
    const std::optional<int> last =
        dash == std::string_view::npos ? first : WholeNumber(text.substr(dash + 1));
    if (!first || !last || *first < host_node::kFirstNode || *last > host_node::kLastNode ||
        *first > *last) {
        return std::nullopt;
    }
    return host_node::NodeRange{*first, *last};
}

}  // namespace

std::optional<Options> ParseOptions(const std::vector<std::string>& arguments) {
    Options options;
    std::size_t i = 0;
    for (; i < arguments.size(); ++i) {
        const std::string& option = arguments[i];
        if (option == "--") {
            ++i;
            break;
        }
        if (i + 1 >= arguments.size()) return std::nullopt;
        const std::string& value = arguments[++i];
        if (option == "--listen") {
            if (!pc::ParseAddressPort(value, &options.address, &options.port)) return std::nullopt;
        } else if (option == "--host-template") {
            options.template_dir = value;
        } else if (option == "--host-dir") {
            options.host_dir = value;
        } else if (option == "--nodes") {
            const std::optional<host_node::NodeRange> nodes = ParseNodes(value);
            if (!nodes) return std::nullopt;
            options.nodes = *nodes;
        } else {
            return std::nullopt;
        }
    }
    options.door.assign(arguments.begin() + std::ptrdiff_t(i), arguments.end());
    if (options.door.empty()) return std::nullopt;
    return options;
}

}  // namespace door_host
