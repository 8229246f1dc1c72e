/*
 * Checks how batch folders are named from a clock reading and then created under a parent. Each
 * call to CreateBatchFolder tries the plain name first, then the same name with the next number in
 * full-width parentheses. A folder that cannot be made comes back with created false and the path
 * that was tried.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "harvest/batch_folder.h"
#include "temp_folder.h"

namespace fs = std::filesystem;

namespace {

// Date parts are joined by dots and time parts by full-width colons, with no zero padding. For
// example, {2019, 1, 1, 9, 5, 7} gives "2019.1.1.9：5：7".
TEST(BatchFolderName, NumbersWithoutLeadingZerosAndFullWidthColons) {
    EXPECT_EQ(BatchFolderName({2021, 3, 3, 14, 5, 3}), "2021.3.3.14：5：3");
    EXPECT_EQ(BatchFolderName({2019, 1, 1, 9, 5, 7}), "2019.1.1.9：5：7");
    EXPECT_EQ(BatchFolderName({2020, 12, 31, 0, 0, 0}), "2020.12.31.0：0：0");
}

class CreateBatchFolderTest : public ::testing::Test {
protected:
    TempFolder scratch{"kestrix-folder"};
    const fs::path& parent = scratch.path();
};

TEST_F(CreateBatchFolderTest, TakenNamesGetTheNextNumber) {
    const Text name = "2021.3.3.14：5：3";
    const BatchFolderResult first = CreateBatchFolder(parent, name);
    const BatchFolderResult second = CreateBatchFolder(parent, name);
    // A plain file already holds the third name, so the next call skips to （4）. Any existing entry
    // takes a number, not only a folder.
    std::ofstream(parent / (name + "（3）")) << "a file, not a folder";
    const BatchFolderResult fourth = CreateBatchFolder(parent, name);
    EXPECT_TRUE(first.created && second.created && fourth.created);
    EXPECT_EQ(first.folder, parent / name);
    EXPECT_EQ(second.folder, parent / (name + "（2）"));
    EXPECT_EQ(fourth.folder, parent / (name + "（4）"));
    EXPECT_TRUE(fs::is_directory(fourth.folder));
    EXPECT_TRUE(fs::is_regular_file(parent / (name + "（3）")));
}

TEST_F(CreateBatchFolderTest, AFolderThatCannotBeMadeIsNamed) {
    // The parent itself is missing, so nothing is made, yet folder still names the path that was
    // tried.
    const BatchFolderResult inMissing = CreateBatchFolder(parent / "missing", "x");
    EXPECT_FALSE(inMissing.created);
    EXPECT_EQ(inMissing.folder, parent / "missing" / "x");
    std::ofstream(parent / "file") << "not a folder";
    EXPECT_FALSE(CreateBatchFolder(parent / "file", "x").created);
}

}  // namespace
