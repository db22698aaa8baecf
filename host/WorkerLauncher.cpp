#include "host/WorkerLauncher.h"

class WorkerLauncher::LaunchJob final : public juce::ThreadPoolJob
{
public:
    LaunchJob (std::unique_ptr<WorkerSuperprocess> workerToLaunch,
               juce::File executableToRun,
               juce::String architectureToUse,
               platform::SecretString message,
               LaunchedCallback callback)
        : juce::ThreadPoolJob ("workerlaunch"),
          worker (std::move (workerToLaunch)),
          executable (std::move (executableToRun)),
          architecture (std::move (architectureToUse)),
          startupMessage (std::move (message)),
          onLaunched (std::move (callback))
    {
    }

    JobStatus runJob() override
    {
        worker->launch (executable, architecture, startupMessage);
        startupMessage.wipe();

        if (! shouldExit())
            onLaunched (std::move (worker));

        return jobHasFinished;
    }

private:
    std::unique_ptr<WorkerSuperprocess> worker;
    const juce::File executable;
    const juce::String architecture;
    platform::SecretString startupMessage;
    LaunchedCallback onLaunched;
};

WorkerLauncher::WorkerLauncher (int numThreads)
    : pool (numThreads)
{
}

WorkerLauncher::~WorkerLauncher()
{
    // Without a time limit: the pool's own destructor would give up after five seconds and
    // kill a thread that is still launching.
    pool.removeAllJobs (true, -1);
}

void WorkerLauncher::launch (std::unique_ptr<WorkerSuperprocess> worker,
                             juce::File executable,
                             juce::String architecture,
                             platform::SecretString startupMessage,
                             LaunchedCallback onLaunched)
{
    pool.addJob (new LaunchJob (std::move (worker), std::move (executable), std::move (architecture),
                                std::move (startupMessage), std::move (onLaunched)),
                 true);
}
