#include "StationPage.h"

#include <gtest/gtest.h>

namespace {

// "[ADDR:]PORT": a port alone is 127.0.0.1's (any other address only when typed); 0 and 65535
// are ports, 65536 is not; an IPv6 address in brackets; anything else refused.
TEST(StationPageTest, ServeAddresses)
{
    struct Case {
        const char* text;
        bool ok;
        const char* address;
        int port;
    };
    const Case cases[] = {
        {"8650", true, "127.0.0.1", 8650},
        {"0", true, "127.0.0.1", 0},
        {"65535", true, "127.0.0.1", 65535},
        {"0.0.0.0:8650", true, "0.0.0.0", 8650},
        {"192.168.1.20:80", true, "192.168.1.20", 80},
        {"[::1]:8650", true, "::1", 8650},
        {"[::]:1", true, "::", 1},
        {"65536", false, "", 0},
        {"99999", false, "", 0},
        {"", false, "", 0},
        {":8650", false, "", 0},
        {"localhost:8650", false, "", 0},
        {"::1:8650", false, "", 0},
        {"1.2.3.4:", false, "", 0},
        {"1.2.3.4:-1", false, "", 0},
        {"8650x", false, "", 0},
        {"300.1.1.1:8650", false, "", 0},
    };
    for (const Case& c : cases) {
        std::string address;
        int port = -1;
        EXPECT_EQ(ParseServeAddress(c.text, address, port), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(address, c.address) << c.text;
            EXPECT_EQ(port, c.port) << c.text;
        }
    }
}

}  // namespace
