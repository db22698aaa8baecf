#pragma once

#include <X11/Xlib.h>

#include <memory>

namespace platform
{

/** Closes a display connection of our own when its handle goes. */
struct DisplayCloser
{
    void operator() (Display* display) const { XCloseDisplay (display); }
};

/** Frees what Xlib handed out (property data) when its handle goes. */
struct XFreer
{
    void operator() (unsigned char* data) const { XFree (data); }
};

using DisplayHandle = std::unique_ptr<Display, DisplayCloser>;

} // namespace platform
