#pragma once

#include "platform/SecureWipe.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace platform
{

/** Text or bytes that must not outlive their use: a seed, a private key, a bearer token.
    The memory is wiped with explicit_bzero when the value is destroyed or replaced, and the
    value can only be moved, so no unwiped copy is left behind by accident. */
class SecretString
{
public:
    SecretString() = default;
    explicit SecretString (std::string_view bytes) : text (bytes) {}

    SecretString (SecretString&& other) noexcept : text (std::move (other.text)) { other.wipe(); }

    SecretString& operator= (SecretString&& other) noexcept
    {
        if (this != &other)
        {
            wipe();
            text = std::move (other.text);
            other.wipe();
        }

        return *this;
    }

    SecretString (const SecretString&) = delete;
    SecretString& operator= (const SecretString&) = delete;

    ~SecretString() { wipe(); }

    std::string_view view() const noexcept  { return text; }
    const char* c_str() const noexcept      { return text.c_str(); }
    std::size_t size() const noexcept       { return text.size(); }
    bool empty() const noexcept             { return text.empty(); }

    bool operator== (const SecretString& other) const noexcept { return text == other.text; }

    void wipe() noexcept
    {
        secureWipe (text);
        text.clear();
    }

private:
    std::string text;
};

} // namespace platform
