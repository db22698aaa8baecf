#pragma once

#include "platform/FileDescriptor.h"

#include <juce_core/juce_core.h>

#include <memory>

/** A folder in /tmp that only this user can enter, holding the named pipes to one child process
    (the messages on them carry the signing-key seed and the bearer token). Destroying it removes
    the folder. Its path has no blank, because the child takes its pipe name up to the first
    blank of its command line.

    While it exists, the process that made it holds a shared lock on it. A process that ends
    without removing its folders (a host killed with SIGKILL) thereby lets go of them, and the
    next host's start removes them: removeLeftovers(). */
class ChildPipeFolder
{
public:
    /** The folders are named this prefix and six characters of mkdtemp's. */
    static constexpr const char* namePrefix = "quorvel-derido-pipes-";
    static constexpr const char* parentFolder = "/tmp";

    /** A new folder, locked; nullptr when it cannot be made. */
    static std::unique_ptr<ChildPipeFolder> create();

    ~ChildPipeFolder();

    ChildPipeFolder (const ChildPipeFolder&) = delete;
    ChildPipeFolder& operator= (const ChildPipeFolder&) = delete;

    juce::String getPipePath (const juce::String& pipeName) const;
    const juce::File& getFolder() const { return folder; }

    /** Removes this user's pipe folders whose process has gone: only folders of this very
        naming, only real folders (no links) owned by this user, and only those whose lock no
        process holds, so never a running host's. What is removed is the folder's files and the
        folder itself; a folder that holds a sub-folder is left alone. Returns how many went. */
    static int removeLeftovers();

private:
    ChildPipeFolder (juce::File folder, int lockDescriptor);

    const juce::File folder;
    const platform::FileDescriptor lock;   // closed after the folder is removed
};
