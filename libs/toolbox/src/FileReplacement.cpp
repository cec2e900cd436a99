#include "FileReplacement.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

#include "Exception.h"

namespace
{
// Attempts at a free name before giving up: a clash needs another writer
// that drew the same random suffix.
constexpr int NAME_ATTEMPTS = 100;

std::string errnoText() { return std::strerror(errno); }

// Opens a new file of a random name beside `file`, created with 0666 so that
// the umask applies as it does to any new file.
int createBeside(const std::string& file, std::string& name)
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device seed;
    std::mt19937 random(seed());
    std::uniform_int_distribution<int> pick(0, int(sizeof letters) - 2);
    for (int attempt = 0; attempt < NAME_ATTEMPTS; ++attempt)
    {
        name = file + ".";
        for (int i = 0; i < 6; ++i)
            name += letters[pick(random)];
        name += ".tmp";
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

std::string folderOf(const std::string& file)
{
    const std::size_t slash = file.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : file.substr(0, slash);
}

// The rename is only durable once the folder's entry is on disk. A folder that
// cannot be opened or synced (some file systems refuse) costs durability, not
// the data: the rename is done, so this is not an error.
void syncFolder(const std::string& file)
{
    const int fd = ::open(folderOf(file).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

// Closes the descriptor and removes the new file unless released.
class NewFile
{
public:
    NewFile(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
    ~NewFile()
    {
        if (fd_ >= 0)
            ::close(fd_);
        if (!name_.empty())
            std::remove(name_.c_str());
    }
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;

    int fd() const { return fd_; }
    const std::string& name() const { return name_; }
    // Closes the descriptor; false with errno set when the close failed.
    bool close()
    {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }
    void release() { name_.clear(); }

private:
    int fd_;
    std::string name_;
};
} // namespace

void replaceFile(const std::string& file, const std::function<void(const std::string& temporary)>& write)
{
    std::string name;
    const int fd = createBeside(file, name);
    if (fd < 0)
        throw Exception("Cannot create a new file beside ") << file << ": " << errnoText();
    NewFile created(fd, name);

    struct stat old;
    if (::stat(file.c_str(), &old) == 0 && ::fchmod(created.fd(), old.st_mode & 07777) != 0)
        throw Exception("Cannot give ")
            << created.name() << " the permissions of " << file << ": " << errnoText();
    try
    {
        write(created.name());
    }
    catch (Exception& e)
    {
        e.addHistory("Writing " + file);
        throw;
    }
    // The writer wrote through its own handle to the same file; syncing this
    // descriptor brings that data to the disk before the rename makes it the
    // file.
    if (::fsync(created.fd()) != 0)
        throw Exception("Cannot sync ") << created.name() << " to disk: " << errnoText();
    if (!created.close())
        throw Exception("Cannot close ") << created.name() << ": " << errnoText();
    if (std::rename(created.name().c_str(), file.c_str()) != 0)
        throw Exception("Cannot rename ") << created.name() << " to " << file << ": " << errnoText();
    created.release();
    syncFolder(file);
}
