#include "scanning/PluginFileSearch.h"

#include <sys/stat.h>

#include <deque>
#include <set>
#include <utility>

namespace
{
using FolderIdentity = std::pair<dev_t, ino_t>;

/** Walks the folders without following links, then the folders that links lead to, so that a
    plug-in reachable both ways keeps the path without the link. */
class PluginFileWalk
{
public:
    explicit PluginFileWalk (juce::AudioPluginFormat& f) : format (f) {}

    juce::StringArray run (const juce::FileSearchPath& folders)
    {
        for (int i = 0; i < folders.getNumPaths(); ++i)
            searchFolder (folders[i]);

        while (! linkedFolders.empty())
        {
            const auto folder = linkedFolders.front();
            linkedFolders.pop_front();
            searchFolder (folder);
        }

        return results;
    }

private:
    void searchFolder (const juce::File& folder)
    {
        struct stat info {};

        // stat follows links: a folder has the same identity under every name.
        if (::stat (folder.getFullPathName().toRawUTF8(), &info) != 0 || ! S_ISDIR (info.st_mode))
            return;

        if (! visited.insert ({ info.st_dev, info.st_ino }).second)
            return;

        for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
        {
            const auto file = entry.getFile();

            if (format.fileMightContainThisPluginType (file.getFullPathName()))
                results.add (file.getFullPathName());
            else if (entry.isDirectory() && file.isSymbolicLink())
                linkedFolders.push_back (file);
            else if (entry.isDirectory())
                searchFolder (file);
        }
    }

    juce::AudioPluginFormat& format;
    std::set<FolderIdentity> visited;
    std::deque<juce::File> linkedFolders;
    juce::StringArray results;
};
} // namespace

juce::StringArray findPluginFiles (juce::AudioPluginFormat& format, const juce::FileSearchPath& folders)
{
    return PluginFileWalk (format).run (folders);
}
