#pragma once

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>

#include <osg/Image>
#include <osgDB/ReadFile>
#include <osgDB/WriteFile>

// Compares a rendered image with a reference image file within a tolerance,
// for tests of what a person sees: the images must have the same size, at
// most max_bad_fraction of the pixels may differ by more than
// pixel_tolerance in any channel, and the mean difference must stay below
// mean_tolerance (0..255). Returns an empty text when they match, else what
// differed. On a mismatch the rendered image is written beside the reference
// as <reference>.actual.png; with OMBREL_UPDATE_REFERENCES=1 in the
// environment the rendered image replaces the reference instead.
inline std::string compareWithReference(const osg::Image& actual, const std::string& reference_file,
                                        unsigned pixel_tolerance = 24, double max_bad_fraction = 0.02,
                                        double mean_tolerance = 4.0)
{
    const char* update = std::getenv("OMBREL_UPDATE_REFERENCES");
    if (update && std::string(update) == "1")
    {
        osgDB::writeImageFile(actual, reference_file);
        return std::string();
    }
    osg::ref_ptr<osg::Image> reference = osgDB::readImageFile(reference_file);
    std::ostringstream why;
    if (!reference)
        why << "no reference image " << reference_file;
    else if (reference->s() != actual.s() || reference->t() != actual.t())
        why << "size " << actual.s() << "x" << actual.t() << " against " << reference->s() << "x"
            << reference->t();
    else
    {
        unsigned bad = 0;
        double sum = 0.0;
        const int pixels = actual.s() * actual.t();
        for (int y = 0; y < actual.t(); ++y)
            for (int x = 0; x < actual.s(); ++x)
            {
                const osg::Vec4 a = actual.getColor(x, y);
                const osg::Vec4 r = reference->getColor(x, y);
                double worst = 0.0;
                for (int c = 0; c < 3; ++c)
                {
                    const double d = std::fabs(a[c] - r[c]) * 255.0;
                    sum += d / 3.0;
                    worst = std::fmax(worst, d);
                }
                if (worst > pixel_tolerance)
                    ++bad;
            }
        const double mean = sum / pixels;
        if (bad > max_bad_fraction * pixels || mean > mean_tolerance)
            why << bad << " of " << pixels << " pixels differ by more than " << pixel_tolerance
                << ", mean difference " << mean;
    }
    if (!why.str().empty())
        osgDB::writeImageFile(actual, reference_file + ".actual.png");
    return why.str();
}

// How many pixels of an RGB image lie within tolerance (0..255, every
// channel) of the colour: what is left of a background that a frame should
// have covered.
inline unsigned countPixelsOfColour(const osg::Image& image, unsigned char r, unsigned char g,
                                    unsigned char b, int tolerance = 30)
{
    unsigned count = 0;
    for (int y = 0; y < image.t(); ++y)
        for (int x = 0; x < image.s(); ++x)
        {
            const unsigned char* p = image.data(x, y);
            if (std::abs(p[0] - r) <= tolerance && std::abs(p[1] - g) <= tolerance &&
                std::abs(p[2] - b) <= tolerance)
                ++count;
        }
    return count;
}
