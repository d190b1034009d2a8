#pragma once
// The string table of qvdmp: the main window's resource string, the parts of
// the settings path, the application title, and the About box texts.

#include <string_view>

namespace qv::dm::strings {

// 128: the main window's resource string; its first part is the window title.
inline constexpr std::u16string_view mainFrameResource = u"qvatdm\n\nQvatdm\n\n\nQvatdm.Document\nQvatdm Document";
inline constexpr std::u16string_view windowTitle = u"qvatdm";
inline constexpr std::u16string_view company = u"Quorvane";         // 129
inline constexpr std::u16string_view product = u"Velgrade";         // 130
inline constexpr std::u16string_view applicationTitle = u"qvatdm";  // 57344

inline constexpr std::u16string_view aboutCaption = u"About Quorvane Velgrade";
inline constexpr std::u16string_view aboutVersion = u"Quorvane Velgrade 3.40.911";

// The activation message a second agent sends to the first.
inline constexpr std::u16string_view activationMessage = u"qvatdm";

// The log file's name in the user's private runtime directory.
inline constexpr std::u16string_view logFileName = u"QVATDM.log";

}  // namespace qv::dm::strings
