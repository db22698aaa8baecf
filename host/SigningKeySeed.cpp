/*
 * Makes, stores and reads back the seed of the host's signing key as base64 text held in wiped
 * secret strings. generateKeySeed fills 32 random bytes and encodes them with the local encoder.
 * readOrCreateKeySeed asks the store first, calls the given generator only when that read fails,
 * and adds the result. keySeedStoreAdvice turns the two store statuses of a failure into a hint,
 * and decodeKeySeed turns the stored text back into bytes and checks their count.
 */
#include "host/SigningKeySeed.h"

#include "platform/RandomBytes.h"
#include "platform/SecureWipe.h"

#include <juce_core/juce_core.h>

#include <array>
#include <stdexcept>

namespace
{
constexpr std::size_t seedSize = 32;
constexpr const char* seedAccountSuffix = ".SigningKeySeed";

// Encodes into a wiped buffer; juce::Base64 would leave the seed in unwiped juce::Strings.
platform::SecretString encodeBase64 (const unsigned char* bytes, std::size_t size)
{
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

    std::string text;
    // Four characters for each started group of three bytes: 32 bytes give (32 + 2) / 3 * 4 = 44.
    text.reserve ((size + 2) / 3 * 4);

    for (std::size_t i = 0; i < size; i += 3)
    {
        const auto remaining = size - i;
        // Packs up to three bytes into 24 bits; a missing byte counts as zero, and its output
        // character becomes '='. For 32 bytes the last group, at i = 30, has two bytes and ends in
        // one '='.
        const unsigned group = (unsigned) bytes[i] << 16
                             | (remaining > 1 ? (unsigned) bytes[i + 1] << 8 : 0u)
                             | (remaining > 2 ? (unsigned) bytes[i + 2] : 0u);

        text.push_back (alphabet[(group >> 18) & 63]);
        text.push_back (alphabet[(group >> 12) & 63]);
        text.push_back (remaining > 1 ? alphabet[(group >> 6) & 63] : '=');
        text.push_back (remaining > 2 ? alphabet[group & 63] : '=');
    }

    platform::SecretString result (text);
    // The intermediate std::string is wiped once the secret string holds the text.
    platform::secureWipe (text);
    return result;
}
} // namespace

std::string signingKeySeedAccount()
{
    return std::string (DERIDO_APPLICATION_IDENTIFIER) + seedAccountSuffix;
}

platform::SecretString generateKeySeed()
{
    std::array<unsigned char, seedSize> bytes {};

    if (! platform::readRandomBytes (bytes.data(), bytes.size()))
    {
        // Whatever the failed read left in the buffer is wiped before the throw.
        platform::secureWipe (bytes.data(), bytes.size());
        throw std::runtime_error (seedGenerationError);
    }

    auto text = encodeBase64 (bytes.data(), bytes.size());
    platform::secureWipe (bytes.data(), bytes.size());
    return text;
}

platform::SecretString readOrCreateKeySeed (platform::SecretStore& store,
                                            const std::string& account,
                                            const std::function<platform::SecretString()>& generate)
{
    platform::SecretString seedText;
    const auto statusCopy = store.copySecret (account, seedText);

    // Any other read status, not only a missing item, falls through to making and adding a new
    // seed.
    if (statusCopy == platform::SecretStoreStatus::success)
        return seedText;

    auto newSeedText = generate();
    const auto statusAdd = store.addSecret (account, newSeedText);

    if (statusAdd == platform::SecretStoreStatus::success)
        return newSeedText;

    // The read status is kept alongside the add status so that keySeedStoreAdvice can look at
    // both.
    throw KeySeedStoreFailure (statusCopy, statusAdd);
}

KeySeedStoreFailure::KeySeedStoreFailure (int copy, int add)
    : std::runtime_error ("Failed to load and store bridge key! statusCopy = " + std::to_string (copy)
                          + ", statusAdd = " + std::to_string (add)),
      statusCopy (copy), statusAdd (add)
{
}

std::string keySeedStoreAdvice (int statusCopy, int statusAdd)
{
    using Status = platform::SecretStoreStatus;
    const auto either = [&] (int status) { return statusCopy == status || statusAdd == status; };

    // Checked in this order, and the first match wins: a locked keyring reported by either call
    // outranks a cancel or a missing service reported by the other.
    if (either (Status::interactionNotAllowed))
        return "The keyring is locked, and without a display nobody can be asked to unlock it: unlock the keyring "
               "first, or start Quorvel Derido with scripts/run.sh";

    if (either (Status::userCanceled))
        return "The keyring was not unlocked, so the signing key in it could not be read; it is left as it is. "
               "Start Quorvel Derido again and unlock the keyring when asked";

    if (either (Status::serviceNotAvailable))
        return "No keyring (Secret Service) answered on the session bus: start one, such as gnome-keyring, "
               "or start Quorvel Derido with scripts/run.sh";

    return {};
}

platform::SecretString decodeKeySeed (const platform::SecretString& seedText)
{
    juce::MemoryOutputStream decoded;

    // Only the number of bytes counts, not the decoder's verdict: a text cut short decodes to
    // fewer bytes and is refused below like any other wrong size.
    juce::Base64::convertFromBase64 (decoded, juce::StringRef (seedText.c_str()));

    platform::SecretString seed (std::string_view (static_cast<const char*> (decoded.getData()), decoded.getDataSize()));
    // The decoded stream's buffer is wiped once its bytes are copied into the secret string.
    platform::secureWipe (const_cast<void*> (decoded.getData()), decoded.getDataSize());

    if (seed.size() != seedSize)
        throw std::runtime_error (wrongSeedSizeError);

    return seed;
}
