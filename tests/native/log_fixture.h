#pragma once
// A test whose LOCALAPPDATA is a fresh folder of its own, so the diagnostic
// log lands there and can be read back.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

class LocalAppDataTest : public ::testing::Test {
protected:
    std::filesystem::path dir;
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = std::filesystem::path(testing::TempDir()) /
              (std::string(info->test_suite_name()) + "-" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        setenv("LOCALAPPDATA", dir.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("LOCALAPPDATA");
        std::filesystem::remove_all(dir);
    }
    std::filesystem::path logFile() const { return dir / "Brisdal" / "log.txt"; }
    // The log's records without their 20-character time stamps.
    std::vector<std::string> logLines() const {
        std::ifstream in(logFile());
        std::vector<std::string> out;
        for (std::string l; std::getline(in, l);) out.push_back(l.substr(20));
        return out;
    }
};
