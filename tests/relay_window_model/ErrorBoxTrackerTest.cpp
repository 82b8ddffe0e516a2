// One error box per text, its repeats counted.

#include <gtest/gtest.h>

#include "ErrorBoxTracker.h"

using relvane::ErrorBoxTracker;

TEST(ErrorBoxTrackerTest, RepeatsOfAnOpenTextAreCountedNotOpened) {
    ErrorBoxTracker boxes;
    EXPECT_TRUE(boxes.Claim("Error : Server Send Error WSAError : 111"));
    EXPECT_FALSE(boxes.Claim("Error : Server Send Error WSAError : 111"));
    EXPECT_FALSE(boxes.Claim("Error : Server Send Error WSAError : 111"));
    // Another text gets a box of its own.
    EXPECT_TRUE(boxes.Claim("Error : Proxy Send Error WSAError : 10013"));
    EXPECT_EQ(boxes.Open(), 2u);
    EXPECT_EQ(boxes.Release("Error : Server Send Error WSAError : 111"), 2u);
    EXPECT_EQ(boxes.Release("Error : Proxy Send Error WSAError : 10013"), 0u);
    EXPECT_EQ(boxes.Open(), 0u);
    // Once closed, the text opens a box again.
    EXPECT_TRUE(boxes.Claim("Error : Server Send Error WSAError : 111"));
}

TEST(ErrorBoxTrackerTest, RepeatedTextNamesTheBoxAndTheCount) {
    EXPECT_EQ(ErrorBoxTracker::RepeatedText("Error : x", 1), "The error box \"Error : x\" came 1 more time while it was open");
    EXPECT_EQ(ErrorBoxTracker::RepeatedText("Error : x", 7), "The error box \"Error : x\" came 7 more times while it was open");
}
