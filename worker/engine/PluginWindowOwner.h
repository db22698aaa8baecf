#pragma once

#include <utility>

/** What a PluginWindow tells whoever shows it. Every call comes on the message thread, from
    the window's constructor or its handlers; the owner outlives the window. */
class PluginWindowOwner
{
public:
    using Position = std::pair<int, int>;

    virtual ~PluginWindowOwner() = default;

    /** The window was placed on the desktop at this top-left corner; report it at once. */
    virtual void pluginWindowPlaced (Position topLeft) = 0;

    /** The window's top-left corner changed, by the user or the window manager. */
    virtual void pluginWindowMoved (Position topLeft) = 0;

    /** The window's close button was pressed. */
    virtual void pluginWindowCloseRequested() = 0;

    /** The plug-in has no editor, so the window stays empty: remove it later, not during the
        window's own construction. */
    virtual void pluginWindowHasNoEditor() = 0;
};
