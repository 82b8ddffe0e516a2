// The status page in a real headless browser (Debian's chromium-headless-
// shell, or chromium): it fetches /status.json on its own, lists the three
// players and shows a counter that grows while they play. Skipped, with the
// reason, only where no such browser is installed.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <regex>

#include "PlayingRelay.h"

namespace relvane::testing {
namespace {

std::optional<std::string> FindBrowser() {
    for (const char* name : {"chromium-headless-shell", "chromium", "chromium-browser"}) {
        for (const char* folder : {"/usr/bin/", "/usr/lib/chromium-headless-shell/", "/usr/lib/chromium/"}) {
            const std::string path = std::string(folder) + name;
            if (std::filesystem::exists(path)) return path;
        }
    }
    return std::nullopt;
}

// The page's document after its script has run for a while in the browser.
std::string DumpDom(const std::string& browser, uint16_t port) {
    const std::string command = browser +
                                " --headless --no-sandbox --disable-gpu --disable-dev-shm-usage"
                                " --virtual-time-budget=5000 --dump-dom http://127.0.0.1:" +
                                std::to_string(port) + "/ 2>/dev/null";
    std::string dom;
    if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t length;
        while ((length = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) dom.append(buffer, length);
        ::pclose(pipe);
    }
    return dom;
}

std::optional<uint64_t> CounterOnPage(const std::string& dom, const std::string& id) {
    std::smatch match;
    if (!std::regex_search(dom, match, std::regex("id=\"" + id + "\">([0-9]+)<"))) return std::nullopt;
    return std::stoull(match[1]);
}

size_t PlayerRows(const std::string& dom) {
    const std::regex row("<tr class=\"player\">");
    return static_cast<size_t>(std::distance(std::sregex_iterator(dom.begin(), dom.end(), row), std::sregex_iterator()));
}

class StatusPageTest : public PlayingRelay {};

TEST_F(StatusPageTest, ABrowserShowsTheThreePlayersAndACounterThatGrowsWhileTheyPlay) {
    const std::optional<std::string> browser = FindBrowser();
    if (!browser)
        GTEST_SKIP() << "No headless browser: install chromium-headless-shell (or chromium); "
                        "scripts/test.sh installs it where it can";
    StartStatus();
    ASSERT_NO_FATAL_FAILURE(ConnectEveryone());
    ASSERT_NO_FATAL_FAILURE(PlayRound());

    const std::string first = DumpDom(*browser, StatusPort);
    ASSERT_EQ(PlayerRows(first), 3u) << first;
    for (const NetQuakePlayer& player : Players)
        EXPECT_NE(first.find("127.0.0.1:" + std::to_string(player.Client.Port())), std::string::npos);
    EXPECT_NE(first.find("127.0.0.1:" + std::to_string(QwClient->Port())), std::string::npos);
    EXPECT_NE(first.find("<polyline id=\"fromClients\""), std::string::npos);
    const std::optional<uint64_t> before = CounterOnPage(first, "datagramsFromClients");
    ASSERT_TRUE(before) << first;

    for (int round = 0; round < 20; ++round) ASSERT_NO_FATAL_FAILURE(PlayRound());
    const std::string second = DumpDom(*browser, StatusPort);
    const std::optional<uint64_t> after = CounterOnPage(second, "datagramsFromClients");
    ASSERT_TRUE(after) << second;
    EXPECT_EQ(*after, *before + 20 * 3);
    EXPECT_EQ(PlayerRows(second), 3u);
}

}  // namespace
}  // namespace relvane::testing
