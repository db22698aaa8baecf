#include "process/ChildPipeFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace
{
constexpr int creationAttempts = 3;

bool isPipeFolderName (const char* name)
{
    const auto prefixLength = std::strlen (ChildPipeFolder::namePrefix);

    if (std::strncmp (name, ChildPipeFolder::namePrefix, prefixLength) != 0)
        return false;

    const std::string suffix (name + prefixLength);

    if (suffix.size() != 6)
        return false;

    for (const auto c : suffix)
        if (! ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;

    return true;
}

/** Removes every entry of the folder but sub-folders, then the folder. */
bool removeFolder (int parent, const char* name, int folder)
{
    const int listing = ::dup (folder);

    if (listing < 0)
        return false;

    auto* entries = ::fdopendir (listing);

    if (entries == nullptr)
    {
        ::close (listing);
        return false;
    }

    std::vector<std::string> names;

    while (const auto* entry = ::readdir (entries))
        if (std::strcmp (entry->d_name, ".") != 0 && std::strcmp (entry->d_name, "..") != 0)
            names.emplace_back (entry->d_name);

    ::closedir (entries);

    // unlinkat takes a link away without following it.
    for (const auto& entryName : names)
        ::unlinkat (folder, entryName.c_str(), 0);

    return ::unlinkat (parent, name, AT_REMOVEDIR) == 0;
}

/** Removes the folder when it is this user's own and no process holds its lock. */
bool removeIfLeftOver (int parent, const char* name)
{
    const platform::FileDescriptor folder (::openat (parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));

    if (! folder.isValid())
        return false;

    struct stat status {};

    if (::fstat (folder.get(), &status) != 0 || ! S_ISDIR (status.st_mode) || status.st_uid != ::geteuid())
        return false;

    // Held for the whole removal: a host that is just making this very folder waits for it and
    // then sees that its folder is gone.
    if (::flock (folder.get(), LOCK_EX | LOCK_NB) != 0)
        return false;

    return removeFolder (parent, name, folder.get());
}
} // namespace

std::unique_ptr<ChildPipeFolder> ChildPipeFolder::create()
{
    for (int attempt = 0; attempt < creationAttempts; ++attempt)
    {
        auto path = std::string (parentFolder) + "/" + namePrefix + "XXXXXX";

        if (::mkdtemp (path.data()) == nullptr)
            return nullptr;

        platform::FileDescriptor lock (::open (path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));

        if (! lock.isValid())
        {
            ::rmdir (path.c_str());
            continue;
        }

        int locked;

        do
            locked = ::flock (lock.get(), LOCK_SH);
        while (locked != 0 && errno == EINTR);

        // Between mkdtemp and the lock, another host's start may have taken the folder for a
        // leftover and removed it; then the path is gone or names another folder.
        struct stat held {}, named {};

        if (locked == 0 && ::fstat (lock.get(), &held) == 0 && ::stat (path.c_str(), &named) == 0
            && held.st_dev == named.st_dev && held.st_ino == named.st_ino)
            return std::unique_ptr<ChildPipeFolder> (new ChildPipeFolder (juce::File (path), lock.release()));
    }

    return nullptr;
}

ChildPipeFolder::ChildPipeFolder (juce::File f, int lockDescriptor)
    : folder (std::move (f)), lock (lockDescriptor)
{
}

ChildPipeFolder::~ChildPipeFolder()
{
    folder.deleteRecursively();
}

juce::String ChildPipeFolder::getPipePath (const juce::String& pipeName) const
{
    return folder.getChildFile (pipeName).getFullPathName();
}

int ChildPipeFolder::removeLeftovers()
{
    const platform::FileDescriptor parent (::open (parentFolder, O_RDONLY | O_DIRECTORY | O_CLOEXEC));

    if (! parent.isValid())
        return 0;

    const int listing = ::dup (parent.get());
    auto* entries = listing >= 0 ? ::fdopendir (listing) : nullptr;

    if (entries == nullptr)
    {
        if (listing >= 0)
            ::close (listing);

        return 0;
    }

    std::vector<std::string> candidates;

    while (const auto* entry = ::readdir (entries))
        if (isPipeFolderName (entry->d_name))
            candidates.emplace_back (entry->d_name);

    ::closedir (entries);

    int removed = 0;

    for (const auto& name : candidates)
        if (removeIfLeftOver (parent.get(), name.c_str()))
            ++removed;

    return removed;
}
