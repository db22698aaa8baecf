#include "process/ChildPipeFolder.h"

#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

/*  The pipe folders of a host killed with SIGKILL stay behind; the next host's start removes
    them, and nothing else: not a folder some running process holds, not another user's, not a
    link, not a folder of another naming.
*/
namespace
{
namespace fs = std::filesystem;

fs::path inTmp (const std::string& name) { return fs::path (ChildPipeFolder::parentFolder) / name; }

/** A folder as a killed host leaves it: private, holding its two pipes, locked by nobody. */
void makeLeftover (const fs::path& folder)
{
    fs::create_directory (folder);
    fs::permissions (folder, fs::perms::owner_all);
    ASSERT_EQ (::mkfifo ((folder / "p1f_in").c_str(), 0600), 0);
    ASSERT_EQ (::mkfifo ((folder / "p1f_out").c_str(), 0600), 0);
}

TEST (ChildPipeFolder, IsPrivateAndLockedWhileItLivesAndGoneWithItsPipesAfter)
{
    fs::path path;

    {
        auto folder = ChildPipeFolder::create();
        ASSERT_NE (folder, nullptr);
        path = folder->getFolder().getFullPathName().toStdString();
        EXPECT_EQ (fs::status (path).permissions() & fs::perms::all, fs::perms::owner_all);
        ASSERT_EQ (::mkfifo (folder->getPipePath ("p2a_in").toRawUTF8(), 0600), 0);

        ChildPipeFolder::removeLeftovers();
        EXPECT_TRUE (fs::exists (path)) << "a folder its process still holds was removed";
    }

    EXPECT_FALSE (fs::exists (path));
}

TEST (ChildPipeFolder, OnlyThisUsersUnlockedFoldersOfItsOwnNamingAreRemovedAsLeftovers)
{
    const auto prefix = std::string (ChildPipeFolder::namePrefix);
    const auto elsewhere = inTmp ("derido-pipe-test-target");
    makeLeftover (elsewhere);

    struct Case
    {
        const char* name;
        std::string entry;
        std::function<void (const fs::path&)> make;
        bool removed;
    };

    const Case cases[] = {
        { "left by a killed host", prefix + "Ab12cD", makeLeftover, true },
        { "another user's", prefix + "ot4er1", [] (const fs::path& p) {
              makeLeftover (p);
              ASSERT_EQ (::chown (p.c_str(), 65534, 65534), 0);
          }, false },
        { "a link to a folder", prefix + "l1nk00", [&] (const fs::path& p) { fs::create_directory_symlink (elsewhere, p); }, false },
        { "a shorter name", prefix + "abc12", makeLeftover, false },
        { "another naming", "quorvel-derido-session.abc123", makeLeftover, false },
        { "a name with other characters", prefix + "ab.c12", makeLeftover, false },
    };

    for (const auto& c : cases)
        c.make (inTmp (c.entry));

    EXPECT_GE (ChildPipeFolder::removeLeftovers(), 1);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (! fs::exists (fs::symlink_status (inTmp (c.entry))), c.removed);
        std::error_code ignored;
        fs::remove_all (inTmp (c.entry), ignored);
    }

    EXPECT_TRUE (fs::exists (elsewhere / "p1f_in")) << "the removal followed a link";
    fs::remove_all (elsewhere);
}

} // namespace
