#pragma once

#include <string>
#include <string_view>

/** Decodes standard base64 (A-Z, a-z, 0-9, "+", "/", "=" padding) as JUCE's
    juce::Base64::convertFromBase64 does, byte for byte, but table-driven and at memory speed:
    a signed plug-in state arrives as tens of megabytes of it.

    The text is read in groups of four characters. Decoding stops, keeping the bytes of the
    complete groups before it, at the first group that holds a character outside the alphabet
    (a NUL byte and any non-ASCII byte included), that has "=" as its first or second character,
    or that the text ends in the middle of. A group ending in "=" gives two bytes, one ending
    in "==" (or "=" then any character) one byte, and decoding goes on after it.

    Stateless; any thread. */
std::string decodeBase64 (std::string_view text);
