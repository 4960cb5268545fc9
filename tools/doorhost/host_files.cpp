/*
 * Loads the host's four records from a template directory and turns them into the files a door
 * reads. LoadTemplate brings each record into memory, going through the external host-file tool
 * where a record can be read only from its text form. PrepareHostDir then makes the shared
 * directory and fills it, and WriteNodeFiles puts one node's records into it, so they run in that
 * order. The size check made at load is what the fixed-size copies further down rely on.
 */
#include "tools/doorhost/host_files.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <tuple>
#include <utility>

#include "kit/core/host_records.h"
#include "tools/common/child_process.h"
#include "tools/common/host_node.h"
#include "tools/doorhost/options.h"

namespace door_host {

namespace fs = std::filesystem;

namespace {

// The folder of this program, for the tools and samples installed beside it.
fs::path ProgramDir() {
    std::error_code error;
    // An unreadable link gives an empty path, and what the callers append to it is then relative
    // to the working directory.
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::path() : self.parent_path();
}

// The host-file tool's --kind for a record of the template.
const char* HostFileKind(const std::string& name) {
    // The first two kinds go by prefix, so the extension does not matter to them. A name that
    // matches nothing counts as "stats", so a record added to LoadTemplate needs its own branch
    // here.
    if (name.starts_with("PCEDOOR")) return "drop";
    if (name.starts_with("EXPRESS")) return "config";
    return name == "CONFER.CFG" ? "conference" : "stats";
}

// The record the host-file tool makes from a text form. The record's name tells the tool its
// kind; the file is made under a name of ours.
std::optional<std::vector<uint8_t>> MadeRecord(const fs::path& text, const std::string& name,
                                               const fs::path& tool, std::string& error) {
    char made[] = "/tmp/tavrin-host.XXXXXX";
    // mkstemp creates the file as well as choosing its name, which keeps the name taken until the
    // tool writes there. The tool is given the path, so the descriptor is not needed.
    const int made_fd = ::mkstemp(made);
    if (made_fd < 0) {
        error = "no temporary file for " + name;
        return std::nullopt;
    }
    ::close(made_fd);
    // Stays empty if the text cannot be opened, the tool cannot be started or fails, or its result
    // cannot be read. One test after the temporary file is removed then covers all of these.
    std::optional<std::vector<uint8_t>> bytes;
    if (const int input = ::open(text.c_str(), O_RDONLY | O_CLOEXEC); input >= 0) {
        child_process::SetUp setup;
        setup.argv = {tool.string(), std::string("--kind=") + HostFileKind(name), "create", made};
        setup.search_path = true;
        setup.standard_input = input;
        const pid_t pid = child_process::Start(setup, kProgram);
        ::close(input);
        const std::optional<int> status = pid < 0 ? std::nullopt : child_process::Wait(pid);
        std::string unread;
        // A tool ended by a signal has no exit status, so WIFEXITED has to be asked before
        // WEXITSTATUS.
        if (status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
            bytes = host_node::ReadFileWhole(made, unread);
    }
    ::unlink(made);
    if (!bytes) error = "could not make " + name + " from " + text.string();
    return bytes;
}

std::optional<std::vector<uint8_t>> TemplateRecord(const fs::path& dir, const std::string& name,
                                                   std::size_t size, const fs::path& tool,
                                                   std::string& error) {
    std::string unread;
    // A record file that can be read wins over its text form, and the tool is not run for it.
    std::optional<std::vector<uint8_t>> bytes = host_node::ReadFileWhole(dir / name, unread);
    if (!bytes) {
        const fs::path text = dir / (name + ".txt");
        if (!fs::exists(text)) {
            error = "the template " + dir.string() + " has no " + name;
            return std::nullopt;
        }
        bytes = MadeRecord(text, name, tool, error);
        if (!bytes) return std::nullopt;
    }
    // Only a lower bound: a longer file is kept whole, and WriteNodeFiles carries the extra bytes
    // through.
    if (bytes->size() < size) {
        error = name + " of the template is shorter than its record";
        return std::nullopt;
    }
    return bytes;
}

}  // namespace

fs::path DefaultTemplate() {
    const fs::path installed = ProgramDir() / "../share/korvail/examples/host";
    std::error_code error;
    // With the program in /usr/bin this looks in /usr/share/korvail/examples/host;
    // weakly_canonical takes the ".." out of the path returned.
    if (fs::is_directory(installed, error)) return fs::weakly_canonical(installed);
    return KORVAIL_SOURCE_EXAMPLES "/host";
}

fs::path HostFileTool() {
    const fs::path beside = ProgramDir() / "hostfile";
    // The bare name is enough because MadeRecord starts the tool with search_path set.
    return fs::exists(beside) ? beside : fs::path("hostfile");
}

std::optional<Template> LoadTemplate(const fs::path& dir, const fs::path& host_file_tool,
                                     std::string& error) {
    Template t;
    // Ties each field of the template to its file name and least size. The first record that fails
    // ends the load, so a Template that is returned has all four.
    for (auto [record, name, size] : {
             std::tuple(&t.drop, "PCEDOOR.DA1", DropRecord::kSize),
             std::tuple(&t.config, "EXPRESS.CF1", HostConfig::kSize),
             std::tuple(&t.conferences, "CONFER.CFG", ConferenceRecord::kSize),
             std::tuple(&t.stats, "BBS.DAT", BbsStatsRecord::kSize),
         }) {
        std::optional<std::vector<uint8_t>> bytes =
            TemplateRecord(dir, name, size, host_file_tool, error);
        if (!bytes) return std::nullopt;
        *record = std::move(*bytes);
    }
    t.has_text = fs::is_directory(dir / "text");
    return t;
}

std::string DosPath(const fs::path& path) {
    // /srv/host becomes C:\srv\host\, and a path already ending in a slash gets no second
    // backslash. A relative path would lack the backslash after the drive, so callers make theirs
    // absolute first.
    std::string dos = "C:" + path.string();
    std::replace(dos.begin(), dos.end(), '/', '\\');
    if (dos.back() != '\\') dos += '\\';
    return dos;
}

bool PrepareHostDir(const fs::path& host_dir, const fs::path& template_dir, const Template& t,
                    std::string& error) {
    std::error_code failed;
    fs::create_directories(host_dir, failed);
    if (failed) {
        error = "cannot make " + host_dir.string() + ": " + failed.message();
        return false;
    }
    for (const auto& [name, bytes] :
         {std::pair("CONFER.CFG", &t.conferences), std::pair("BBS.DAT", &t.stats)}) {
        const fs::path path = host_dir / name;
        std::string unwritten;
        // The test for an existing file comes first and skips the write, so the template's bytes
        // go in only where the name is free.
        if (!fs::exists(path) && !host_node::WriteFileWhole(path, *bytes, unwritten)) {
            error = "cannot write " + path.string();
            return false;
        }
    }
    if (t.has_text && !fs::exists(host_dir / "text")) {
        fs::copy(template_dir / "text", host_dir / "text", fs::copy_options::recursive, failed);
        if (failed) {
            error = "cannot copy the host's screens: " + failed.message();
            return false;
        }
    }
    return true;
}

DropRecord NodeDropRecord(const Template& t, int node) {
    DropRecord drop;
    // Reads kSize bytes without a check, which holds for a template from LoadTemplate because it
    // refuses shorter records. Fields not set below keep the template's values.
    std::copy_n(t.drop.begin(), DropRecord::kSize, drop.bytes.begin());
    drop.SetNodeNumber(uint8_t(node));
    drop.SetLocalLogon(false);
    drop.SetComPort(1);
    drop.SetCommDriver(0);
    return drop;
}

bool WriteNodeFiles(const fs::path& host_dir, const Template& t, int node) {
    const DropRecord drop = NodeDropRecord(t, node);
    // Starts from the whole template file and lays the changed record over its front, so if the
    // file is 10 bytes longer than kSize, those last 10 are written back unchanged.
    std::vector<uint8_t> drop_bytes = t.drop;
    std::copy(drop.bytes.begin(), drop.bytes.end(), drop_bytes.begin());

    HostConfig config;
    std::copy_n(t.config.begin(), HostConfig::kSize, config.bytes.begin());
    // Points at the copy in the host directory, not at the template's own folder. Without a text
    // folder the template's setting stands.
    if (t.has_text) config.SetTextFileDir(DosPath(fs::absolute(host_dir) / "text"));
    std::vector<uint8_t> config_bytes = t.config;
    std::copy(config.bytes.begin(), config.bytes.end(), config_bytes.begin());

    std::string unwritten;
    using host_node::Keep;
    // The configuration is written only once the drop record has been, and failure of either gives
    // false.
    return host_node::WriteFileWhole(host_dir / host_node::DropRecordName(node), drop_bytes,
                                     unwritten, Keep::ForTheCall) &&
           host_node::WriteFileWhole(host_dir / host_node::HostConfigName(node), config_bytes,
                                     unwritten, Keep::ForTheCall);
}

}  // namespace door_host
