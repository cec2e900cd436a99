/*
 * Encodes the image in memory before replaceFile is called, so a failure to encode leaves the
 * target file untouched.
 */
#include "PngWriter.h"

#include <fstream>

#include "Exception.h"
#include "FileReplacement.h"
#include "ovm/PngEncoder.h"

void writePng(const std::string& file, unsigned width, unsigned height, unsigned channels,
              const std::vector<std::uint8_t>& pixels)
{
    std::string png;
    try
    {
        png = ovm::encodePng(width, height, channels, pixels);
    }
    catch (Exception& e)
    {
        e.addHistory("writePng: " + file);
        throw;
    }
    replaceFile(file, [&png, &file](const std::string& temporary) {
        std::ofstream out(temporary, std::ios::binary);
        out.write(png.data(), std::streamsize(png.size()));
        // Flushing here brings a failed write to light while it can still be thrown.
        if (!out.flush())
            throw Exception("writePng: cannot write ") << file;
    });
}
