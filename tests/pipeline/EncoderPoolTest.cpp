#include "EncoderPool.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <string>

namespace {

// Encoders shared by the station's drives: at most N at once; one given back goes to the job that
// waited longest (the one that gave it waits behind), never to a job that left, and a waiting job
// that wants nothing when called is passed over so the next one gets it.
TEST(EncoderPoolTest, FirstComeFirstServedOverTheJobs)
{
    auto pool = std::make_shared<TEncoderPool>(1);
    std::string calls;
    int a = -1, b = -1, c = -1;
    bool bWants = true;
    a = pool->Join([&] { calls += "a"; pool->Take(a); });
    b = pool->Join([&] { calls += "b"; if (bWants) pool->Take(b); });
    c = pool->Join([&] { calls += "c"; pool->Take(c); });

    ASSERT_TRUE(pool->Take(a));
    EXPECT_FALSE(pool->Take(b));
    EXPECT_FALSE(pool->Take(c));
    EXPECT_FALSE(pool->Take(a)) << "one at a time";
    pool->Give();
    EXPECT_FALSE(pool->Take(a)) << "b and c waited before a";
    EXPECT_EQ(calls, "") << "not from inside the giver's own call";
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, "b");
    EXPECT_EQ(pool->Free(), 0);

    pool->Give();
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, "bc");
    pool->Give();
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, "bca");

    // b waits, then wants nothing when called: c, behind it, gets the encoder.
    EXPECT_FALSE(pool->Take(b));
    EXPECT_FALSE(pool->Take(c));
    bWants = false;
    pool->Give();
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, "bcabc");
    EXPECT_EQ(pool->Free(), 0);

    // A job that left is never called.
    EXPECT_FALSE(pool->Take(a));
    pool->Leave(a);
    pool->Give();
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, "bcabc");
    EXPECT_EQ(pool->Free(), 1);
}

}  // namespace
