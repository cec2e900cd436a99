/*
 * Finds and creates the per-user data directory, sends the standard streams to files in it, and
 * brings the user's settings file in step with a template. The directory is resolved on first need
 * and held in one function-local state, so the subdirectory must be set before anything asks for
 * the folder. Merging loads template and user values into LocalParameters and writes them back,
 * while the key binding pass edits the XML tree directly. A settings file that cannot be loaded is
 * renamed aside, not overwritten.
 */
#include "scene/UserData.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include <fcntl.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <tinyxml.h>

#include "Exception.h"
#include "LocalParameters.h"
#include "Log.h"
#include "XmlHelpers.h"

namespace fs = boost::filesystem;

namespace
{
struct UserDataState
{
    std::string subdir = "Brisvane";
    std::string folder;
};

UserDataState& state()
{
    static UserDataState s;
    return s;
}

// Points fd at a fresh file; on failure the stream keeps where it went.
void redirect(int fd, std::FILE* stream, const std::string& path)
{
    // O_TRUNC drops the text of an earlier run. O_CLOEXEC covers only this descriptor: the
    // duplicate made by dup2 does not carry the flag, so child processes inherit the redirected
    // stream.
    const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (file < 0)
    {
        std::fprintf(stderr, "Could not redirect to %s: %s\n", path.c_str(), std::strerror(errno));
        return;
    }
    // Text still buffered belongs to the old destination; after dup2 it would come out in the new
    // file.
    std::fflush(stream);
    if (::dup2(file, fd) < 0)
        std::fprintf(stderr, "Could not redirect to %s: %s\n", path.c_str(), std::strerror(errno));
    ::close(file);
}

// Whether the path names anything; a missing path is no error, any other
// failure to look is.
bool pathExists(const std::string& path, bool& failed)
{
    boost::system::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    // A missing path may set ec as well, so the status type, not ec, decides whether the look
    // failed.
    failed = status.type() == fs::status_error;
    return !failed && fs::exists(status);
}

// The first free name beside the broken file, so that no earlier one is lost.
std::string asideName(const std::string& file)
{
    // Tries "x.broken", then "x.broken.1" up to "x.broken.999". A name that cannot be examined
    // counts as taken, and an empty result means that none was free.
    const std::string base = file + ".broken";
    bool failed = false;
    for (unsigned n = 0; n < 1000; ++n)
    {
        const std::string candidate = n == 0 ? base : base + "." + std::to_string(n);
        if (!pathExists(candidate, failed) && !failed)
            return candidate;
    }
    return std::string();
}
// The element child of parent with that tag and "name" attribute, or null.
TiXmlElement* namedChild(TiXmlElement* parent, const char* tag, const char* name)
{
    for (TiXmlElement* child = parent->FirstChildElement(tag); child; child = child->NextSiblingElement(tag))
    {
        const char* attribute = child->Attribute("name");
        if (attribute && std::strcmp(attribute, name) == 0)
            return child;
    }
    return nullptr;
}

} // namespace

// One slash on either side is enough: "a/" with "b" and "a" with "/b" both give "a/b". A leading
// slash on the right does not discard the left part.
std::string joinPath(const std::string& left, const std::string& right)
{
    if (left.empty())
        return right;
    if (right.empty())
        return left;
    if (left.back() == '/' || right.front() == '/')
        return left + right;
    return left + "/" + right;
}

// "/data" with subdirectory "Brisvane" gives "/data/Brisvane"; a relative "data" with home
// "/home/u" falls back to "/home/u/.local/share/Brisvane". With neither value usable the result is
// "/Brisvane".
std::string resolveUserDataDir(const char* xdg_data_home, const char* home, const std::string& subdir)
{
    std::string base;
    // Relative values are invalid there and ignored, as the desktop's own tools do.
    if (xdg_data_home && xdg_data_home[0] == '/')
        base = xdg_data_home;
    else if (home && home[0] != '\0')
        base = joinPath(home, ".local/share");
    else
        base = "/";
    return joinPath(base, subdir);
}

// Takes effect only at the next resolution: once getUserDataDir has filled the folder, the old
// path stays until forgetUserDataDir clears it.
void setUserDataSubdir(const std::string& subdir) { state().subdir = subdir; }

