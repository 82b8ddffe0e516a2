// The settings folder of a start from the desktop menu: where it is for each
// environment, that entering it makes it, and that a folder that cannot be
// made leaves the current folder as it was.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>

#include <unistd.h>

#include "UserSettingsFolder.h"

namespace relvane {
namespace {

namespace fs = std::filesystem;

struct LocateCase {
    std::string Name;
    const char* XdgConfigHome;
    const char* Home;
    std::optional<std::string> Expected;
};

void PrintTo(const LocateCase& row, std::ostream* out) { *out << row.Name; }

// --user-config follows the Linux desktop's rules for configuration folders
// (absolute POSIX paths from HOME and XDG_CONFIG_HOME); a Windows console
// program reads the current folder and has no desktop entry to pass it.
void SkipOnWindows() {
#ifdef _WIN32
    GTEST_SKIP() << "the user's settings folder follows the Linux desktop's rules; Windows has no desktop entry";
#endif
}

class UserSettingsFolderLocateTest : public ::testing::TestWithParam<LocateCase> {
protected:
    void SetUp() override { SkipOnWindows(); }
};

TEST_P(UserSettingsFolderLocateTest, FollowsTheConfigurationFolderRules) {
    const LocateCase& row = GetParam();
    EXPECT_EQ(UserSettingsFolder::Locate(row.XdgConfigHome, row.Home), row.Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Environments, UserSettingsFolderLocateTest,
    ::testing::Values(
        LocateCase{"HomeOnly", nullptr, "/home/ann", "/home/ann/.config/relvane"},
        LocateCase{"ConfigHomeWins", "/srv/config", "/home/ann", "/srv/config/relvane"},
        LocateCase{"ConfigHomeWithoutHome", "/srv/config", nullptr, "/srv/config/relvane"},
        LocateCase{"EmptyConfigHomeIsUnset", "", "/home/ann", "/home/ann/.config/relvane"},
        // A relative folder would depend on where the program happens to start.
        LocateCase{"RelativeConfigHomeIsIgnored", "config", "/home/ann", "/home/ann/.config/relvane"},
        LocateCase{"TrailingSlash", "/srv/config/", "/home/ann", "/srv/config/relvane"},
        LocateCase{"NeitherSet", nullptr, nullptr, std::nullopt},
        LocateCase{"EmptyHome", nullptr, "", std::nullopt},
        LocateCase{"RelativeHome", nullptr, "home/ann", std::nullopt}),
    [](const auto& info) { return info.param.Name; });

// A scratch folder; the current folder is restored and the scratch removed
// at the end, whatever the test did.
class UserSettingsFolderEnterTest : public ::testing::Test {
protected:
    void SetUp() override {
        SkipOnWindows();
        if (IsSkipped()) return;
        Previous = fs::current_path();
        const ::testing::UnitTest& run = *::testing::UnitTest::GetInstance();
        Scratch = fs::temp_directory_path() / ("relvane-settings-test-" + std::to_string(::getpid()) + "-" +
                                               run.current_test_info()->name());
        fs::remove_all(Scratch);
        ASSERT_TRUE(fs::create_directories(Scratch));
    }
    void TearDown() override {
        if (Previous.empty()) return;
        fs::current_path(Previous);
        fs::remove_all(Scratch);
    }
    fs::path Previous;
    fs::path Scratch;
};

TEST_F(UserSettingsFolderEnterTest, MakesTheMissingFoldersAndEntersThem) {
    const std::string home = (Scratch / "home").string();
    ASSERT_TRUE(fs::create_directory(home));
    // Neither .config nor relvane exists yet.
    const UserSettingsFolder::Entered entered = UserSettingsFolder::Enter(nullptr, home.c_str());
    ASSERT_TRUE(entered.Ok) << entered.Problem;
    EXPECT_EQ(entered.Path, home + "/.config/relvane");
    EXPECT_TRUE(fs::is_directory(entered.Path));
    EXPECT_TRUE(fs::equivalent(fs::current_path(), entered.Path));
    // A plain name now reads from the folder.
    std::ofstream(fs::path(entered.Path) / "relvane.ini") << "[Proxy]\n";
    EXPECT_TRUE(fs::exists("relvane.ini"));
}

TEST_F(UserSettingsFolderEnterTest, EntersAnExistingFolderAndLeavesItsFiles) {
    const fs::path folder = Scratch / "config" / "relvane";
    ASSERT_TRUE(fs::create_directories(folder));
    std::ofstream(folder / "relvane.dat") << "quake.example.net\n";
    const std::string configHome = (Scratch / "config").string();
    const UserSettingsFolder::Entered entered = UserSettingsFolder::Enter(configHome.c_str(), "/nonexistent");
    ASSERT_TRUE(entered.Ok) << entered.Problem;
    EXPECT_TRUE(fs::equivalent(fs::current_path(), folder));
    std::ifstream history("relvane.dat");
    std::string line;
    std::getline(history, line);
    EXPECT_EQ(line, "quake.example.net");
}

TEST_F(UserSettingsFolderEnterTest, FolderThatCannotBeMadeLeavesTheCurrentFolder) {
    // A file where the folder's parent should be.
    std::ofstream(Scratch / "config") << "not a folder\n";
    const std::string configHome = (Scratch / "config").string();
    const fs::path before = fs::current_path();
    const UserSettingsFolder::Entered entered = UserSettingsFolder::Enter(configHome.c_str(), nullptr);
    EXPECT_FALSE(entered.Ok);
    EXPECT_EQ(entered.Path, configHome + "/relvane");
    EXPECT_NE(entered.Problem.find("cannot use the settings folder " + configHome + "/relvane: "), std::string::npos)
        << entered.Problem;
    EXPECT_EQ(fs::current_path(), before);
}

TEST_F(UserSettingsFolderEnterTest, NoFolderWithoutAnAbsoluteHome) {
    const fs::path before = fs::current_path();
    const UserSettingsFolder::Entered entered = UserSettingsFolder::Enter(nullptr, nullptr);
    EXPECT_FALSE(entered.Ok);
    EXPECT_EQ(entered.Path, "");
    EXPECT_EQ(entered.Problem, "no settings folder: neither XDG_CONFIG_HOME nor HOME is an absolute path");
    EXPECT_EQ(fs::current_path(), before);
}

}  // namespace
}  // namespace relvane
