#pragma once
// The text of a desktop notification (org.freedesktop.Notifications). Its body is markup (a
// server may show <b>, <i>, <u>, <a> and <img>), so a folder or disc name that holds "<b>" or "&"
// is escaped to be shown as written, never taken as markup or as a broken entity.

#include <string>
#include <string_view>

// text escaped for the body's markup: & < > " ' as their entities; everything else as it is.
std::string NotificationMarkup(std::string_view text);

// The body of a disc's notification: its note (why it failed, what it was), then its folder on a
// line of its own, as markup.
std::string NotificationBody(const std::string& note, const std::string& folder);
