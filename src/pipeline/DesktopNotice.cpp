#include "DesktopNotice.h"

std::string NotificationMarkup(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c; break;
        }
    }
    return out;
}

std::string NotificationBody(const std::string& note, const std::string& folder)
{
    const std::string text = note.empty() ? folder : note + (folder.empty() ? "" : "\n" + folder);
    return NotificationMarkup(text);
}
