#include <gtest/gtest.h>

#include <string>

#include "Md5.h"

// The test suite of RFC 1321, and lengths around the padding's block edge.
TEST(Md5Test, DigestsMatchTheReferenceValues)
{
    struct Case
    {
        std::string text;
        const char* digest;
    };
    const Case cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
        // 55 bytes fit the length into their block, 56 need a second one.
        {std::string(55, 'a'), "ef1772b6dff9a122358552954ad0df65"},
        {std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218"},
        {std::string(64, 'a'), "014842d480b571495a4a0363793f7367"},
        // Bytes above 127 and an inner zero byte are digested as they are.
        {std::string("\xff\x00\x80", 3), "60cdccd4000580a3c394b8ad6ea9b899"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.digest, md5Hex(c.text)) << "length " << c.text.size();
}
