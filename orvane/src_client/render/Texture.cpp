/*
 * Loads an image from disk into a repeating, mipmapped 2D texture and keeps a running total of the
 * bytes that live textures take up. The constructor does the work in order: check the path, read
 * the image, optionally swap it for a smaller mipmap level, set filters and wrapping, compile if a
 * GL state is at hand, then add the size to the shared total. The destructor takes the same size
 * off again. The static helpers hold no state and work from their arguments alone.
 */
#include "render/Texture.h"

#include <cstring>

#include <osg/GL>
#include <osg/Image>
#include <osg/State>
#include <osg/Texture2D>
#include <osgDB/ReadFile>
#include <osgDB/Registry>

#include "Assert.h"
#include "Exception.h"
#include "GlobalParameters.h"
#include "Log.h"
#include "ovm/DataPaths.h"

namespace
{

// Reduction never takes a side below this many texels.
const unsigned MIN_REDUCED_SIDE = 128;

double toMegabytes(std::size_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

} // namespace

// The shared counter must not be null, since it is dereferenced here and in the destructor. Both
// throws come before the counter is touched, so a failed load leaves the total as it was.
Texture::Texture(const std::string& path, const Hooks& hooks, std::shared_ptr<std::size_t> total_size)
    : total_size_(std::move(total_size))
{
    // Texture names come from model files and must stay below the data folder.
    if (!ovm::isPlainRelativePath(path))
        throw Exception("Cannot load texture ") << path << ": not a plain relative path.";
    osg::ref_ptr<osg::Image> image = osgDB::readRefImageFile(path, osgDB::Registry::instance()->getOptions());
    if (!image || !image->data())
        throw Exception("Cannot load texture ") << path;
    s_log << Log::debugClass('r') << path << " has tex format " << getPixelFormatName(image->getPixelFormat())
          << "\n";

    GlobalParameters& parameters = GlobalParameters::instance();
    const unsigned quality = *parameters.get<unsigned>("client.graphics.texture_quality");
    const unsigned anisotropy = *parameters.get<unsigned>("client.graphics.anisotropic_filtering");

    // The setting is the largest number of halvings, so 0 keeps full size. A null result from
    // reduce also keeps the image as loaded.
    if (quality != 0)
    {
        if (osg::ref_ptr<osg::Image> reduced = reduce(*image, quality))
            image = reduced;
    }
    osg_texture_ = new osg::Texture2D(image.get());
    osg_texture_->setFilter(osg::Texture::MIN_FILTER,
                            static_cast<osg::Texture::FilterMode>(minFilter(hooks)));
    // Without a hook to report the limit, the maximum counts as 1, which turns anisotropic
    // filtering off whatever the setting asks for.
    osg_texture_->setMaxAnisotropy(
        clampAnisotropy(anisotropy, hooks.max_anisotropy ? hooks.max_anisotropy() : 1.0f));
    osg_texture_->setWrap(osg::Texture::WRAP_S, osg::Texture::REPEAT);
    osg_texture_->setWrap(osg::Texture::WRAP_T, osg::Texture::REPEAT);
    osg_texture_->setWrap(osg::Texture::WRAP_R, osg::Texture::REPEAT);
    // Compressed data stays compressed.
    osg_texture_->setInternalFormatMode(osg::Texture::USE_IMAGE_DATA_FORMAT);
    osg_texture_->setResizeNonPowerOfTwoHint(false);
    if (!osg::Texture::isCompressedInternalFormat(image->getInternalTextureFormat()))
        s_log << Log::debugClass('r') << "Texture " << path << " is uncompressed\n";

    // At load time rather than at first draw, so level loading absorbs it.
    if (osg::State* state = hooks.gl_state ? hooks.gl_state() : nullptr)
        osg_texture_->compileGLObjects(*state);

    // Measured after any reduction, and stored so that the destructor subtracts exactly what was
    // added here.
    size_ = image->getTotalSizeInBytesIncludingMipmaps();
    *total_size_ += size_;
    s_log << Log::debugClass('r') << "texture " << path << " uses up " << toMegabytes(size_)
          << "MB. New total managed size: " << toMegabytes(*total_size_) << "\n";
}

Texture::~Texture()
{
    // The counter is unsigned: subtracting more than it holds would wrap to a huge value, so the
    // amount is also capped at the total.
    OMBREL_ASSERT(*total_size_ >= size_);
    *total_size_ -= std::min(*total_size_, size_);
}

osg::Texture2D* Texture::getOsgTexture() const { return osg_texture_.get(); }

int Texture::minFilter(const Hooks& hooks)
{
    // A missing hook counts as a wish to blend, giving trilinear filtering.
    const bool blend = !hooks.blend_mipmap_levels || hooks.blend_mipmap_levels();
    return blend ? osg::Texture::LINEAR_MIPMAP_LINEAR : osg::Texture::LINEAR_MIPMAP_NEAREST;
}

std::string Texture::getPixelFormatName(unsigned pixel_format)
{
    switch (pixel_format)
    {
    case 0x80E1:
        return "GL_BGRA";
    case 0x83F0:
        return "GL_COMPRESSED_RGB_S3TC_DXT1_EXT";
    case 0x83F1:
        return "GL_COMPRESSED_RGBA_S3TC_DXT1_EXT";
    case 0x83F2:
        return "GL_COMPRESSED_RGBA_S3TC_DXT3_EXT";
    case 0x83F3:
        return "GL_COMPRESSED_RGBA_S3TC_DXT5_EXT";
    // The number is printed in decimal, so 0x1908 gives "UNKNOWN:6408".
    default:
        return "UNKNOWN:" + std::to_string(pixel_format);
    }
}

float Texture::clampAnisotropy(unsigned wanted, float maximum)
{
    float value = static_cast<float>(wanted);
    if (value < 1.0f)
        value = 1.0f;
    if (value > maximum)
        value = maximum;
    // Checked again because the maximum itself may be below 1: wanted 4 with a maximum of 0 gives
    // 1, while wanted 16 with a maximum of 8 gives 8.
    return value < 1.0f ? 1.0f : value;
}

// Picks a stored mipmap level instead of rescaling, so compressed data needs no decoding. Returns
// null when the caller should keep its image; the source is never changed.
osg::ref_ptr<osg::Image> Texture::reduce(const osg::Image& image, unsigned limit)
{
    const unsigned width = static_cast<unsigned>(image.s());
    const unsigned height = static_cast<unsigned>(image.t());
    if (image.getNumMipmapLevels() < 2 || width <= MIN_REDUCED_SIDE || height <= MIN_REDUCED_SIDE)
        return nullptr;

    unsigned level = 0;
    unsigned w = width;
    unsigned h = height;
    // Both sides must stay at 128 or more. For 1024x512 with a limit of 3, the loop passes 512x256
    // and stops at level 2 with 256x128, as another step would make the height 64.
    while (level < limit && level + 1 < image.getNumMipmapLevels() && w / 2 >= MIN_REDUCED_SIDE &&
           h / 2 >= MIN_REDUCED_SIDE)
    {
        ++level;
        w /= 2;
        h /= 2;
    }

    const std::size_t offset = image.getMipmapOffset(level);
    const std::size_t bytes =
        osg::Image::computeImageSizeInBytes(static_cast<int>(w), static_cast<int>(h), image.r(),
                                            image.getPixelFormat(), image.getDataType(), image.getPacking());
    // The offsets come from the file; a level they place beyond the data is
    // not copied.
    if (bytes == 0 || offset + bytes > image.getTotalSizeInBytesIncludingMipmaps())
    {
        s_log << Log::error << "Texture "
              << (image.getFileName().empty() ? image.getName() : image.getFileName()) << ": mipmap level "
              << level << " lies outside the image data; keeping the texture unreduced.\n";
        return nullptr;
    }

    // The new image takes ownership of this buffer through USE_NEW_DELETE, so it must come from
    // new[] and not be freed here.
    auto* data = new unsigned char[bytes];
    std::memcpy(data, image.data() + offset, bytes);
    osg::ref_ptr<osg::Image> reduced = new osg::Image;
    reduced->setImage(static_cast<int>(w), static_cast<int>(h), image.r(), image.getInternalTextureFormat(),
                      image.getPixelFormat(), image.getDataType(), data, osg::Image::USE_NEW_DELETE, 1);
    reduced->setName(image.getName());
    reduced->setFileName(image.getFileName());
    return reduced;
}
