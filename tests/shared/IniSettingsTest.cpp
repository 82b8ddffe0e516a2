#include "IniSettings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "ScratchFolder.h"

namespace relvane {
using testing::ScratchFolder;
namespace {

struct IntegerCase {
    std::string Text;
    std::optional<int32_t> Expected;
};

class ParseIniIntegerTest : public ::testing::TestWithParam<IntegerCase> {};

TEST_P(ParseIniIntegerTest, ReadsTextByTheIntegerRules) {
    EXPECT_EQ(ParseIniInteger(GetParam().Text), GetParam().Expected) << "text: '" << GetParam().Text << "'";
}

INSTANTIATE_TEST_SUITE_P(Cases, ParseIniIntegerTest,
                         ::testing::Values(IntegerCase{"26000", 26000}, IntegerCase{"0x6590", 26000},
                                           IntegerCase{"0X6590", 26000}, IntegerCase{"$6590", 26000},
                                           IntegerCase{"$ffffffff", -1}, IntegerCase{"0x", std::nullopt},
                                           IntegerCase{"$", std::nullopt}, IntegerCase{"-$10", std::nullopt},
                                           IntegerCase{"$100000000", std::nullopt}, IntegerCase{"70000", 70000},
                                           IntegerCase{"-1", -1}, IntegerCase{"+7", 7},
                                           IntegerCase{"  42", 42}, IntegerCase{"42 ", std::nullopt},
                                           IntegerCase{"2147483647", 2147483647},
                                           IntegerCase{"-2147483648", INT32_MIN},
                                           IntegerCase{"2147483648", std::nullopt}, IntegerCase{"yes", std::nullopt},
                                           IntegerCase{"", std::nullopt}, IntegerCase{"1 2", std::nullopt}));

TEST(IniSettingsTest, MatchesSectionAndKeyWithoutCaseAndFirstKeyWins) {
    const IniSettings settings = IniSettings::Parse("[other]\nLocalPort=1\n[PROXY]\r\n localport = 2 \r\nLocalPort=3\n");
    EXPECT_EQ(settings.ReadInteger("Proxy", "LocalPort", 26000), 2);
    EXPECT_EQ(settings.ReadInteger("Proxy", "Missing", 26000), 26000);
    EXPECT_EQ(settings.ReadInteger("Absent", "LocalPort", 26000), 26000);
}

TEST(IniSettingsTest, PortsKeepTheLowSixteenBits) {
    const IniSettings settings = IniSettings::Parse("[Proxy]\nRemotePort=70000\nLocalPort=-1\nBad=0x\n");
    EXPECT_EQ(settings.ReadPort("Proxy", "RemotePort", 26000), 4464);
    EXPECT_EQ(settings.ReadPort("Proxy", "LocalPort", 26000), 65535);
    EXPECT_EQ(settings.ReadPort("Proxy", "Bad", 26000), 26000);
}

struct BooleanCase {
    std::string Text;
    std::optional<bool> Expected;
};

class ParseIniBooleanTest : public ::testing::TestWithParam<BooleanCase> {};

TEST_P(ParseIniBooleanTest, ReadsTheFourPairsInAnyCase) {
    EXPECT_EQ(ParseIniBoolean(GetParam().Text), GetParam().Expected) << "text: '" << GetParam().Text << "'";
}

INSTANTIATE_TEST_SUITE_P(Cases, ParseIniBooleanTest,
                         ::testing::Values(BooleanCase{"1", true}, BooleanCase{"0", false}, BooleanCase{"true", true},
                                           BooleanCase{"FALSE", false}, BooleanCase{"Yes", true},
                                           BooleanCase{"no", false}, BooleanCase{"ON", true}, BooleanCase{"off", false},
                                           BooleanCase{"2", std::nullopt}, BooleanCase{"-1", std::nullopt},
                                           BooleanCase{"y", std::nullopt}, BooleanCase{"yess", std::nullopt},
                                           BooleanCase{"0x1", std::nullopt}, BooleanCase{"", std::nullopt}));

TEST(IniSettingsTest, BooleansThatCannotBeReadGiveTheDefaultAndASlip) {
    const IniSettings settings = IniSettings::Parse("[Proxy]\nIPX=no\nDebug=yes\nTCPIP=2\nOff=maybe\n", "relvane.ini");
    EXPECT_FALSE(settings.ReadBool("Proxy", "IPX", true));
    EXPECT_TRUE(settings.ReadBool("Proxy", "Debug", false));
    EXPECT_TRUE(settings.ReadBool("Proxy", "TCPIP", true));
    EXPECT_FALSE(settings.ReadBool("Proxy", "Off", false));
    EXPECT_EQ(settings.Slips(),
              (std::vector<std::string>{
                  "relvane.ini: TCPIP=2 is not 0/1, true/false, yes/no or on/off; 1 (on) is used instead",
                  "relvane.ini: Off=maybe is not 0/1, true/false, yes/no or on/off; 0 (off) is used instead"}));
}

// One row per edge of the value rules: what a key's value reads as.
struct ValueCase {
    const char* Name;
    std::string Line;  // inside [Proxy]
    std::string Expected;
};

class IniValueTest : public ::testing::TestWithParam<ValueCase> {};

TEST_P(IniValueTest, ReadsTheValueByTheCommentAndQuoteRules) {
    const IniSettings settings = IniSettings::Parse("[Proxy]\n" + GetParam().Line + "\n");
    EXPECT_EQ(settings.ReadString("Proxy", "Key", "<missing>"), GetParam().Expected) << GetParam().Line;
}

INSTANTIATE_TEST_SUITE_P(
    IniSettingsTest, IniValueTest,
    ::testing::Values(ValueCase{"SemicolonComment", "Key=27500 ; the server's port", "27500"},
                      ValueCase{"HashComment", "Key=26001 # comment", "26001"},
                      ValueCase{"TabBeforeComment", "Key=26001\t;comment", "26001"},
                      ValueCase{"CommentOnly", "Key= ; nothing", ""},
                      ValueCase{"CommentAtTheStart", "Key=;nothing", ""},
                      ValueCase{"SemicolonInAWord", "Key=a;b", "a;b"},
                      ValueCase{"HashInAWord", "Key=pass#word", "pass#word"},
                      ValueCase{"QuotedSemicolon", "Key=\"a ; b\"", "a ; b"},
                      ValueCase{"QuotedThenComment", "Key=\"a ; b\" ; comment", "a ; b"},
                      ValueCase{"SingleQuotedHash", "Key='x # y' # comment", "x # y"},
                      ValueCase{"QuotedBlanksKept", "Key=\" a \"", " a "},
                      ValueCase{"UnclosedQuote", "Key=\"abc ; comment", "\"abc"},
                      ValueCase{"TextAfterTheQuote", "Key=\"a\"b", "\"a\"b"},
                      ValueCase{"HashCommentLine", "# Key=1\nKey=2", "2"},
                      ValueCase{"SemicolonCommentLine", "; Key=1\nKey=2", "2"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(IniSettingsTest, AByteOrderMarkIsSkipped) {
    // Notepad's "UTF-8 with BOM": the mark stands before the first section.
    const IniSettings settings = IniSettings::Parse("\xEF\xBB\xBF[Proxy]\r\nLocalPort=26001\r\n");
    EXPECT_EQ(settings.ReadPort("Proxy", "LocalPort", 26000), 26001);
    // Only at the very start.
    const IniSettings inside = IniSettings::Parse("[Proxy]\n\xEF\xBB\xBFLocalPort=26001\n");
    EXPECT_EQ(inside.ReadPort("Proxy", "LocalPort", 26000), 26000);
}

TEST(IniSettingsTest, IntegersThatCannotBeReadAreNamedWithWhatIsUsedInstead) {
    const IniSettings settings =
        IniSettings::Parse("[Proxy]\nMaxConnections=8 players\nRemotePort=\nLocalPort=0x\nGood=7 ; fine\n", "relvane.ini");
    EXPECT_EQ(settings.ReadInteger("Proxy", "MaxConnections", 512), 512);
    EXPECT_EQ(settings.ReadPort("Proxy", "RemotePort", 26000), 26000);
    EXPECT_EQ(settings.ReadPort("Proxy", "localport", 26000), 26000);
    EXPECT_EQ(settings.ReadInteger("Proxy", "Good", 1), 7);
    EXPECT_EQ(settings.ReadInteger("Proxy", "Missing", 3), 3);
    EXPECT_EQ(settings.Slips(), (std::vector<std::string>{
                                    "relvane.ini: MaxConnections=8 players is not an integer; 512 is used instead",
                                    "relvane.ini: RemotePort= is not an integer; 26000 is used instead",
                                    "relvane.ini: LocalPort=0x is not an integer; 26000 is used instead"}));
}

TEST(IniSettingsTest, TextsAreCutTo1023CharactersAndQuotesRemoved) {
    const std::string longText(5000, 'x');
    const IniSettings settings =
        IniSettings::Parse("[Proxy]\nRemoteHost=" + longText + "\nQuoted=\"a b\"\nUmlaut=" + std::string(1100, 'a') +
                           "\xC3\xA4\n");
    EXPECT_EQ(settings.ReadString("Proxy", "RemoteHost", ""), std::string(1023, 'x'));
    EXPECT_EQ(settings.ReadString("Proxy", "Quoted", ""), "a b");
    EXPECT_EQ(settings.ReadString("Proxy", "Missing", "127.0.0.1"), "127.0.0.1");
    EXPECT_EQ(settings.ReadString("Proxy", "Umlaut", "").size(), 1023u);
}

TEST(IniSettingsTest, MissingFileGivesDefaults) {
    const IniSettings settings = IniSettings::Load("/nonexistent/relvane.ini");
    EXPECT_EQ(settings.ReadInteger("Proxy", "LocalPort", 26000), 26000);
    EXPECT_TRUE(settings.ReadBool("Proxy", "TCPIP", true));
    EXPECT_EQ(settings.Problem(), "");
}

TEST(IniSettingsTest, AFileReadFromDiskNamesItselfInItsSlips) {
    const ScratchFolder folder;
    folder.Write("relvane.ini", "[Proxy]\nIPX=maybe\n");
    const IniSettings settings = IniSettings::Load("./relvane.ini");
    EXPECT_TRUE(settings.ReadBool("Proxy", "IPX", true));
    EXPECT_EQ(settings.Problem(), "");
    EXPECT_EQ(settings.Slips(), std::vector<std::string>{
                                    "relvane.ini: IPX=maybe is not 0/1, true/false, yes/no or on/off; 1 (on) is used instead"});
}

TEST(IniSettingsTest, AFolderInThePlaceOfTheFileIsAProblem) {
    const ScratchFolder folder;
    std::filesystem::create_directory("relvane.ini");
    const IniSettings settings = IniSettings::Load("./relvane.ini");
    EXPECT_EQ(settings.Problem(), "it is a folder, not a file");
    EXPECT_EQ(settings.ReadPort("Proxy", "LocalPort", 26000), 26000);
}

#ifndef _WIN32
// Root reads every file whatever its mode: then the read is made by a child
// that has dropped to the unprivileged user "nobody" (65534).
TEST(IniSettingsTest, AFileThatMayNotBeReadIsAProblem) {
    const ScratchFolder folder;
    folder.Write("relvane.ini", "[Proxy]\nLocalPort=26001\n");
    ASSERT_EQ(chmod("relvane.ini", 0600), 0);
    if (geteuid() != 0) {
        ASSERT_EQ(chmod("relvane.ini", 0000), 0);
        const IniSettings settings = IniSettings::Load("./relvane.ini");
        EXPECT_EQ(settings.Problem(), "Permission denied");
        EXPECT_EQ(settings.ReadPort("Proxy", "LocalPort", 26000), 26000);
        return;
    }
    // The folder may be passed by anyone; the file stays root's, mode 0600.
    ASSERT_EQ(chmod(".", 0755), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
        const IniSettings settings = IniSettings::Load("./relvane.ini");
        _exit(settings.Problem() == "Permission denied" && settings.ReadPort("Proxy", "LocalPort", 26000) == 26000 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "running as root, and cannot drop to user 65534 to read as another user";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "a user without read permission got no \"Permission denied\" problem";
}
#endif

}  // namespace
}  // namespace relvane
