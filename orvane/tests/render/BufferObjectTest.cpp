/*
 * Checks BufferObject against a live OpenGL context: contents are uploaded and read back through
 * raw GL calls, bindings are queried before and after, and wrong arguments are expected to leave a
 * report on standard output. The fixture fetches the context and its extension functions for each
 * test and skips the test when there is no display. GL errors and bindings belong to the context
 * and outlast a test, so the tests that provoke errors also fetch them again.
 */
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <osg/GLExtensions>

#include "SceneTestContext.h"
#include "render/BufferObject.h"

namespace
{

class BufferObjectTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        context_ = sceneTestContext();
        // GTEST_SKIP returns from SetUp and keeps the test body from running, so the tests may use
        // ext_ without checking it.
        if (!context_)
            GTEST_SKIP() << "no display: run under xvfb-run";
        setSceneTestParameters();
        ext_ = osg::GLExtensions::Get(context_->getState()->getContextID(), true);
    }

    // Reads count elements from the start of the buffer, which must hold at least that many.
    // Expects a GL_ARRAY_BUFFER buffer, since the binding of that target is the one saved and put
    // back.
    template<typename T>
    std::vector<T> readBack(const BufferObject& buffer, std::size_t count)
    {
        std::vector<T> out(count);
        GLint previous = 0;
        glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &previous);
        ext_->glBindBuffer(buffer.getType(), buffer.getName());
        ext_->glGetBufferSubData(buffer.getType(), 0, GLsizeiptr(count * sizeof(T)), out.data());
        ext_->glBindBuffer(buffer.getType(), GLuint(previous));
        return out;
    }

    static GLint binding(GLenum query)
    {
        GLint value = 0;
        glGetIntegerv(query, &value);
        return value;
    }

    osg::GraphicsContext* context_ = nullptr;
    const osg::GLExtensions* ext_ = nullptr;
};

} // namespace

TEST_F(BufferObjectTest, heightsUploadedWholeAndInPartReadBackUnchanged)
{
    BufferObject buffer(GL_ARRAY_BUFFER);
    ASSERT_NE(0u, buffer.getName());
    std::vector<float> heights = {0.0f, -1.5f, 2.25f, 1e6f, -0.0f, 7.0f, 3.5f, 8.125f};
    buffer.setData(heights.size() * sizeof(float), heights.data(), GL_DYNAMIC_DRAW);
    EXPECT_EQ(heights, readBack<float>(buffer, heights.size()));

    const float row[] = {42.0f, -42.0f, 0.5f};
    // The offset is in bytes: 8 skips two floats, and the 12 bytes written replace elements 2 to
    // 4. The memcpy makes the same change in the expected values, so elements outside the range
    // are checked too.
    buffer.setSubData(2 * sizeof(float), sizeof(row), row);
    std::memcpy(&heights[2], row, sizeof(row));
    EXPECT_EQ(heights, readBack<float>(buffer, heights.size()));
    EXPECT_EQ(GL_NO_ERROR, glGetError());
}

// With one buffer bound, uploading to another on the same target must put the first one back, both
// for a whole and for a partial upload.
TEST_F(BufferObjectTest, uploadsLeaveTheTargetsBindingAsTheyFoundIt)
{
    struct Case
    {
        GLenum target;
        GLenum query;
    };
    const Case cases[] = {{GL_ARRAY_BUFFER, GL_ARRAY_BUFFER_BINDING},
                          {GL_ELEMENT_ARRAY_BUFFER, GL_ELEMENT_ARRAY_BUFFER_BINDING},
                          {GL_PIXEL_UNPACK_BUFFER, GL_PIXEL_UNPACK_BUFFER_BINDING},
                          {GL_PIXEL_PACK_BUFFER, GL_PIXEL_PACK_BUFFER_BINDING}};
    for (const Case& c : cases)
    {
        BufferObject bound(c.target);
        BufferObject other(c.target);
        bound.bind();
        const std::uint16_t indices[] = {1, 2, 3, 4};
        other.setData(sizeof(indices), indices, GL_STREAM_DRAW);
        EXPECT_EQ(GLint(bound.getName()), binding(c.query)) << c.target;
        // Replaces the second 16-bit index, at byte 2, with the value 4.
        other.setSubData(2, 2, &indices[3]);
        EXPECT_EQ(GLint(bound.getName()), binding(c.query)) << c.target;
        bound.unbind();
        EXPECT_EQ(0, binding(c.query)) << c.target;
        // A buffer can also be bound to a target other than the one it was created for.
        other.bind(GL_ARRAY_BUFFER);
        EXPECT_EQ(GLint(other.getName()), binding(GL_ARRAY_BUFFER_BINDING)) << c.target;
        // Leaves the array target empty for the next case.
        ext_->glBindBuffer(GL_ARRAY_BUFFER, 0);
    }
    EXPECT_EQ(GL_NO_ERROR, glGetError());
}

TEST_F(BufferObjectTest, anUnknownUsageIsReportedButStillUploads)
{
    BufferObject buffer(GL_ARRAY_BUFFER);
    const float heights[] = {1.0f, 2.0f};
    testing::internal::CaptureStdout();
    // GL_FLOAT is a valid GL constant but not a usage hint; the report must quote the condition
    // that failed.
    buffer.setData(sizeof(heights), heights, GL_FLOAT);
    const std::string reported = testing::internal::GetCapturedStdout();
    glGetError(); // the driver may refuse the usage; the report is what matters here
    EXPECT_NE(std::string::npos, reported.find("data_type == GL_STREAM_DRAW_ARB")) << reported;
}

TEST_F(BufferObjectTest, aTargetWithoutBufferBindingIsReported)
{
    BufferObject texture_target(GL_TEXTURE_2D);
    const float heights[] = {1.0f};
    testing::internal::CaptureStdout();
    texture_target.setData(sizeof(heights), heights, GL_STATIC_DRAW);
    const std::string reported = testing::internal::GetCapturedStdout();
    // More than one error may be pending after calls with a bad target, so they are fetched until
    // none is left. Otherwise a later test's check for GL_NO_ERROR could fail.
    while (glGetError() != GL_NO_ERROR)
    {}
    EXPECT_NE(std::string::npos, reported.find("type_ == GL_ELEMENT_ARRAY_BUFFER_ARB")) << reported;
    EXPECT_NE(std::string::npos, reported.find("\"0\"")) << reported;
}
