/*
 * Checks how a template folder becomes records and how these are laid out for a node. LoadTemplate
 * reads the template and has the host-file tool make records from text forms; PrepareHostDir then
 * puts the shared files into a host folder, and WriteNodeFiles adds the records of one node. The
 * tests run the tool of the build tree on temporary copies of the sample host, so the sample
 * itself stays as it is.
 */
#include "tools/doorhost/host_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>

#include "kit/core/host_records.h"
#include "tests/support/temp_drive.h"
#include "tools/common/host_node.h"

namespace {

namespace fs = std::filesystem;

// Both macros must be string literals, since they are joined to the rest of the path when this is
// compiled.
const char kHostFileTool[] = KORVAIL_BINARY_DIR "/hostfile";
const char kSampleHost[] = KORVAIL_SOURCE_DIR "/examples/host";

// A template of a test's own: a copy of the sample host, its records in text form, over which
// a test writes files of its own.
struct TemplateFolder {
    explicit TemplateFolder(const std::string& name) : dir(fs::path(parent.str()) / name) {
        fs::copy(kSampleHost, dir, fs::copy_options::recursive);
    }
    // The folder's own Write takes a name relative to itself, so BBS.DAT in a template named
    // "template" is passed on as template/BBS.DAT.
    void Write(const std::string& file, const std::string& bytes) const {
        parent.Write((dir / file).lexically_relative(parent.str()).string(), bytes);
    }
    // This must stay declared before dir: members are initialized in this order, and dir is built
    // from the path of parent.
    const testing_support::TempFolder parent{"template-"};
    const fs::path dir;
};

TEST(DoorHostFiles, TextFormsAreMadeIntoRecordsWhereverTheTemplateIs) {
    // A name a shell would take apart, and run a command of: the records are made without one.
    const TemplateFolder folder("the sysop'$(touch shell-ran)'s host");
    const fs::path current = fs::current_path();
    // A command run by a shell would leave shell-ran in the current folder, so that is set to the
    // place checked below. It is put back before the first ASSERT, which could leave the test
    // early.
    fs::current_path(folder.parent.str());
    std::string error;
    const std::optional<door_host::Template> t =
        door_host::LoadTemplate(folder.dir, kHostFileTool, error);
    fs::current_path(current);
    EXPECT_FALSE(fs::exists(folder.parent.Path("shell-ran")));
    ASSERT_TRUE(t) << error;
    // The size is asserted before the copy because std::copy would run past the end of the
    // record's bytes if the source were longer.
    ASSERT_EQ(t->drop.size(), DropRecord::kSize);
    DropRecord drop;
    std::copy(t->drop.begin(), t->drop.end(), drop.bytes.begin());
    EXPECT_EQ(drop.UserName().view(), "Jane Caller");
    ASSERT_EQ(t->config.size(), HostConfig::kSize);
    HostConfig config;
    std::copy(t->config.begin(), t->config.end(), config.bytes.begin());
    EXPECT_EQ(config.BbsName().view(), "The Sample Hall");
    // No bytes at all would also pass as a whole number of records, hence the check for empty
    // after it.
    EXPECT_EQ(t->conferences.size() % ConferenceRecord::kSize, 0u);
    EXPECT_FALSE(t->conferences.empty());
    EXPECT_EQ(t->stats.size(), BbsStatsRecord::kSize);
    EXPECT_TRUE(t->has_text);
}

TEST(DoorHostFiles, ARecordThatCannotBeHadIsNamed) {
    const struct Row {
        const char* what;
        std::string file, bytes;  // put into the template
        // A row that names no tool gets the real one.
        std::string tool = kHostFileTool;
        std::string error;  // what it begins with
    } rows[] = {
        {.what = "a text form the tool refuses",
         .file = "EXPRESS.CF1.txt",
         .bytes = "NoSuchField = 1\n",
         .error = "could not make EXPRESS.CF1 from "},
        {.what = "a record file shorter than its record",
         .file = "BBS.DAT",
         .bytes = "short",
         .error = "BBS.DAT of the template is shorter than its record"},
        {.what = "no host-file tool",
         .file = "",
         .bytes = "",
         .tool = "/nowhere/hostfile",
         .error = "could not make PCEDOOR.DA1 from "},
    };
    for (const Row& row : rows) {
        const TemplateFolder folder("template");
        if (!row.file.empty()) folder.Write(row.file, row.bytes);
        std::string error;
        EXPECT_FALSE(door_host::LoadTemplate(folder.dir, row.tool, error)) << row.what;
        // rfind from position 0 matches at the start only, so what follows the expected words is
        // left open.
        EXPECT_EQ(error.rfind(row.error, 0), 0u) << row.what << ": " << error;
    }
}

// The shared files are written once and then kept; each call's node gets records of its own.
TEST(DoorHostFiles, TheSharedFilesAreKeptAndTheNodesRecordsAreItsOwn) {
    const TemplateFolder folder("template");
    std::string error;
    const std::optional<door_host::Template> t =
        door_host::LoadTemplate(folder.dir, kHostFileTool, error);
    ASSERT_TRUE(t) << error;
    const testing_support::TempFolder host("host-");
    // BBS.DAT is there beforehand and must survive, while CONFER.CFG is not and so comes from the
    // template.
    host.Write("BBS.DAT", "the host's own");
    ASSERT_TRUE(door_host::PrepareHostDir(host.str(), folder.dir, *t, error)) << error;
    EXPECT_EQ(host.Read("BBS.DAT"), "the host's own");
    EXPECT_EQ(host.Read("CONFER.CFG"), std::string(t->conferences.begin(), t->conferences.end()));
    EXPECT_TRUE(fs::exists(host.Path("text/LOCKOUT.ANS")));

    // The node's number goes into both the extension and the record: node 6 gets PCEDOOR.DA6, with
    // 6 inside.
    ASSERT_TRUE(door_host::WriteNodeFiles(host.str(), *t, 6));
    DropRecord drop;
    ASSERT_TRUE(host_node::ReadRecord(host.Path("PCEDOOR.DA6"), drop, error)) << error;
    EXPECT_EQ(drop.NodeNumber(), 6);
    EXPECT_FALSE(drop.LocalLogon());
    EXPECT_EQ(drop.ComPort(), 1);
    EXPECT_EQ(drop.UserName().view(), "Jane Caller");
    HostConfig config;
    ASSERT_TRUE(host_node::ReadRecord(host.Path("EXPRESS.CF6"), config, error)) << error;
    EXPECT_EQ(config.TextFileDir().str(), door_host::DosPath(host.Path("text")));
    EXPECT_EQ(door_host::DosPath("/srv/pce"), "C:\\srv\\pce\\");
}

}  // namespace
