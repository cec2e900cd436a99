#pragma once

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <osg/Image>
#include <osgDB/ReadFile>
#include <osgDB/WriteFile>

// How far a rendered picture may stray from its reference: a pixel differs
// when any channel differs by more than pixel (0..255); at most bad_fraction
// of the pixels may differ, and the mean difference must stay below mean
// (0..255).
struct ImageTolerance
{
    unsigned pixel = 24;
    double bad_fraction = 0.02;
    double mean = 4.0;
};

// A rectangle of a picture as a person looks at it (x from the left, y from
// the top, in pixels) that is held to tolerances of its own: the parts of a
// picture that must not change (a HUD) strictly, a part that changes from
// run to run (a clock) loosely.
struct ImageRegion
{
    std::string name;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    ImageTolerance tolerance;
};

// Compares a rendered image with a reference image file, for tests of what a
// person sees: the images must have the same size; each region is held to
// its own tolerance and the pixels outside every region to rest (a pixel
// inside several regions belongs to the first). Returns an empty text when
// they match, else what differed, region by region. On a mismatch the
// rendered image is written beside the reference as
// <reference>.actual.png; with OMBREL_UPDATE_REFERENCES=1 in the environment
// the rendered image replaces the reference instead.
inline std::string compareRegionsWithReference(const osg::Image& actual, const std::string& reference_file,
                                               const ImageTolerance& rest,
                                               const std::vector<ImageRegion>& regions = {})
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
        // The last entry gathers the pixels outside every region.
        struct Tally
        {
            unsigned pixels = 0;
            unsigned bad = 0;
            double sum = 0.0;
        };
        std::vector<Tally> tallies(regions.size() + 1);
        for (int y = 0; y < actual.t(); ++y)
            for (int x = 0; x < actual.s(); ++x)
            {
                // Images keep their rows from the bottom up.
                const int from_top = actual.t() - 1 - y;
                std::size_t at = 0;
                while (at < regions.size() &&
                       !(x >= regions[at].x && x < regions[at].x + regions[at].width &&
                         from_top >= regions[at].y && from_top < regions[at].y + regions[at].height))
                    ++at;
                const unsigned pixel_tolerance =
                    at < regions.size() ? regions[at].tolerance.pixel : rest.pixel;
                const osg::Vec4 a = actual.getColor(x, y);
                const osg::Vec4 r = reference->getColor(x, y);
                double worst = 0.0;
                Tally& tally = tallies[at];
                for (int c = 0; c < 3; ++c)
                {
                    const double d = std::fabs(a[c] - r[c]) * 255.0;
                    tally.sum += d / 3.0;
                    worst = std::fmax(worst, d);
                }
                ++tally.pixels;
                if (worst > pixel_tolerance)
                    ++tally.bad;
            }
        for (std::size_t at = 0; at < tallies.size(); ++at)
        {
            const Tally& tally = tallies[at];
            if (tally.pixels == 0)
                continue;
            const ImageTolerance& tolerance = at < regions.size() ? regions[at].tolerance : rest;
            const double mean = tally.sum / tally.pixels;
            if (tally.bad > tolerance.bad_fraction * tally.pixels || mean > tolerance.mean)
            {
                if (!why.str().empty())
                    why << "; ";
                if (!regions.empty())
                    why << (at < regions.size() ? regions[at].name : std::string("the rest")) << ": ";
                why << tally.bad << " of " << tally.pixels << " pixels differ by more than "
                    << tolerance.pixel << ", mean difference " << mean;
            }
        }
    }
    if (!why.str().empty())
        osgDB::writeImageFile(actual, reference_file + ".actual.png");
    return why.str();
}

// The whole picture held to one tolerance.
inline std::string compareWithReference(const osg::Image& actual, const std::string& reference_file,
                                        unsigned pixel_tolerance = 24, double max_bad_fraction = 0.02,
                                        double mean_tolerance = 4.0)
{
    return compareRegionsWithReference(actual, reference_file,
                                       ImageTolerance{pixel_tolerance, max_bad_fraction, mean_tolerance});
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
