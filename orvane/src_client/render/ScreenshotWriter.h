#pragma once

#include <string>

#include <osg/Image>
#include <osg/ref_ptr>

// Saves the current GL frame buffer as numbered JPEG files: prefix + a
// counter of at least six digits + ".jpg", skipping numbers whose file exists
// already so that nothing is overwritten. The counter starts over whenever
// the prefix changes. Folders are not created. Main thread, with the client's
// context current.
class ScreenshotWriter
{
public:
    // The next free file name for the prefix; advances the counter.
    std::string nextFileName(const std::string& prefix);
    // Reads the viewport's pixels and writes them; an error line names the
    // file that could not be written. False then.
    bool save(const std::string& prefix);

    // The writer of the client's screenshot action and movie capture.
    static ScreenshotWriter& instance();

private:
    std::string prefix_;
    unsigned counter_ = 0;
    osg::ref_ptr<osg::Image> image_;
};

// ScreenshotWriter::instance().save(prefix).
bool saveScreenshot(const std::string& prefix);
