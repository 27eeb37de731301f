/*
 * Makes a uniquely named folder on construction and, on destruction, asks GoogleTest whether to
 * keep or delete it.
 */
#include "temp_folder.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <vector>

TempFolder::TempFolder(const std::string& tag) {
    std::error_code error;
    const std::filesystem::path base = std::filesystem::temp_directory_path(error);
    if (error) throw std::runtime_error("no temporary folder: " + error.message());
    const std::string pattern = (base / ("skelvane-" + tag + "-XXXXXX")).string();
    // mkdtemp replaces the X's in place, so it needs a writable copy of the pattern that ends in a
    // NUL.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()) == nullptr) {
        throw std::runtime_error("cannot make a temporary folder '" + pattern +
                                 "': " + std::strerror(errno));
    }
    path_ = name.data();
}

TempFolder::~TempFolder() {
    // This is null when no test is running, and the folder is then removed.
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    if (test != nullptr && test->result()->Failed()) {
        std::cerr << "kept the temporary folder '" << path_ << "' of the failed test "
                  << test->test_suite_name() << "." << test->name() << std::endl;
        return;
    }
    // With an error_code a failed removal is reported without an exception, which would end the
    // program if it left a destructor.
    std::error_code error;
    std::filesystem::remove_all(path_, error);
    if (error) {
        std::cerr << "cannot remove the temporary folder '" << path_ << "': " << error.message()
                  << std::endl;
    }
}
