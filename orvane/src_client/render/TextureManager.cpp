/*
 * Makes the textures that the resource base caches by path; each load takes the hooks held at that
 * moment, so hooks set later do not reach textures already made.
 */
#include "render/TextureManager.h"

#include "Log.h"

TextureManager::TextureManager(Texture::Hooks hooks)
    : ResourceManager<Texture>("textures"), hooks_(std::move(hooks)),
      total_texture_size_(std::make_shared<std::size_t>(0))
{
    s_log << Log::debugClass('i') << getKindName() << " manager constructor.\n";
}

TextureManager::~TextureManager()
{
    // The names are logged here because the base still holds its textures while this body runs.
    s_log << Log::debugClass('d') << getKindName() << " destructor\n";
    // The textures themselves go with the resource base.
    for (const std::string& name : getResourceNames())
        s_log << Log::debugClass('r') << "Unloading " << name << "\n";
}

TextureManager& TextureManager::instance() { return TextureManagerSingleton::Instance(); }

std::unique_ptr<Texture> TextureManager::makeResource(const std::string& path)
{
    return std::make_unique<Texture>(path, hooks_, total_texture_size_);
}
