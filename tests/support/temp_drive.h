// A fresh folder of a test's own, and a machine whose drive C: is one.
#pragma once

#include <filesystem>
#include <string>
#include <utility>

#include "tests/support/machine_fixture.h"

namespace testing_support {

// A fresh, empty folder <parent>/<prefix>XXXXXX, removed with all it holds when the object
// goes. Its path is canonical, so it compares equal to the host paths the drive map gives.
class TempFolder {
public:
    explicit TempFolder(
        const std::string& prefix = "test-",
        const std::filesystem::path& parent = std::filesystem::temp_directory_path());
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& str() const { return root_; }
    // The host path of a name relative to the folder; the folder itself for "".
    std::string Path(const std::string& relative) const;
    // Writes the file's bytes, making the folders on its way.
    void Write(const std::string& relative, const std::string& bytes = "") const;
    // The file's bytes; empty when it cannot be read.
    std::string Read(const std::string& relative) const;
    // The folder as a DOS drive, for MachineOptions::drives or pc::InitDos.
    std::pair<char, std::string> AsDrive(char letter) const { return {letter, root_}; }

private:
    std::string root_;
};

// A fresh machine whose drive C: is a fresh folder; afterwards C: is the host's root again.
class TempDriveTest : public MachineTest {
protected:
    void SetUp() override;
    void TearDown() override;

    TempFolder folder_{"drive-c-"};
};

}  // namespace testing_support
