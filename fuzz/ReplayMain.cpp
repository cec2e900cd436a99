// The main of a fuzz target outside libFuzzer: replays the target's seeds
// and every file below the paths given (its reproducers), so that each target
// runs as an ordinary test on every build. With --write-seeds DIR it writes
// the seeds there instead, as the starting corpus of a fuzzing run.

#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "Exception.h"
#include "FuzzSupport.h"

namespace
{

void replay(const fuzz::Bytes& input) { LLVMFuzzerTestOneInput(input.data(), input.size()); }

} // namespace

int main(int argc, char** argv)
{
    try
    {
        std::vector<std::string> args(argv + 1, argv + argc);
        if (args.size() == 2 && args[0] == "--write-seeds")
        {
            const std::filesystem::path folder = std::filesystem::absolute(args[1]);
            std::filesystem::create_directories(folder);
            const std::vector<fuzz::Bytes> seeds = fuzz::seeds();
            for (std::size_t i = 0; i < seeds.size(); ++i)
                fuzz::writeFile((folder / ("seed-" + std::to_string(i))).string(), seeds[i]);
            std::printf("%zu seeds written to %s\n", seeds.size(), folder.string().c_str());
            return 0;
        }

        // Paths first: the seeds may change the working directory.
        std::vector<std::filesystem::path> files;
        for (const std::string& arg : args)
        {
            const std::filesystem::path path = std::filesystem::absolute(arg);
            if (std::filesystem::is_directory(path))
            {
                for (const auto& entry : std::filesystem::recursive_directory_iterator(path))
                    if (entry.is_regular_file())
                        files.push_back(entry.path());
            }
            else if (std::filesystem::exists(path))
                files.push_back(path);
        }
        std::vector<fuzz::Bytes> inputs;
        for (const std::filesystem::path& file : files)
            inputs.push_back(fuzz::readFile(file.string()));

        const std::vector<fuzz::Bytes> seeds = fuzz::seeds();
        for (const fuzz::Bytes& seed : seeds)
            replay(seed);
        for (std::size_t i = 0; i < inputs.size(); ++i)
        {
            std::printf("replaying %s\n", files[i].string().c_str());
            std::fflush(stdout);
            replay(inputs[i]);
        }
        // The plain closing line test runners read.
        std::printf("%zu seeds and %zu reproducers replayed\n", seeds.size(), inputs.size());
        return seeds.empty() ? 1 : 0;
    }
    catch (const Exception& e)
    {
        std::fprintf(stderr, "replay failed: %s\n", e.getMessage().c_str());
        return 1;
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "replay failed: %s\n", e.what());
        return 1;
    }
}
