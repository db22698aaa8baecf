/*
 * Tests MessageThreadTasks, a queue that runs posted callables on the JUCE message thread, and
 * GuardedPost, a poster for an object that may go before its tasks run. Each test posts work,
 * drives the message loop with runMessageLoopUntil until a condition holds, and then checks order,
 * thread, error handling or lifetime. Tasks from many threads keep each thread's post order, and a
 * task posted from a task waits behind those already queued. A throwing task is reported on stderr
 * while the rest still run. Tasks for a service that has gone, or sent through a poster that
 * outlived its queue, never run.
 */
#include "host/GuardedPost.h"
#include "host/MessageThreadTasks.h"

#include "support/MessageLoop.h"

#include <gtest/gtest.h>

#include <juce_events/juce_events.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace
{

using support::runMessageLoopUntil;

class MessageThreadTasksTest : public ::testing::Test
{
protected:
    // Declared before tasks, so JUCE is initialized before the queue is made and shut down after
    // the queue goes.
    juce::ScopedJuceInitialiser_GUI juce;
    MessageThreadTasks tasks;
};

TEST_F (MessageThreadTasksTest, TasksFromManyThreadsRunOnceEachInPostOrderOnTheMessageThread)
{
    constexpr int threadCount = 4;
    constexpr int tasksPerThread = 500;
    // Written only from tasks on the message thread, so the map needs no lock; for each thread the
    // indices must come out as 0 to 499 in order.
    std::map<int, std::vector<int>> ranByThread;
    int ranOffMessageThread = 0;

    std::vector<std::thread> posters;

    for (int t = 0; t < threadCount; ++t)
        posters.emplace_back ([&, t] {
            for (int i = 0; i < tasksPerThread; ++i)
                tasks.post ([&, t, i] {
                    if (! juce::MessageManager::getInstance()->isThisTheMessageThread())
                        ++ranOffMessageThread;
                    ranByThread[t].push_back (i);
                });
        });

    // All posting ends before the loop runs, so every task is already queued when draining starts.
    for (auto& poster : posters)
        poster.join();

    runMessageLoopUntil ([&] {
        size_t total = 0;
        for (auto& [thread, ran] : ranByThread)
            total += ran.size();
        // With 4 threads of 500 tasks each, the loop stops once 2000 tasks have run.
        return total == threadCount * tasksPerThread;
    });

    EXPECT_EQ (ranOffMessageThread, 0);
    ASSERT_EQ (ranByThread.size(), (size_t) threadCount);

    for (auto& [thread, ran] : ranByThread)
    {
        ASSERT_EQ (ran.size(), (size_t) tasksPerThread);
        for (int i = 0; i < tasksPerThread; ++i)
            EXPECT_EQ (ran[(size_t) i], i);
    }
}

TEST_F (MessageThreadTasksTest, ATaskPostedByATaskRunsAfterThoseAlreadyWaiting)
{
    std::vector<std::string> order;

    tasks.post ([&] {
        order.push_back ("first");
        tasks.post ([&] { order.push_back ("posted by first"); });
    });
    tasks.post ([&] { order.push_back ("second"); });

    runMessageLoopUntil ([&] { return order.size() == 3; });

    // The nested post joins the back of the queue behind second, instead of running at once.
    EXPECT_EQ (order, (std::vector<std::string> { "first", "second", "posted by first" }));
}

TEST_F (MessageThreadTasksTest, AThrowingTaskIsReportedAndTheDrainGoesOn)
{
    bool laterTaskRan = false;
    // The second task captures this by move, so it cannot be copied, and the queue must still
    // accept it and run it.
    auto ownedByTask = std::make_unique<int> (7);

    testing::internal::CaptureStderr();
    tasks.post ([] { throw std::runtime_error ("plug-in list is gone"); });
    tasks.post ([&, owned = std::move (ownedByTask)] { laterTaskRan = (*owned == 7); });
    runMessageLoopUntil ([&] { return laterTaskRan; });
    // Stderr is captured across the loop run, which is where the thrown task's error is reported.
    auto errors = testing::internal::GetCapturedStderr();

    EXPECT_TRUE (laterTaskRan);
    EXPECT_NE (errors.find ("plug-in list is gone"), std::string::npos) << errors;
}

/** A service that posts tasks reaching it through `this`, as the host's services do. */
struct PostingService
{
    explicit PostingService (MessageThreadTasks::Post post) : postToMessageThread (std::move (post)) {}

    int calls = 0;
    GuardedPost postToMessageThread;
};

TEST_F (MessageThreadTasksTest, ATaskForAnObjectThatWentBeforeItRanDoesNothing)
{
    struct Case
    {
        const char* name;
        bool postedAfterTheServiceWent;   // through a poster a thread kept
    };

    const Case cases[] = { { "posted while the service lived", false }, { "posted after the service went", true } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto service = std::make_unique<PostingService> (tasks.poster());
        // A copy of the guarded poster taken before the service goes, as a worker thread might
        // keep one.
        auto kept = service->postToMessageThread.poster();
        bool touched = false, laterTaskRan = false;

        // The task reaches the service through a raw pointer; after the reset that pointer no
        // longer refers to a live service, so the task must never run.
        auto task = [&touched, target = service.get()]
        {
            touched = true;
            ++target->calls;
        };

        if (! c.postedAfterTheServiceWent)
            service->postToMessageThread (task);

        // Destroying the service must cancel what it posted and make the kept poster drop later
        // tasks.
        service.reset();

        if (c.postedAfterTheServiceWent)
            std::thread ([&] { kept (task); }).join();

        // A later task on the same queue marks the point by which any surviving earlier task would
        // have run.
        tasks.post ([&] { laterTaskRan = true; });
        ASSERT_TRUE (runMessageLoopUntil ([&] { return laterTaskRan; }));
        EXPECT_FALSE (touched);
    }
}

TEST_F (MessageThreadTasksTest, APosterKeptPastItsQueueDropsWhatItIsGiven)
{
    // Outlives the queue it is taken from.
    MessageThreadTasks::Post kept;
    bool ran = false, laterTaskRan = false;

    {
        MessageThreadTasks gone;
        kept = gone.poster();
        kept ([&] { ran = true; });   // still waiting when the queue goes
    }

    // Posting through the gone queue's poster from another thread must do nothing.
    std::thread ([&] { kept ([&] { ran = true; }); }).join();

    tasks.post ([&] { laterTaskRan = true; });
    ASSERT_TRUE (runMessageLoopUntil ([&] { return laterTaskRan; }));
    EXPECT_FALSE (ran);
}

} // namespace
