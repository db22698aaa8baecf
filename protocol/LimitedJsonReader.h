#pragma once

#include <cstddef>
#include <stdexcept>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

/*  Reads a JSON text from a page into a value, within limits that keep a hostile or careless
    text from costing more memory or time than its size: nesting depth and the number of values
    are bounded, a NUL byte cannot hide the rest of a text, and long plain strings (a signed
    plug-in state is one string of tens of megabytes) are read at memory speed. Failures carry
    short texts of our own with the line and column where reading stopped.

    Stateless; may be called on any thread.
*/

/** A text that could not be decoded. what() is the text the page receives in the error reply. */
class DecodeError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

struct DecodeOptions
{
    /** Arrays and objects nested deeper than this are refused. */
    int maxNestingDepth = 1024;

    /** A text holding more values (member names, elements and containers counted alike) is
        refused. Control messages hold a few dozen; the limit keeps the memory a decoded text
        takes near the text's own size, however many small values a large message packs. */
    std::size_t maxValues = 100000;
};

/** The error text for a value that is not of the type asked for; a text holding only blanks
    and comments gets it too. */
inline constexpr std::string_view unableToConvertText = "Unable to convert into the provided type";

/** Whether a read gives long strings their characters, or leaves them empty for a caller that
    reads none of them (an operation's name is never that long). */
enum class LongStrings
{
    kept,
    leftEmpty
};

/** Reads the whole text as one JSON value; comments are skipped. Throws DecodeError when the
    text is not JSON, holds a NUL byte outside a string, or goes beyond the limits. */
nlohmann::json readLimitedJson (std::string_view text, const DecodeOptions& options, LongStrings longStrings = LongStrings::kept);
