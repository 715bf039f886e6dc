#include "check/module_directory.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <string>

namespace {

TEST(GetModuleDirectory, TheFolderOfTheRunningProgramEndingInASlash)
{
    const std::string folder = GetModuleDirectory();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.front(), '/');
    EXPECT_EQ(folder.back(), '/');

    // This test program lies in that folder under the name it was started by.
    std::string name = program_invocation_name;
    name = name.substr(name.rfind('/') + 1);
    struct stat inFolder {};
    struct stat running {};
    ASSERT_EQ(::stat((folder + name).c_str(), &inFolder), 0) << folder + name;
    ASSERT_EQ(::stat("/proc/self/exe", &running), 0);
    EXPECT_EQ(inFolder.st_ino, running.st_ino);
    EXPECT_EQ(inFolder.st_dev, running.st_dev);
}

}  // namespace
