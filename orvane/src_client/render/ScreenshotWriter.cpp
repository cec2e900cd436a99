/*
 * Reads the pixels of the current GL viewport into one image object kept between calls and writes
 * them under the first numbered name that is still free.
 */
#include "render/ScreenshotWriter.h"

#include <cstdio>

#include <GL/gl.h>
#include <osgDB/Registry>
#include <osgDB/WriteFile>

#include "Log.h"
#include "StringHelpers.h"

std::string ScreenshotWriter::nextFileName(const std::string& prefix)
{
    if (prefix != prefix_)
        counter_ = 0;
    prefix_ = prefix;
    std::string name;
    do
    {
        char number[16];
        // The counter moves on even when the name is taken, so the loop ends at the first gap:
        // with shot000000.jpg on disk, the prefix "shot" yields shot000001.jpg.
        std::snprintf(number, sizeof(number), "%06u", counter_++);
        name = prefix + number + ".jpg";
    } while (fileExists(name));
    return name;
}

bool ScreenshotWriter::save(const std::string& prefix)
{
    if (!image_)
        image_ = new osg::Image;
    GLint viewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, viewport);
    image_->readPixels(0, 0, viewport[2], viewport[3], GL_RGB, GL_UNSIGNED_BYTE);
    const std::string name = nextFileName(prefix);
    if (!osgDB::writeImageFile(*image_, name, osgDB::Registry::instance()->getOptions()))
    {
        // The number stays used up, so a retry with the same prefix tries the next one.
        s_log << Log::error << "Error saving " << name << "\n";
        return false;
    }
    return true;
}

ScreenshotWriter& ScreenshotWriter::instance()
{
    static ScreenshotWriter writer;
    return writer;
}

bool saveScreenshot(const std::string& prefix) { return ScreenshotWriter::instance().save(prefix); }
