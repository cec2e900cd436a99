#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include <loki/Singleton.h>

#include "level/ResourceManager.h"
#include "render/Texture.h"

// The client's cache of 2D textures by file path, and the running total of
// managed texture memory. A process-wide singleton (longevity 1); textures
// live until it goes. Main thread only.
class TextureManager : public ResourceManager<Texture>
{
public:
    explicit TextureManager(Texture::Hooks hooks = Texture::Hooks());
    ~TextureManager() override;

    // Created on first use; throws std::logic_error "Dead Reference Detected"
    // after its destruction at exit.
    static TextureManager& instance();

    // The scene manager hands over its GL state and capabilities once the
    // window exists; textures loaded before are uploaded at first draw.
    void setHooks(Texture::Hooks hooks) { hooks_ = std::move(hooks); }

    // getResource(path, warn): the cached texture, loaded on first use;
    // throws Exception when it cannot be loaded.

    // Bytes, mipmaps included.
    std::size_t getTotalTextureSize() const { return *total_texture_size_; }

protected:
    std::unique_ptr<Texture> makeResource(const std::string& path) override;

private:
    Texture::Hooks hooks_;
    // Shared with the textures, which the resource base deletes only after
    // this class's own members are gone.
    std::shared_ptr<std::size_t> total_texture_size_;
};

inline unsigned int GetLongevity(TextureManager*) { return 1; }

using TextureManagerSingleton =
    Loki::SingletonHolder<TextureManager, Loki::CreateUsingNew, Loki::SingletonWithLongevity>;
