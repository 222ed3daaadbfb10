// What temp_dir() removes at a test's end: everything a test or its door
// left, read-only directories too, and nothing a link inside points to.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "test_files.h"

namespace {

TEST(temp_dir, removal_takes_read_only_trees_and_leaves_link_targets)
{
    const std::string outside = temp_dir(), tree = temp_dir();
    write_file(outside + "/keep", "kept");
    ASSERT_EQ(mkdir((tree + "/ro").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((tree + "/ro/deeper").c_str(), 0755), 0);
    write_file(tree + "/ro/deeper/file", "x");
    ASSERT_EQ(symlink(outside.c_str(), (tree + "/ro/to_dir").c_str()), 0);
    ASSERT_EQ(symlink((outside + "/keep").c_str(), (tree + "/to_file").c_str()), 0);
    ASSERT_EQ(symlink("/nonexistent", (tree + "/dangling").c_str()), 0);
    chmod((tree + "/ro/deeper").c_str(), 0);
    chmod((tree + "/ro").c_str(), 0555);

    EXPECT_EQ(test_files_detail::remove_tree(tree), 0);
    EXPECT_FALSE(file_exists(tree));
    EXPECT_EQ(read_file(outside + "/keep"), "kept");
    EXPECT_EQ(test_files_detail::remove_tree(tree), 0);  // already gone is done
}

}  // namespace