const std::string& getUserDataDir()
{
    UserDataState& s = state();
    if (!s.folder.empty())
        return s.folder;

    s.folder = resolveUserDataDir(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"), s.subdir);

    boost::system::error_code ec;
    fs::create_directories(s.folder, ec);
    if (ec || !fs::is_directory(s.folder, ec) || ec)
        throw Exception("Could not create user data directory \"") << s.folder << "\"";

    std::cout << "User data directory is \"" << s.folder << "\"\n";
    std::cout.flush();
    return s.folder;
}

void forgetUserDataDir() { state().folder.clear(); }

// Resolving the folder comes first, so the line it prints on first use still reaches the original
// standard output.
void redirectStdStreams() { redirectStdStreams(getUserDataDir()); }

void redirectStdStreams(const std::string& folder)
{
    std::cout.flush();
    std::cerr.flush();
    redirect(STDOUT_FILENO, stdout, joinPath(folder, "stdout.txt"));
    redirect(STDERR_FILENO, stderr, joinPath(folder, "stderr.txt"));
}

std::string getUserConfigFile(bool merge)
{
    if (merge)
        return mergeUserConfig();

    const std::string path = joinPath(getUserDataDir(), USER_CONFIG_FILE);
    bool failed = false;
    if (!pathExists(path, failed))
        throw Exception("Could not find user settings.");
    return path;
}

std::string mergeUserConfig()
{
    return mergeUserConfig(getUserDataDir(), joinPath(CONFIG_PATH, USER_CONFIG_TEMPLATE_FILE));
}

std::string mergeUserConfig(const std::string& folder, const std::string& template_file)
{
    const std::string target = joinPath(folder, USER_CONFIG_FILE);
    const auto unableToSave = [&target]() {
        return Exception("Unable to save user preferences in " + target + ".");
    };

    bool failed = false;
    bool user_file = pathExists(target, failed);
    if (failed)
        throw unableToSave();
    boost::system::error_code ec;

    LocalParameters merged;
    std::string broken_reason;
    // The template goes in before the user's file for each super section. After the first failure
    // the user's file is not loaded again, though the template is still read for the remaining
    // ones.
    for (const char* super_section : USER_CONFIG_SUPERSECTIONS)
    {
        merged.loadParameters(template_file, super_section);
        if (!user_file || !broken_reason.empty())
            continue;
        try
        {
            merged.loadParameters(target, super_section);
        }
        catch (Exception& e)
        {
            broken_reason = e.getMessage();
        }
    }

    if (!broken_reason.empty())
    {
        // Writing the template over a file we cannot read would lose what the
        // user had in it: keep it aside and start from the template.
        const std::string aside = asideName(target);
        if (aside.empty())
            throw unableToSave() << " The file cannot be read: " << broken_reason;
        // rename would replace an existing file, hence the search for a free name. If it fails,
        // the throw leaves the user's file where it was.
        fs::rename(target, aside, ec);
        if (ec)
            throw unableToSave() << " The file cannot be read: " << broken_reason;
        s_log << Log::error << "User settings " << target << " cannot be read, kept as " << aside
              << "; starting from the defaults of " << template_file << ". Reason: " << broken_reason << "\n";
        user_file = false;
    }

    // What was read of a broken file must not reach the fresh copy.
    LocalParameters template_only;
    if (!broken_reason.empty())
    {
        for (const char* super_section : USER_CONFIG_SUPERSECTIONS)
            template_only.loadParameters(template_file, super_section);
    }
    LocalParameters& values = broken_reason.empty() ? merged : template_only;

    if (!user_file)
    {
        fs::copy_file(template_file, target, fs::copy_options::none, ec);
        // A failed copy leaves the writes below to report that the file is missing.
    }

    for (const char* super_section : USER_CONFIG_SUPERSECTIONS)
        values.saveParameters(target, super_section);
    return target;
}

// Bindings the user already has keep their value, since a variable is copied only when no section
// of the user's super section holds its name. An Exception from loading or saving is logged and
// not passed on to the caller.
void addMissingKeyBindings(const std::string& template_file, const std::string& target,
                           const std::string& super_section)
{
    try
    {
        TiXmlDocument from;
        TiXmlDocument to;
        TiXmlElement* template_root = loadXmlFile(template_file, from);
        TiXmlElement* user_root = loadXmlFile(target, to);
        TiXmlElement* template_super = namedChild(template_root, "super_section", super_section.c_str());
        if (!template_super)
            return;
        TiXmlElement* user_super = namedChild(user_root, "super_section", super_section.c_str());
        if (!user_super)
            user_super = user_root->InsertEndChild(*template_super)->ToElement();
        // A binding's action is its variable's name, in whichever section.
        const auto bound = [user_super](const char* action) {
            for (TiXmlElement* section = user_super->FirstChildElement("section"); section;
                 section = section->NextSiblingElement("section"))
                if (namedChild(section, "variable", action))
                    return true;
            return false;
        };
        bool added = false;
        for (TiXmlElement* section = template_super->FirstChildElement("section"); section;
             section = section->NextSiblingElement("section"))
        {
            const char* section_name = section->Attribute("name");
            if (!section_name)
                continue;
            for (TiXmlElement* variable = section->FirstChildElement("variable"); variable;
                 variable = variable->NextSiblingElement("variable"))
            {
                const char* action = variable->Attribute("name");
                // bound searches the live user tree, so a variable added a moment ago counts: an
                // action listed twice in the template is added once, from its first place.
                if (!action || bound(action))
                    continue;
                TiXmlElement* user_section = namedChild(user_super, "section", section_name);
                if (!user_section)
                {
                    TiXmlElement empty("section");
                    empty.SetAttribute("name", section_name);
                    user_section = user_super->InsertEndChild(empty)->ToElement();
                }
                // InsertEndChild stores a copy, so the template tree keeps its own element and the
                // loop can go on from it.
                user_section->InsertEndChild(*variable);
                added = true;
            }
        }
        if (added)
            saveXmlFile(to, target);
    }
    catch (Exception& e)
    {
        s_log << Log::error << "The key bindings of " << template_file << " could not be added to " << target
              << ": " << e.getMessage() << "\n";
    }
}
