// A fresh directory for one test, named after it, removed again when the test ends.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>

namespace kestrune_delegate::testing_support {

class TempDir {
public:
    // Has to be built while a test is running, since current_test_info() is null otherwise. The
    // process number keeps test programs running side by side apart.
    explicit TempDir(const std::string& label)
        : m_path(std::filesystem::temp_directory_path() /
                 ("kestrune-" + label + "-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name()))
    {
        // A directory left behind under the same name must not leak old files into this test.
        std::filesystem::remove_all(m_path);
        std::filesystem::create_directories(m_path);
    }
    // A copy would delete the directory while the other object still uses it.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir()
    {
        // The overload with an error code reports failure without throwing, which would end the
        // program from a destructor.
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }

    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

}  // namespace kestrune_delegate::testing_support
