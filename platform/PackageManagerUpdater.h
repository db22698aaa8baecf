#pragma once

#include "platform/Updater.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace platform
{

/** The updater of a Linux install: the program comes from the system's packages, so the system's
    package manager updates it. Checking makes no network call; it tells the user where updates
    come from, in an information alert that stays on top of other windows.

    Message thread only.
*/
class PackageManagerUpdater : public Updater
{
public:
    static constexpr const char* alertTitle = "Check for updates";
    static constexpr const char* alertMessage =
        "Quorvel Derido is updated through your system's package manager.\n"
        "Install updates with your usual software update tool.";

    PackageManagerUpdater();
    ~PackageManagerUpdater() override;

    void start() override;
    void checkForUpdates() override;

    /** True while the alert of the last check is on screen. */
    bool isShowingAlert() const;

private:
    // A second check while the alert is still up brings it forward instead of stacking another.
    juce::Component::SafePointer<juce::AlertWindow> alert;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PackageManagerUpdater)
};

} // namespace platform
