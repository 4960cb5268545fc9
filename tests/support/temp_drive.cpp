#include "tests/support/temp_drive.h"

#include <stdlib.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

#include "platform/dos/dos.h"

namespace testing_support {

namespace fs = std::filesystem;

TempFolder::TempFolder(const std::string& prefix, const fs::path& parent) {
    std::string pattern = (parent / (prefix + "XXXXXX")).string();
    // A constructor cannot ASSERT; GoogleTest reports the exception as the test's failure.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
    }
    root_ = fs::canonical(pattern).string();
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
}

std::string TempFolder::Path(const std::string& relative) const {
    return relative.empty() ? root_ : root_ + "/" + relative;
}

void TempFolder::Write(const std::string& relative, const std::string& bytes) const {
    const fs::path path = Path(relative);
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string TempFolder::Read(const std::string& relative) const {
    std::ifstream in(Path(relative), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void TempDriveTest::SetUp() {
    MachineTest::SetUp();
    pc::InitDos({folder_.AsDrive('C')}, {}, {}, "");
}

void TempDriveTest::TearDown() { pc::InitDos({{'C', "/"}}, {}, {}, ""); }

}  // namespace testing_support
