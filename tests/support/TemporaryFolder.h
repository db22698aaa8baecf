#pragma once

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace support
{

/** A fresh folder under the system's temporary directory, removed with all it holds when this
    goes; for example the plug-in folders the scans of a test search. */
class TemporaryFolder
{
public:
    explicit TemporaryFolder (const std::string& prefix = "derido-test")
    {
        auto pattern = (std::filesystem::temp_directory_path() / (prefix + ".XXXXXX")).string();

        if (::mkdtemp (pattern.data()) == nullptr)
            throw std::runtime_error ("could not make a temporary folder");

        root = pattern;
    }

    ~TemporaryFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all (root, ignored);
    }

    TemporaryFolder (const TemporaryFolder&) = delete;
    TemporaryFolder& operator= (const TemporaryFolder&) = delete;

    const std::filesystem::path& path() const { return root; }

    /** Copies a fixture file or bundle to <folder>/<relative> and returns its full path. */
    std::string add (const std::filesystem::path& fixture, const std::filesystem::path& relative) const
    {
        const auto target = root / relative;
        std::filesystem::create_directories (target.parent_path());
        std::filesystem::copy (fixture, target, std::filesystem::copy_options::recursive);
        return target.string();
    }

private:
    std::filesystem::path root;
};

} // namespace support
