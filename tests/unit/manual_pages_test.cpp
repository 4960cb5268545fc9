// The manual pages as the build makes them from man/: each names the build's one version.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "kit/core/version.h"

namespace {

namespace fs = std::filesystem;

TEST(ManualPages, EveryPageNamesTheBuildsVersion) {
    int pages = 0;
    for (const fs::directory_entry& source : fs::directory_iterator(KORVAIL_SOURCE_DIR "/man")) {
        if (source.path().extension() != ".1") continue;
        ++pages;
        const fs::path built = fs::path(KORVAIL_BINARY_DIR) / "man" / source.path().filename();
        std::ifstream in(built);
        // A page that wasn't built ends the test here, since there is no header to look at.
        ASSERT_TRUE(in) << "the build made no " << built;
        std::string header;
        // Stops at the first .TH line, the one that carries a page's title fields.
        for (std::string line; header.empty() && std::getline(in, line);) {
            if (line.rfind(".TH ", 0) == 0) header = line;
        }
        // The quotes and spaces around the text make it match a whole field, not part of a longer
        // version.
        EXPECT_NE(header.find(" \"korvail " TAVRIN_VERSION "\" "), std::string::npos)
            << built << ": " << header;
    }
    // Without a minimum the test would pass on a folder with no pages.
    EXPECT_GE(pages, 4) << "korvail, hostfile, tavrin-bridge and tavrin-host";
}

}  // namespace
