#include "protocol/Base64Decoding.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <random>
#include <string>

/*  Our decoder against JUCE's, which it replaces for signed states: the same bytes for every
    text, clean or not.
*/
namespace
{

std::string decodedByJuce (const std::string& text)
{
    juce::MemoryOutputStream decoded;
    juce::Base64::convertFromBase64 (decoded, juce::String::fromUTF8 (text.data(), static_cast<int> (text.size())));
    return { static_cast<const char*> (decoded.getData()), decoded.getDataSize() };
}

TEST (Base64DecodingTest, DecodesEveryTextAsJuceDoes)
{
    const std::string cases[] {
        "",
        "QQ==",
        "QUI=",
        "QUJD",
        "QUJDRA==",
        "AAAA////++++",
        "QUJD!UJD",            // a character outside the alphabet ends it
        "QUJDQU!D",            // in the middle of a group
        "QUJDQ",               // cut off inside a group
        "QUJDQUJ",
        "=QUJ",                // padding first or second ends it
        "Q=JD",
        "QQ==QUJD",            // padding in the middle: that group's byte, then on
        "QU=D",                // "=" then a character: one byte
        "QUJD QUJD",           // blanks are outside the alphabet too
        "QUJD\nQUJD",
        std::string ("QUJD\0QUJD", 9),
        "QUJD\xc3\xa9QUJD",    // non-ASCII
        "QUJDQ\xc3\xa9JD",
        "////",
        "-_-_",                // the URL-safe alphabet is not this one
    };

    for (const auto& text : cases)
    {
        SCOPED_TRACE (text);
        EXPECT_EQ (decodeBase64 (text), decodedByJuce (text));
    }
}

TEST (Base64DecodingTest, AgreesWithJuceOnRandomTexts)
{
    // Texts reach the decoder as valid UTF-8 (the JSON parser sees to that), so a non-ASCII
    // character is drawn whole.
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const std::string others[] { "=", "!", "\n", " ", "\xc3\xa9", std::string (1, '\0') };
    std::mt19937 random (20261215);

    for (int round = 0; round < 20000; ++round)
    {
        std::string text;
        const auto length = random() % 40;

        for (std::size_t i = 0; i < length; ++i)
        {
            // Mostly the alphabet, so that decoding gets past the first groups.
            if (random() % 16 == 0)
                text += others[random() % std::size (others)];
            else
                text.push_back (alphabet[random() % alphabet.size()]);
        }

        ASSERT_EQ (decodeBase64 (text), decodedByJuce (text)) << text;
    }
}

TEST (Base64DecodingTest, RoundTripsLargeData)
{
    std::string bytes (3 * 1024 * 1024 + 2, '\0');
    std::mt19937 random (7);

    for (auto& byte : bytes)
        byte = static_cast<char> (random());

    const auto text = juce::Base64::toBase64 (bytes.data(), bytes.size()).toStdString();
    EXPECT_EQ (decodeBase64 (text), bytes);
}

} // namespace
