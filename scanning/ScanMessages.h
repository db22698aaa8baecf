#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstddef>

/*  The two messages between the host and a scanner child on the child's pipe.

    ScanRequest (host to child): the format's name and the plug-in's file or identifier, each as
    UTF-8 followed by a zero byte, nothing after the second zero.

    ScanReply (child to host): the UTF-8 text, without a terminating zero, of an XML document
    written in JUCE's default text format whose root "LIST" holds one "PLUGIN" element
    (juce::PluginDescription::createXml) per plug-in type found, in the order found.
*/

/** The command-line id of scanner children. */
inline constexpr const char* scannerCommandLineId = "quorvelbridgepluginhostscanner";

/** The largest reply the host reads. A file with a thousand types gives well under a megabyte;
    anything far beyond that comes from a child that went wrong. */
inline constexpr std::size_t maxScanReplyBytes = 16 * 1024 * 1024;

struct ScanRequest
{
    juce::String formatName;
    juce::String fileOrIdentifier;
};

juce::MemoryBlock writeScanRequest (const ScanRequest& request);

/** Reads both strings; a missing zero ends the string at the end of the message. */
ScanRequest readScanRequest (const juce::MemoryBlock& message);

juce::MemoryBlock writeScanReply (const juce::OwnedArray<juce::PluginDescription>& types);

/** Appends to types every "PLUGIN" element of the reply that describes fileOrIdentifier (exact
    comparison). Other child elements are ignored; a description of another file is dropped
    and counted in the result, so a reply can never add a type under a file nobody asked for. */
int readScanReply (const juce::XmlElement& reply,
                   const juce::String& fileOrIdentifier,
                   juce::OwnedArray<juce::PluginDescription>& types);
