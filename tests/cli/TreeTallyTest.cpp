#include "TreeTally.h"

#include <gtest/gtest.h>

// One file at a time: the files over count whole, the one at work by its percent (and the next
// starts from nothing); several at once: the job's part, never below the files over.
TEST(TreeTallyTest, BytesDoneOneAtATimeAndSideBySide)
{
    TTreeTally one({100, 300});
    one.FilePercent(50);
    EXPECT_EQ(one.BytesDone(), 50);
    one.Over(0);
    one.Over(0);  // said twice, counted once
    EXPECT_EQ(one.BytesDone(), 100);
    EXPECT_EQ(one.FilesOver(), 1);
    one.FilePercent(50);
    EXPECT_EQ(one.BytesDone(), 250);
    one.Over(1);
    EXPECT_EQ(one.BytesDone(), 400);

    TTreeTally many({100, 300});
    many.Over(1);
    many.JobPart(0.5);
    EXPECT_EQ(many.BytesDone(), 300);
    many.JobPart(0.9);
    EXPECT_EQ(many.BytesDone(), 360);
    many.JobPart(2);
    EXPECT_EQ(many.BytesDone(), 400);
}

// The line: the bar and percent by bytes, the counts, and the time left from the pace so far
// (none before anything is done, nor at the end); an hour and more with its hours.
TEST(TreeTallyTest, TheLine)
{
    TTreeTally tally({1'000'000, 3'000'000});
    EXPECT_EQ(tally.Line(5), "[------------------------------]   0%  files 0/2  0.0/4.0 MB");
    tally.Over(0);
    EXPECT_EQ(tally.Line(10), "[#######-----------------------]  25%  files 1/2  1.0/4.0 MB  00:30 left");
    EXPECT_EQ(tally.Line(1200), "[#######-----------------------]  25%  files 1/2  1.0/4.0 MB  1:00:00 left");
    EXPECT_EQ(tally.Line(1199.8), "[#######-----------------------]  25%  files 1/2  1.0/4.0 MB  59:59 left");
    tally.Over(1);
    EXPECT_EQ(tally.Line(40), "[##############################] 100%  files 2/2  4.0/4.0 MB");
    // Empty files only: counted by files.
    TTreeTally empty({0, 0});
    empty.Over(0);
    EXPECT_EQ(empty.Line(1), "[###############---------------]  50%  files 1/2  0.0/0.0 MB");
}
