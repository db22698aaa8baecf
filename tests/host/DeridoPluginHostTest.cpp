#include "host/DeridoPluginHost.h"

#include "support/MessageLoop.h"

#include <gtest/gtest.h>

#include <juce_events/juce_events.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <stdexcept>
#include <thread>
#include <vector>

namespace
{

using support::runMessageLoopUntil;

struct CommandLineCase
{
    const char* commandLine;
    bool isChild;
};

TEST (DeridoPluginHostRoles, ChildCommandLinesAreRecognisedByTheirIdAlone)
{
    const CommandLineCase cases[] = {
        { "", false },
        { "--quorvelbridgeworker:pipe-1", true },
        { "--quorvelbridgepluginhostscanner:pipe-2", true },
        { "   --quorvelbridgeworker:pipe", true },
        { "--quorvelbridgeworker", true },
        { "--quorvelbridge", false },
        { "quorvelbridgeworker:pipe", false },
        { "--QUORVELBRIDGEWORKER:pipe", false },
        { "--some-other-flag --quorvelbridgeworker:pipe", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.commandLine);
        EXPECT_EQ (DeridoPluginHost::isChildProcessCommandLine (c.commandLine), c.isChild);
    }
}

class DeridoPluginHostTasks : public ::testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI juce;
    DeridoPluginHost host;
};

TEST_F (DeridoPluginHostTasks, TasksFromManyThreadsRunOnceEachInPostOrderOnTheMessageThread)
{
    constexpr int threadCount = 4;
    constexpr int tasksPerThread = 500;
    std::map<int, std::vector<int>> ranByThread;
    int ranOffMessageThread = 0;

    std::vector<std::thread> posters;

    for (int t = 0; t < threadCount; ++t)
        posters.emplace_back ([&, t] {
            for (int i = 0; i < tasksPerThread; ++i)
                host.postToMessageThread ([&, t, i] {
                    if (! juce::MessageManager::getInstance()->isThisTheMessageThread())
                        ++ranOffMessageThread;
                    ranByThread[t].push_back (i);
                });
        });

    for (auto& poster : posters)
        poster.join();

    runMessageLoopUntil ([&] {
        size_t total = 0;
        for (auto& [thread, ran] : ranByThread)
            total += ran.size();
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

TEST_F (DeridoPluginHostTasks, ATaskPostedByATaskRunsAfterThoseAlreadyWaiting)
{
    std::vector<std::string> order;

    host.postToMessageThread ([&] {
        order.push_back ("first");
        host.postToMessageThread ([&] { order.push_back ("posted by first"); });
    });
    host.postToMessageThread ([&] { order.push_back ("second"); });

    runMessageLoopUntil ([&] { return order.size() == 3; });

    EXPECT_EQ (order, (std::vector<std::string> { "first", "second", "posted by first" }));
}

TEST_F (DeridoPluginHostTasks, AThrowingTaskIsReportedAndTheDrainGoesOn)
{
    bool laterTaskRan = false;
    auto ownedByTask = std::make_unique<int> (7);

    testing::internal::CaptureStderr();
    host.postToMessageThread ([] { throw std::runtime_error ("plug-in list is gone"); });
    host.postToMessageThread ([&, owned = std::move (ownedByTask)] { laterTaskRan = (*owned == 7); });
    runMessageLoopUntil ([&] { return laterTaskRan; });
    auto errors = testing::internal::GetCapturedStderr();

    EXPECT_TRUE (laterTaskRan);
    EXPECT_NE (errors.find ("plug-in list is gone"), std::string::npos) << errors;
}

TEST_F (DeridoPluginHostTasks, OnlyNativeChildrenExistOnLinux)
{
    EXPECT_EQ (host.architectures, (std::list<std::string> { "native" }));
}

} // namespace
