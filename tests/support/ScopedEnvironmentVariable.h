#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace support
{

/** Sets an environment variable while it lives, for the children this process starts, and puts
    back what was there before. Not for use while other threads read the environment. */
class ScopedEnvironmentVariable
{
public:
    ScopedEnvironmentVariable (std::string nameToSet, const std::string& value) : name (std::move (nameToSet))
    {
        if (const char* previousValue = std::getenv (name.c_str()))
            previous = previousValue;

        ::setenv (name.c_str(), value.c_str(), 1);
    }

    ~ScopedEnvironmentVariable()
    {
        if (previous.has_value())
            ::setenv (name.c_str(), previous->c_str(), 1);
        else
            ::unsetenv (name.c_str());
    }

    ScopedEnvironmentVariable (const ScopedEnvironmentVariable&) = delete;
    ScopedEnvironmentVariable& operator= (const ScopedEnvironmentVariable&) = delete;

private:
    std::string name;
    std::optional<std::string> previous;
};

} // namespace support
