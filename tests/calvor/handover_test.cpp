#include "calvor/handover.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>

namespace
{

struct Room
{
    int id = 0;
    std::array<int, 64> words {};
    int blocksRendered = 0;
};

TEST (Handover, TakesOnlyWhatIsPublishedAndAPostWithdrawsOneNotYetTaken)
{
    calvor::Handover<Room> handover;
    Room* const first = &handover.active();

    Room* spare = &handover.reclaim();
    EXPECT_NE (spare, first);
    EXPECT_FALSE (handover.take());
    EXPECT_EQ (&handover.active(), first);

    // Published, then withdrawn by the next post before the audio thread came: nothing to take
    // until that post publishes the same spare again.
    handover.publish();
    EXPECT_TRUE (handover.isPublished());
    EXPECT_EQ (&handover.reclaim(), spare);
    EXPECT_FALSE (handover.isPublished());
    EXPECT_FALSE (handover.take());
    EXPECT_EQ (&handover.active(), first);

    handover.publish();
    EXPECT_TRUE (handover.take());
    EXPECT_EQ (&handover.active(), spare);
    EXPECT_FALSE (handover.isPublished());
    EXPECT_FALSE (handover.take());

    // The retired object is the next spare.
    EXPECT_EQ (&handover.reclaim(), first);
}

// A posting thread configures and publishes rooms 1 to 2000 as fast as it can while the audio
// thread takes them at the start of its blocks and renders into the one in use. The audio thread
// never sees a room half configured or an older room after a newer one, and the last room posted
// is taken in the end. Under ThreadSanitizer any overlap of the two threads on one room is a race.
TEST (Handover, PostsNeverTouchTheRoomInUseAndTheLastOneIsTaken)
{
    constexpr int posts = 2000;
    calvor::Handover<Room> handover;
    std::atomic<bool> posting { true };

    std::thread poster ([&] {
        for (int id = 1; id <= posts; ++id)
        {
            Room& room = handover.reclaim();
            room.id = id;
            room.words.fill (id);
            room.blocksRendered = 0;
            handover.publish();
            if (id % 64 == 0)
                std::this_thread::yield();
        }
        posting = false;
    });

    int lastSeen = 0, taken = 0;
    bool consistent = true;
    while (posting.load() || handover.isPublished())
    {
        taken += handover.take() ? 1 : 0;
        Room& room = handover.active();
        for (int word : room.words)
            consistent = consistent && word == room.id;
        consistent = consistent && room.id >= lastSeen;
        lastSeen = room.id;
        ++room.blocksRendered;
    }
    poster.join();

    EXPECT_TRUE (consistent);
    EXPECT_EQ (handover.active().id, posts);
    EXPECT_GE (taken, 1);
    EXPECT_LE (taken, posts);
}

} // namespace
