// The private runtime directory: made only where the session gives none,
// private to the user, pointed at by XDG_RUNTIME_DIR, and gone afterwards.

#ifdef _WIN32
#include <gtest/gtest.h>

TEST(PrivateRuntimeDirectoryTest, MakesAndRemovesTheDirectory) {
    GTEST_SKIP() << "Windows has no runtime directory (XDG_RUNTIME_DIR) for a program to make";
}
#else
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "PrivateRuntimeDirectory.h"

namespace relvane {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> Variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

void Restore(const char* name, const std::optional<std::string>& value) {
    if (value)
        ::setenv(name, value->c_str(), 1);
    else
        ::unsetenv(name);
}

// TMPDIR points at a fresh folder of the test's own, so that what the object
// makes there can be seen; both variables are restored afterwards.
class PrivateRuntimeDirectoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "runtime-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        Scratch = pattern;
        ::setenv("TMPDIR", Scratch.c_str(), 1);
        ::unsetenv("XDG_RUNTIME_DIR");
    }
    void TearDown() override {
        Restore("TMPDIR", SavedTemporary);
        Restore("XDG_RUNTIME_DIR", SavedRuntime);
        std::error_code ignored;
        fs::permissions(Scratch, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(Scratch, ignored);
    }
    bool ScratchIsEmpty() const { return fs::is_empty(Scratch); }

    const std::optional<std::string> SavedTemporary = Variable("TMPDIR");
    const std::optional<std::string> SavedRuntime = Variable("XDG_RUNTIME_DIR");
    fs::path Scratch;
};

TEST_F(PrivateRuntimeDirectoryTest, UnsetVariableGetsAPrivateDirectoryRemovedAtTheEnd) {
    std::string made;
    {
        const PrivateRuntimeDirectory runtime;
        made = runtime.Path();
        ASSERT_FALSE(made.empty());
        EXPECT_EQ(fs::path(made).parent_path(), Scratch);
        EXPECT_EQ(Variable("XDG_RUNTIME_DIR"), made);

        // What a runtime directory must be: a directory of the user's, mode 0700.
        struct stat status {};
        ASSERT_EQ(::stat(made.c_str(), &status), 0);
        EXPECT_TRUE(S_ISDIR(status.st_mode));
        EXPECT_EQ(status.st_mode & 07777, 0700u);
        EXPECT_EQ(status.st_uid, ::geteuid());

        // Whatever a library leaves inside goes with it.
        std::ofstream(fs::path(made) / "left-behind") << "x";
        fs::create_directory(fs::path(made) / "folder");
    }
    EXPECT_FALSE(fs::exists(made));
    EXPECT_TRUE(ScratchIsEmpty());
    EXPECT_EQ(Variable("XDG_RUNTIME_DIR"), std::nullopt);
}

TEST_F(PrivateRuntimeDirectoryTest, EmptyVariableCountsAsUnset) {
    ::setenv("XDG_RUNTIME_DIR", "", 1);
    const PrivateRuntimeDirectory runtime;
    ASSERT_FALSE(runtime.Path().empty());
    EXPECT_EQ(Variable("XDG_RUNTIME_DIR"), runtime.Path());
}

TEST_F(PrivateRuntimeDirectoryTest, SessionsOwnDirectoryIsKept) {
    ::setenv("XDG_RUNTIME_DIR", "/run/user/1000", 1);
    {
        const PrivateRuntimeDirectory runtime;
        EXPECT_EQ(runtime.Path(), "");
        EXPECT_EQ(Variable("XDG_RUNTIME_DIR"), "/run/user/1000");
    }
    EXPECT_EQ(Variable("XDG_RUNTIME_DIR"), "/run/user/1000");
    EXPECT_TRUE(ScratchIsEmpty());
}

TEST_F(PrivateRuntimeDirectoryTest, NoPlaceForTheDirectoryLeavesTheVariableUnset) {
    ::setenv("TMPDIR", (Scratch / "missing").c_str(), 1);
    {
        const PrivateRuntimeDirectory runtime;
        EXPECT_EQ(runtime.Path(), "");
        EXPECT_EQ(Variable("XDG_RUNTIME_DIR"), std::nullopt);
    }
    EXPECT_EQ(Variable("XDG_RUNTIME_DIR"), std::nullopt);
}

}  // namespace
}  // namespace relvane
#endif
