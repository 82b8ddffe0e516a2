// The console writer: lines are queued and written in order by one thread;
// when the console takes nothing, lines are dropped, counted, and the count
// stands where they were; stopping never hangs on a full pipe.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ConsoleLineWriter.h"
#include "ConsoleStream.h"

namespace relvane::testing {
namespace {

// A pipe of one page as the writer's log stream; the test reads it only
// when it chooses.
class ConsoleLineWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        int ends[2];
        ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
        fcntl(ends[1], F_SETPIPE_SZ, 4096);
        ReadEnd = ends[0];
        Log = fdopen(ends[1], "w");
        ASSERT_NE(Log, nullptr);
        Errors = std::tmpfile();
        ASSERT_NE(Errors, nullptr);
    }
    void TearDown() override {
        if (Log) std::fclose(Log);
        if (Errors) std::fclose(Errors);
        close(ReadEnd);
    }

    // Everything the pipe holds until its write end is closed.
    std::string ReadAll() {
        std::string text;
        char buffer[65536];
        for (ssize_t count; (count = read(ReadEnd, buffer, sizeof buffer)) > 0;)
            text.append(buffer, static_cast<size_t>(count));
        return text;
    }

    static std::string Numbered(int number) { return "line " + std::to_string(number) + std::string(80, '.'); }

    int ReadEnd = -1;
    std::FILE* Log = nullptr;
    std::FILE* Errors = nullptr;
};

TEST_F(ConsoleLineWriterTest, LinesThePipeCannotTakeAreCountedWhereTheyWere) {
    constexpr int Total = 3000;
    std::string text;
    {
        ConsoleLineWriter writer(Log, Errors, 8);
        // Nobody reads yet: the pipe holds about forty of these, the writer
        // a batch and its queue eight; Write never waits for any of it.
        for (int number = 0; number < Total; ++number) writer.Write(ConsoleLineWriter::Stream::Log, Numbered(number));
        std::thread reader([&] { text = ReadAll(); });
        writer.Write(ConsoleLineWriter::Stream::Log, "last");  // number Total, in effect
        writer.Stop();  // writes what is queued while the reader drains the pipe
        std::fclose(Log);
        Log = nullptr;
        reader.join();
    }
    std::istringstream lines(text);
    const std::regex numbered(R"(line (\d+)\.+)");
    const std::regex dropped(R"((\d+) log lines dropped)");
    int next = 0;                // the number the next written line would have without drops
    uint64_t countedSince = 0;   // dropped lines counted since the last written one
    uint64_t countedTotal = 0;
    bool sawLast = false;
    for (std::string line; std::getline(lines, line);) {
        std::smatch match;
        ASSERT_FALSE(sawLast) << "a line after the last: " << line;
        if (std::regex_match(line, match, dropped)) {
            countedSince += std::stoull(match[1].str());
            countedTotal += std::stoull(match[1].str());
        } else if (std::regex_match(line, match, numbered)) {
            const int number = std::stoi(match[1].str());
            // Each gap is counted by the lines between its two ends.
            ASSERT_EQ(static_cast<uint64_t>(number - next), countedSince) << "before line " << number;
            next = number + 1;
            countedSince = 0;
        } else {
            ASSERT_EQ(line, "last");
            ASSERT_EQ(static_cast<uint64_t>(Total - next), countedSince) << "before the last line";
            next = Total + 1;
            countedSince = 0;
            sawLast = true;
        }
    }
    // The last line too may have found the queue full; then the count at the
    // end holds it.
    EXPECT_EQ(static_cast<uint64_t>(Total + 1 - next), countedSince) << "at the end";
    EXPECT_GT(countedTotal, 0u);
}

TEST_F(ConsoleLineWriterTest, StoppingGivesUpOnAPipeNobodyReads) {
    ConsoleLineWriter writer(Log, Errors, 8);
    for (int number = 0; number < 1000; ++number) writer.Write(ConsoleLineWriter::Stream::Log, Numbered(number));
    writer.Stop();  // returns: the writer drops what the pipe does not take
    writer.Write(ConsoleLineWriter::Stream::Log, "after the stop");  // taken and dropped, never waited for
    std::fclose(Log);
    Log = nullptr;
    EXPECT_EQ(ReadAll().find("after the stop"), std::string::npos);
}

TEST_F(ConsoleLineWriterTest, ErrorBoxesGoToTheErrorStreamInTheirOrder) {
    {
        ConsoleLineWriter writer(Log, Errors, 8);
        writer.Write(ConsoleLineWriter::Stream::Error, "first box");
        writer.Write(ConsoleLineWriter::Stream::Error, "second box");
    }  // the destructor writes what is queued
    std::rewind(Errors);
    char buffer[64] = {};
    const size_t count = std::fread(buffer, 1, sizeof buffer - 1, Errors);
    EXPECT_EQ(std::string(buffer, count), "first box\nsecond box\n");
}

// The reader has gone (`| head -1` took its line): every line is dropped and
// counted, the error stream says so once, and the count comes at the end.
TEST_F(ConsoleLineWriterTest, LinesForAGoneReaderAreCountedAndSaidOnTheOtherStream) {
    IgnoreBrokenPipeSignal();  // as the program does first
    close(ReadEnd);
    ReadEnd = -1;
    constexpr int Total = 3000;
    {
        ConsoleLineWriter writer(Log, Errors, 8);
        for (int number = 0; number < Total; ++number) writer.Write(ConsoleLineWriter::Stream::Log, Numbered(number));
    }  // the destructor stops the writer: the count comes last
    std::rewind(Errors);
    std::string text(8192, '\0');
    text.resize(std::fread(text.data(), 1, text.size(), Errors));
    // Every line was lost, whether dropped from the full queue or on the gone
    // stream, and the count says so exactly.
    EXPECT_EQ(text, ConsoleLineWriter::GoneLine(ConsoleLineWriter::Stream::Log) + "\n" +
                        ConsoleLineWriter::DroppedLine(Total) + "\n");
}

}  // namespace
}  // namespace relvane::testing
