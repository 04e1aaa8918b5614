#include "DesktopNotice.h"

#include <gtest/gtest.h>

namespace {

// A notification's body is markup: a folder or note holding "<b>" or "&" is shown as written,
// each of the five characters as its entity (an entity already written is escaped again, so
// "&amp;" shows as typed); the rest, Greek, quotes of other kinds and the line break, as it is.
TEST(DesktopNoticeTest, TheBodyIsEscapedMarkup)
{
    const struct {
        std::string note, folder, body;
    } cases[] = {
        {"", "/music/<b>Bold</b>", "/music/&lt;b&gt;Bold&lt;/b&gt;"},
        {"", "/music/Simon & Garfunkel", "/music/Simon &amp; Garfunkel"},
        {"", "/music/R&amp;B", "/music/R&amp;amp;B"},
        {"", "/music/\"Quoted\" 'single'", "/music/&quot;Quoted&quot; &apos;single&apos;"},
        {"Not copied: <i>2</i>", "/music/Άλμπουμ", "Not copied: &lt;i&gt;2&lt;/i&gt;\n/music/Άλμπουμ"},
        {"No audio on the disc & nothing ripped", "", "No audio on the disc &amp; nothing ripped"},
        {"", "/music/«plain» – text", "/music/«plain» – text"},
        {"", "", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NotificationBody(c.note, c.folder), c.body) << c.note << " | " << c.folder;
}

}  // namespace
