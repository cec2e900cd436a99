#pragma once

#include <memory>
#include <string>
#include <vector>

#include <osg/Vec3>
#include <osg/ref_ptr>

namespace osg
{
class Image;
}

namespace terrain
{

// Up to four detail classes' textures as one RGBA texture, read once per
// terrain pixel instead of once per class. It takes textures that are each a
// grey pattern shifted by a colour of their own, as detail textures usually
// are (noise around mid grey with a tint): class k's pattern goes into
// channel k, its colour shift into tint k, and the program adds the two back
// together. Since filtering is linear, the packed read gives what the class's
// own texture would, within a step of its 8-bit channels.
class PackedDetail
{
public:
    static constexpr unsigned MAX_CLASSES = 4;
    // Largest difference, in steps of 1/255, between a texel of a class's
    // texture and its pattern plus tint: the rounding of the pattern to a
    // byte, with room for the rounding the texture was written with.
    static constexpr float TOLERANCE = 2.0f;

    // images[k] is class k's texture, null where the class has none. Null,
    // with the reason in why, when they do not pack: more than MAX_CLASSES
    // classes, none at all, a compressed or 3D image, sizes that differ, or a
    // texture whose colours vary beyond their brightness.
    static std::unique_ptr<PackedDetail> pack(const std::vector<const osg::Image*>& images, std::string& why);

    // RGBA bytes, class k's pattern in channel k; 0 where a class has none.
    osg::Image* getImage() const { return image_.get(); }
    // What class k's texture adds to its pattern in each of red, green and
    // blue, in 0..1 units; zero for a class without a texture.
    const osg::Vec3& getTint(unsigned k) const { return tints_[k]; }

private:
    PackedDetail() = default;

    osg::ref_ptr<osg::Image> image_;
    osg::Vec3 tints_[MAX_CLASSES];
};

} // namespace terrain
