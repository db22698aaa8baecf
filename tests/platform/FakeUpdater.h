#pragma once

#include "platform/Updater.h"

/** Counts what the host asks of its updater. */
class FakeUpdater : public platform::Updater
{
public:
    struct Calls
    {
        int starts = 0;
        int checks = 0;
    };

    explicit FakeUpdater (Calls& calls) : calls (calls) {}

    void start() override { ++calls.starts; }
    void checkForUpdates() override { ++calls.checks; }

private:
    Calls& calls;
};
