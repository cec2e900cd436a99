#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include <osg/ref_ptr>

namespace osg
{
class Image;
class State;
class Texture2D;
} // namespace osg

// One 2D texture read from a file, reduced to the texture-quality setting,
// uploaded at once and counted into the managed texture memory. Owned by the
// texture manager; state sets share its osg::Texture2D.
class Texture
{
public:
    // What a texture needs of the scene manager, which exists only once the
    // window does.
    struct Hooks
    {
        // The viewer's GL state; null (or no function) leaves the upload to
        // the first draw.
        std::function<osg::State*()> gl_state;
        // The driver's largest anisotropy; 1 without the extension.
        std::function<float()> max_anisotropy;
        // Whether minification blends the two nearest mipmap levels (no
        // function: it does). Without the blend a software renderer reads
        // half the texels for a picture that differs only at the level
        // seams.
        std::function<bool()> blend_mipmap_levels;
    };

    // Throws Exception "Cannot load texture " + path when no image reads, and
    // when the path is not a plain relative path (names come from model files).
    // total_size is the managed total that this texture's bytes count into
    // while it lives.
    Texture(const std::string& path, const Hooks& hooks, std::shared_ptr<std::size_t> total_size);
    virtual ~Texture();

    Texture(const Texture&) = delete;
    Texture& operator=(const Texture&) = delete;

    osg::Texture2D* getOsgTexture() const;
    // Bytes of the held image, mipmaps included.
    std::size_t getSizeInBytes() const { return size_; }

    static std::string getPixelFormatName(unsigned pixel_format);
    // The single mipmap level that dropping at most limit levels leaves, each
    // side kept at 128 texels or more; null when the image stays as it is.
    static osg::ref_ptr<osg::Image> reduce(const osg::Image& image, unsigned limit);
    // 1 below 1, the driver's maximum above it.
    static float clampAnisotropy(unsigned wanted, float maximum);
    // The minification filter the hooks ask for.
    static int minFilter(const Hooks& hooks);

private:
    osg::ref_ptr<osg::Texture2D> osg_texture_;
    std::shared_ptr<std::size_t> total_size_;
    std::size_t size_ = 0;
};
