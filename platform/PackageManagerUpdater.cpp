#include "platform/PackageManagerUpdater.h"

namespace platform
{

PackageManagerUpdater::PackageManagerUpdater() = default;

PackageManagerUpdater::~PackageManagerUpdater()
{
    if (alert != nullptr)
        alert->exitModalState (0);
}

void PackageManagerUpdater::start()
{
    // Nothing runs in the background: there is no update feed to watch.
}

void PackageManagerUpdater::checkForUpdates()
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (alert != nullptr)
    {
        alert->toFront (true);
        return;
    }

    auto window = std::make_unique<juce::AlertWindow> (alertTitle, alertMessage, juce::MessageBoxIconType::InfoIcon);
    window->addButton ("OK", 0, juce::KeyPress (juce::KeyPress::returnKey), juce::KeyPress (juce::KeyPress::escapeKey));

    // A tray program has no window of its own, so nothing else would bring the alert forward.
    window->setAlwaysOnTop (true);

    alert = window.get();
    window.release()->enterModalState (true, nullptr, true);
}

bool PackageManagerUpdater::isShowingAlert() const
{
    return alert != nullptr;
}

} // namespace platform
