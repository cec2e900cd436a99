/*
 * Merges several same-sized 2D textures into one RGBA image, or returns null with the reason in a
 * string. One pass over the inputs rejects unsuitable ones before anything is allocated. Each
 * texture is then read twice: first to get its brightness pattern and mean colour shift, then to
 * check every texel against them and write the pattern. A failure in that second stage drops the
 * partly filled result.
 */
#include "terrain/PackedDetail.h"

#include <algorithm>
#include <cmath>

#include <osg/GL>
#include <osg/Image>

namespace terrain
{

namespace
{

// A texel's channel in steps of 1/255, whatever the image's format.
float step(float channel) { return channel * 255.0f; }

} // namespace

std::unique_ptr<PackedDetail> PackedDetail::pack(const std::vector<const osg::Image*>& images,
                                                 std::string& why)
{
    // Counts slots, not textures: five entries fail even if one of them is null, because the index
    // k picks the channel and the tint.
    if (images.size() > MAX_CLASSES)
    {
        why = std::to_string(images.size()) + " classes, more than " + std::to_string(MAX_CLASSES);
        return nullptr;
    }
    const osg::Image* first = nullptr;
    for (unsigned k = 0; k < images.size(); ++k)
    {
        const osg::Image* image = images[k];
        if (!image)
            continue;
        const std::string name = "class " + std::to_string(k) + "'s texture";
        if (!image->data() || image->s() < 1 || image->t() < 1 || image->r() != 1)
        {
            why = name + " is not a 2D image";
            return nullptr;
        }
        if (image->isCompressed())
        {
            why = name + " is compressed";
            return nullptr;
        }
        // The first non-null image sets the size; null entries before it don't matter.
        if (first && (image->s() != first->s() || image->t() != first->t()))
        {
            why = name + " is " + std::to_string(image->s()) + "x" + std::to_string(image->t()) +
                  ", class textures before it " + std::to_string(first->s()) + "x" +
                  std::to_string(first->t());
            return nullptr;
        }
        if (!first)
            first = image;
    }
    if (!first)
    {
        why = "no class has a texture";
        return nullptr;
    }

    std::unique_ptr<PackedDetail> packed(new PackedDetail);
    const int width = first->s();
    const int height = first->t();
    packed->image_ = new osg::Image;
    packed->image_->allocateImage(width, height, 1, GL_RGBA, GL_UNSIGNED_BYTE);
    packed->image_->setInternalTextureFormat(GL_RGBA);
    unsigned char* out = packed->image_->data();
    // Each class writes only its own channel, so the channels of null or absent classes keep this
    // zero.
    std::fill(out, out + std::size_t(width) * std::size_t(height) * 4, 0);

    // Shared by all classes: sizes are equal, so each first pass overwrites every element.
    std::vector<float> pattern(std::size_t(width) * std::size_t(height));
    for (unsigned k = 0; k < images.size(); ++k)
    {
        const osg::Image* image = images[k];
        if (!image)
            continue;
        // The pattern is the texel's brightness; the tint is the mean of
        // what each channel adds to it.
        osg::Vec3 sum;
        for (int t = 0; t < height; ++t)
            for (int s = 0; s < width; ++s)
            {
                const osg::Vec4 c = image->getColor(s, t);
                const float grey = std::round((step(c.r()) + step(c.g()) + step(c.b())) / 3.0f);
                pattern[std::size_t(t) * width + s] = grey;
                sum += osg::Vec3(step(c.r()) - grey, step(c.g()) - grey, step(c.b()) - grey);
            }
        const osg::Vec3 tint = sum / float(width * height);
        // Needs its own pass, as the mean is known only after the last texel. For two texels
        // (130,110,90) and (151,130,110), the greys are 110 and 130, the shifts (20,0,-20) and
        // (21,0,-20), the tint (20.5,0,-20); the largest deviation is 0.5, so they pack.
        for (int t = 0; t < height; ++t)
            for (int s = 0; s < width; ++s)
            {
                const osg::Vec4 c = image->getColor(s, t);
                const float grey = pattern[std::size_t(t) * width + s];
                for (int i = 0; i < 3; ++i)
                    if (std::fabs(step(c[i]) - grey - tint[i]) > TOLERANCE)
                    {
                        why = "class " + std::to_string(k) +
                              "'s texture varies in colour, not only in brightness, at " + std::to_string(s) +
                              "," + std::to_string(t);
                        return nullptr;
                    }
                // The grey was already rounded, so the cast drops no fraction.
                out[(std::size_t(t) * width + s) * 4 + k] = static_cast<unsigned char>(grey);
            }
        packed->tints_[k] = tint / 255.0f;
    }
    return packed;
}

} // namespace terrain
