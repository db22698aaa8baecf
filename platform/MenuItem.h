#pragma once

#include <functional>
#include <string>

namespace platform
{

/** One entry of the host's menu, the same whichever presentation shows it (the X11 tray's popup
    menu or a status-notifier host's menu): its text, its shortcut as people read it ("Ctrl+Q",
    or empty), and what choosing it does. The action always runs on the message thread.
*/
struct MenuItem
{
    std::string text;
    std::string shortcut;
    std::function<void()> action;
};

} // namespace platform
