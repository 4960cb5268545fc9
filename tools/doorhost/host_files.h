// The door host's side of the host's files: the sysop's template, the host directory every
// node shares, and the node's own records written from the template for each call.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kit/core/host_records.h"

namespace door_host {

// The host's records as the template gives them, ready to be written for a node.
struct Template {
    std::vector<uint8_t> drop, config, conferences, stats;
    bool has_text = false;  // a text/ folder of the host's screens
};

// The installed sample host beside this program, else the one of the source tree.
std::filesystem::path DefaultTemplate();

// The host-file tool beside this program, else the name the PATH finds it by.
std::filesystem::path HostFileTool();

// Each record of the template is its file, else its text form (NAME.txt) made into one by the
// host-file tool; nullopt with the reason in error.
std::optional<Template> LoadTemplate(const std::filesystem::path& dir,
                                     const std::filesystem::path& host_file_tool,
                                     std::string& error);

// A host path as the door takes it in PCEXPRESS and TextFileDir: drive C: is the host's root.
std::string DosPath(const std::filesystem::path& path);

// The kit's limit for PCEXPRESS, the backslash it adds included.
inline constexpr std::size_t kMaxHostPath = 79;

// The shared files go in once, and stay: the door and the host keep them up to date.
bool PrepareHostDir(const std::filesystem::path& host_dir,
                    const std::filesystem::path& template_dir, const Template& t,
                    std::string& error);

// The template's drop record for a remote call on the node, on COM1.
DropRecord NodeDropRecord(const Template& t, int node);

// The node's drop record (NodeDropRecord) and configuration: the template's, the screens of
// the host directory's copy of text/.
bool WriteNodeFiles(const std::filesystem::path& host_dir, const Template& t, int node);

}  // namespace door_host
